// CInterfaceCCServiceIPCServer: the connection of a client process to the control-centre service
// (server "IPCSERVER_CCSERVICE") and the service operations built on it. A client constructs
// one, connects it with ReconnectToServicePart, and calls its operations from any of its threads
// (rules of ipc_server.h). The operations call only SendCommandLocked, SendRequestLocked and
// SendRequestAndReceive, through the virtual table, so a derived class can redirect them.
//
// Requests and replies (codes in service_protocol.h; a stored record is the bytes an object's
// virtual Store makes, carried whole as one entry's data):
//   ReconnectToServicePart         0xF0000203 bare command, after connecting
//   SendQuitCommand                0xF0000205 bare command
//   SendUserSettingsToService      0xF0000110 2001 the settings' stored record
//   GetUserSettingsFromService     0xF0000111 2001 the record type id (u32)  -> 2001 stored record
//   GetTaskState, IsTaskStarted    0xF0000106 1001 task name             -> 1010 stored task state
//   GetAVSLoadPercent              0xF0000112 no entries                 -> 1001 u32
//   GetTaskReportID                0xF0000113 1001 task name             -> 1001 u32
//   DeleteReportManagerRecord      0xF0000115 1001 record id (u32), sent with 20000 ms
//   DeleteAllReportManagerRecords  0xF0000116 no entries, sent with 20000 ms
//   ManageTask                     0xF0000102 (task_descriptors.h), sent with 20000 ms
//   the quarantine operations      0xF0000114 1001 a stored CQuarantineCommand_v1
// Task names go with their NUL and are left out when none.
//
// A reply comes from another process: a stored record is loaded from a reply entry only when it
// lies wholly inside that entry and is of the kind asked for (the object's record type, in the
// record's type word and its envelope; a newer version of that kind loads as Load has it), and a
// value only when the entry holds its four bytes; otherwise the reply counts as one without that
// entry and the object is left as it was. Results: nonzero or true when the request went out
// (and, for queries, the answer arrived and was taken); 0 or false otherwise, 0 for a state or a
// load percentage, -1 for a report id. The operations that only send never learn whether the
// service acted. Nothing is thrown or logged; the connection stays as it was after any failure.
// Every request and reply record is released before an operation returns.
#pragma once

#include <string>
#include <vector>

#include "tessaline/core/base.h"
#include "tessaline/export.h"
#include "tessaline/service/ipc_server.h"
#include "tessaline/service/task_types.h"

struct CInterfaceTask;
namespace Private {
struct CCTaskStateInfo_v1;
class CQuarantineCommand_v1;
}  // namespace Private

// A client's connection to the control-centre service and its operations (see the file comment of
// cc_service_ipc_server.h).
class TSL_EXPORT CInterfaceCCServiceIPCServer : public CInterfaceIPCServer {
public:
    // Not connected. A copy shares the connection handle and has a lock of its own.
    CInterfaceCCServiceIPCServer();
    CInterfaceCCServiceIPCServer(const CInterfaceCCServiceIPCServer& other);
    CInterfaceCCServiceIPCServer& operator=(const CInterfaceCCServiceIPCServer& other);
    // Leaves an open connection open: call Disconnect first.
    ~CInterfaceCCServiceIPCServer() override;

    void Disconnect() override;
    int IsConnected() override;

    // Calls Connect with 1000 ms up to 50 times, until one connects, then announces the client
    // with 0xF0000203 and the caller's time-out. 1 when connected and announced. There is no pause
    // between attempts: when nothing listens at the server's socket (no service) or the socket
    // fails the trust check, every attempt fails at once and so does the call; only a service
    // that does not accept in time makes it last, up to about 50 s. An open connection is not
    // closed first.
    int ReconnectToServicePart(DWORD timeout);
    // Asks the service to quit. Nonzero when the command went.
    int SendQuitCommand(DWORD timeout);

    // Hands the service the settings object's stored record. 1 when the request went.
    int SendUserSettingsToService(CBase& settings, DWORD timeout);
    // Asks for the record of the object's m_dwRecordType and loads the object from the reply
    // (virtual Load). 1 when the object was loaded; otherwise it is left unchanged.
    int GetUserSettingsFromService(CBase& settings, DWORD timeout);

    // Loads info from the task's state record (virtual Load). 1 when it was loaded; otherwise
    // info is left unchanged.
    int GetTaskState(const char* task_name, Private::CCTaskStateInfo_v1& info, DWORD timeout);
    // The task's State, and its StateParam through state_param when given; 0 when the query
    // failed (then nothing is written).
    DWORD GetTaskState(const char* task_name, DWORD* state_param, DWORD timeout);
    // Whether the task is in one of the started states (1, 5, 6, 7, 9); asked with 60000 ms.
    bool IsTaskStarted(const char* task_name);
    // The service's load percentage, or 0.
    int GetAVSLoadPercent(DWORD timeout);
    // The report id of the task, or -1.
    int GetTaskReportID(const char* task_name, DWORD timeout);
    // Whether the request went; both use 20000 ms whatever the caller passes.
    bool DeleteReportManagerRecord(int record_id, DWORD timeout);
    bool DeleteAllReportManagerRecords(DWORD timeout);

    // Sends a management command for the task (task_descriptors.h), with an optional extra text.
    // Nonzero when the request went; 0 when the descriptor was refused or nothing went.
    int ManageTask(CInterfaceTask& task, CCTaskManagementCommand command, const char* text);

    // Quarantine operations: true when the request went; the service sends no reply. A listing
    // and an add that replies with the new id: quarantine_extensions.h.
    bool AddFilesToQuarantine(const std::vector<std::string>& paths, bool option, DWORD timeout);
    bool RemoveFromQuarantine(const std::vector<int>& ids, bool option, DWORD timeout);
    bool ScanQuarantine(const std::vector<int>& ids, bool option, DWORD timeout);
    bool RestoreFromQuarantine(const std::vector<int>& ids, const std::vector<std::string>& paths,
                               DWORD timeout);
    bool ForcedRestoreFromQuarantine(const std::vector<int>& ids,
                                     const std::vector<std::string>& paths, DWORD timeout);
    bool CancelQuarantineOperation(DWORD timeout);
    bool CheckQuarantineItemsForSendingToQV(const std::vector<int>& ids, bool option,
                                            DWORD timeout);
    bool CheckAndLockQuarantineState(DWORD timeout);
    bool ReleaseQuarantine(DWORD timeout);
    bool MarkQuarantineItemsAsSentToQV(const std::vector<int>& ids, DWORD timeout);

protected:
    // Connects to the service with the time-out and keeps the handle the IPC library returns,
    // whatever it is; no lock, and an open connection is not closed first. Result: IsConnected().
    virtual int Connect(DWORD timeout);

private:
    // The command record as entry 1001 of a request 0xF0000114, sent with the caller's time-out.
    bool SendQuarantineCommand(Private::CQuarantineCommand_v1& command, DWORD timeout);
};
