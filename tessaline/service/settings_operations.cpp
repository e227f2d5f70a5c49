// The operations with which a client attaches to the service, exchanges user settings, asks for
// task states, the load percentage and report ids, deletes report-manager records and tells the
// service to quit. Layouts of the requests and replies: cc_service_ipc_server.h.
#include "tessaline/records/task_state.h"
#include "tessaline/service/cc_service_ipc_server.h"
#include "tessaline/service/service_protocol.h"
#include "tessaline/service/service_replies.h"
#include "tessaline/service/service_requests.h"

namespace {

namespace command = tsl::service::command;
using tsl::PolicyPtr;

// Bounds the connection loop: 50 attempts of 1000 each add up to at most 50000 of waiting, on top
// of the caller's own time-out for the command.
constexpr int kConnectAttempts = 50;
constexpr DWORD kConnectAttemptTimeout = 1000;

constexpr DWORD kStateQueryTimeout = 60000;  // IsTaskStarted's

constexpr DWORD kSettingsEntry = tsl::service::entry::kSettings;
constexpr DWORD kTaskStateEntry = tsl::service::entry::kTaskState;
// One id serves both directions: it carries the task name or record id in a request and the number
// in a reply.
constexpr DWORD kValueEntry = tsl::service::entry::kValue;

// A request of `code` with the text as entry 1001 when there is one.
PolicyPtr text_request(DWORD code, const char* text) {
    // With null text the request still goes out, just without the entry, so a null task name is
    // not refused here.
    POLICY_BUILDER* builder = PolicyCreate(code, 0, 0);
    if (builder != nullptr && text != nullptr) {
        PolicyAddString(builder, kValueEntry, text, 0);
    }
    return PolicyPtr(PolicyClose(builder));
}

}  // namespace

// The caller's time-out covers only the command sent once connected; the attempts use their own.
// There is no pause between attempts, so when Connect fails at once the loop can end long before
// its full span.
int CInterfaceCCServiceIPCServer::ReconnectToServicePart(DWORD timeout) {
    bool connected = false;
    for (int attempt = 0; attempt < kConnectAttempts && !connected; ++attempt) {
        connected = Connect(kConnectAttemptTimeout) != 0;
    }
    if (!connected) {
        return 0;
    }
    return SendCommandLocked(command::kReconnectServicePart, timeout) != 0 ? 1 : 0;
}

int CInterfaceCCServiceIPCServer::SendQuitCommand(DWORD timeout) {
    return SendCommandLocked(command::kQuit, timeout);
}

// A result of 1 means the request was sent, not that the service applied the settings, since this
// command has no reply.
int CInterfaceCCServiceIPCServer::SendUserSettingsToService(CBase& settings, DWORD timeout) {
    const PolicyPtr request =
        tsl::service::stored_record_request(command::kSendUserSettings, kSettingsEntry, settings);
    if (request == nullptr) {
        return 0;
    }
    return SendRequestLocked(request.get(), timeout) != 0 ? 1 : 0;
}

int CInterfaceCCServiceIPCServer::GetUserSettingsFromService(CBase& settings, DWORD timeout) {
    POLICY_BUILDER* builder = PolicyCreate(command::kGetUserSettings, 0, 0);
    // The object's record type tells the service which settings are wanted, and load_from_reply
    // holds the reply to that same type, so a record of another kind leaves the object unchanged
    // and gives 0.
    PolicyAddDword(builder, kSettingsEntry, settings.m_dwRecordType);
    const PolicyPtr request(PolicyClose(builder));
    if (request == nullptr) {
        return 0;
    }
    const PolicyPtr reply(SendRequestAndReceive(request.get(), timeout));
    return tsl::service::load_from_reply(settings, reply.get(), kSettingsEntry) ? 1 : 0;
}

int CInterfaceCCServiceIPCServer::GetTaskState(const char* task_name,
                                               Private::CCTaskStateInfo_v1& info, DWORD timeout) {
    const PolicyPtr request = text_request(command::kGetTaskState, task_name);
    if (request == nullptr) {
        return 0;
    }
    const PolicyPtr reply(SendRequestAndReceive(request.get(), timeout));
    return tsl::service::load_from_reply(info, reply.get(), kTaskStateEntry) ? 1 : 0;
}

// Returns the state code itself, so 0 is ambiguous: it is both the failure value and the code of a
// task that has not run. On failure state_param is not written; callers should initialise it.
DWORD CInterfaceCCServiceIPCServer::GetTaskState(const char* task_name, DWORD* state_param,
                                                 DWORD timeout) {
    Private::CCTaskStateInfo_v1 info;
    if (GetTaskState(task_name, info, timeout) == 0) {
        return 0;
    }
    if (state_param != nullptr) {
        *state_param = info.StateParam;
    }
    return info.State;
}

// The null selects the overload that returns the state code. A failed query therefore reaches the
// test as state 0, the same as a task that has not run.
bool CInterfaceCCServiceIPCServer::IsTaskStarted(const char* task_name) {
    return IsStartedTaskState(GetTaskState(task_name, nullptr, kStateQueryTimeout));
}

// A result of 0 stands for a load of zero as well as for a failed exchange or a reply without the
// value.
int CInterfaceCCServiceIPCServer::GetAVSLoadPercent(DWORD timeout) {
    const PolicyPtr request(PolicyClose(PolicyCreate(command::kGetAvsLoadPercent, 0, 0)));
    if (request == nullptr) {
        return 0;
    }
    const PolicyPtr reply(SendRequestAndReceive(request.get(), timeout));
    DWORD percent = 0;
    return tsl::service::reply_dword(reply.get(), kValueEntry, percent) ? static_cast<int>(percent)
                                                                        : 0;
}

int CInterfaceCCServiceIPCServer::GetTaskReportID(const char* task_name, DWORD timeout) {
    const PolicyPtr request = text_request(command::kGetTaskReportId, task_name);
    if (request == nullptr) {
        return -1;
    }
    const PolicyPtr reply(SendRequestAndReceive(request.get(), timeout));
    DWORD id = 0;
    // The service's kNoReportId, 0xFFFFFFFF, becomes -1 in this cast, so a task without a report
    // and a failed query look the same to the caller.
    return tsl::service::reply_dword(reply.get(), kValueEntry, id) ? static_cast<int>(id) : -1;
}

// The time-out argument is ignored in favour of kManagementTimeout. True means the request was
// sent; no reply confirms the deletion.
bool CInterfaceCCServiceIPCServer::DeleteReportManagerRecord(int record_id, DWORD /*timeout*/) {
    POLICY_BUILDER* builder =
        PolicyCreate(command::kDeleteReportManagerRecord, 0, POLICY_ENTRY_HEADER_SIZE + 4);
    PolicyAddDword(builder, kValueEntry, static_cast<DWORD>(record_id));
    const PolicyPtr request(PolicyClose(builder));
    return request != nullptr &&
           SendRequestLocked(request.get(), tsl::service::kManagementTimeout) != 0;
}

// As with a single deletion, the caller's time-out is unused and true reports just the sending.
// The request has no entries, because the command code alone says what to delete.
bool CInterfaceCCServiceIPCServer::DeleteAllReportManagerRecords(DWORD /*timeout*/) {
    const PolicyPtr request(
        PolicyClose(PolicyCreate(command::kDeleteAllReportManagerRecords, 0, 0)));
    return request != nullptr &&
           SendRequestLocked(request.get(), tsl::service::kManagementTimeout) != 0;
}
