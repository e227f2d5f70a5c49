// The vocabulary of the service's named tasks, shared by the client library and the service:
// task types, management commands and the state codes a task reports.
//
// The library carries management commands and states unchanged; their meaning is the service's.
// The reference service (tools/tsl-ccservice) runs each task through this state machine:
//
//   start:   not run / completed / failed / stopped -> starting -> running -> completed
//   pause:   starting / running / resuming          -> paused
//   resume:  paused                                 -> resuming -> running
//   stop:    starting / running / paused / resuming -> stopping -> stopped
//
// A task counts as started (IsTaskStarted) in the states running, paused, starting, stopping and
// resuming: 1, 5, 6, 7 and 9.
#pragma once

#include "tessaline/platform/windows_types.h"

// The types of the service's tasks.
enum CCTaskType : DWORD {
    CCTT_Generic = 0,  // accepted with any name
    CCTT_Scan = 1,
    CCTT_Update = 3,
};

// The commands of ManageTask.
enum CCTaskManagementCommand : DWORD {
    CCTMC_Start = 1,
    CCTMC_Stop = 2,
    CCTMC_Pause = 3,
    CCTMC_Resume = 4,
};

// Values of a task state record's State.
enum CCTaskStateCode : DWORD {
    CCTS_NotRun = 0,  // unknown to the service, or never started
    CCTS_Running = 1,
    CCTS_Completed = 2,
    CCTS_Failed = 3,
    CCTS_Stopped = 4,
    CCTS_Paused = 5,
    CCTS_Starting = 6,
    CCTS_Stopping = 7,
    CCTS_Scheduled = 8,  // waiting for its schedule; not started
    CCTS_Resuming = 9,
};

// Whether a state is one of the started states.
constexpr bool IsStartedTaskState(DWORD state) {
    return state == CCTS_Running || state == CCTS_Paused || state == CCTS_Starting ||
           state == CCTS_Stopping || state == CCTS_Resuming;
}
