// Runs the full scan and follows it: starts the task, polls its state until it ends, printing the
// progress, then asks for the scan's report id.
#include <tessaline/tessaline.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// Takes one connection through connecting, starting, polling and the report query, then turns the
// outcome into the exit code: 0 only if the scan completed and its report id arrived. The failure
// text carries the result from the polling loop to the end, where null means success.
const char* state_name(DWORD state) {
    switch (state) {
        case CCTS_NotRun:
            return "not run";
        case CCTS_Running:
            return "running";
        case CCTS_Completed:
            return "completed";
        case CCTS_Failed:
            return "failed";
        case CCTS_Stopped:
            return "stopped";
        case CCTS_Paused:
            return "paused";
        case CCTS_Starting:
            return "starting";
        case CCTS_Stopping:
            return "stopping";
        case CCTS_Scheduled:
            return "scheduled";
        case CCTS_Resuming:
            return "resuming";
        default:
            return "unknown";
    }
}

}  // namespace

int main() {
    CInterfaceCCServiceIPCServer service;
    if (service.ReconnectToServicePart(5000) != 1) {
        std::fprintf(stderr,
                     "no control-centre service answers under this TESSALINE_ROOT "
                     "(start tsl-ccservice)\n");
        return 1;
    }

    CFullScanTask scan;
    // A 0 means the request was not sent; whether the scan then ran is learned only from the
    // states polled below.
    if (service.ManageTask(scan, CCTMC_Start, "started by the scan example") == 0) {
        std::fprintf(stderr, "the start request did not go: the connection to the service broke\n");
        service.Disconnect();
        return 1;
    }

    // Poll every 100 ms, for at most a minute.
    const char* failure = "the scan did not end within a minute";
    // Start values unlike an ordinary answer, so the first one is printed even when its state and
    // percentage are both 0.
    DWORD last_state = 0xFFFFFFFFu;
    DWORD last_percent = 0xFFFFFFFFu;
    for (int poll = 0; poll < 600; ++poll) {
        Private::CCTaskStateInfo_v1 info;
        if (service.GetTaskState(scan.Name(), info, 5000) != 1) {
            failure = "the service did not answer the state query";
            break;
        }
        // A change in either value prints a line; 100 ms polls that bring nothing new stay silent.
        if (info.State != last_state || info.StateParam != last_percent) {
            std::printf("%s: %s, %u%%\n", scan.Name(), state_name(info.State), info.StateParam);
            last_state = info.State;
            last_percent = info.StateParam;
        }
        // Only completion clears the preset timeout text. States such as paused or scheduled match
        // neither test and keep the loop going.
        if (info.State == CCTS_Completed) {
            failure = nullptr;
            break;
        }
        if (info.State == CCTS_Failed || info.State == CCTS_Stopped) {
            failure = info.State == CCTS_Failed ? "the scan failed" : "the scan was stopped";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    // Asked before the disconnect, and only after a completed scan. The -1 stands both for a query
    // not made and for one not answered, so the next test looks at failure too and keeps an
    // earlier cause.
    const int report = failure == nullptr ? service.GetTaskReportID(scan.Name(), 5000) : -1;
    service.Disconnect();
    if (failure == nullptr && report == -1) {
        failure = "the service did not answer the report id query";
    }
    if (failure != nullptr) {
        std::fprintf(stderr, "%s\n", failure);
        return 1;
    }
    std::printf("the scan's report id: %d\n", report);
    return 0;
}
