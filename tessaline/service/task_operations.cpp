// ManageTask: one management request (0xF0000102) for a task descriptor:
//   1001 the management command (u32)
//   1002 the task name and its NUL
//   1003 the task type (u32)
//   1004 the parameter buffer, when the descriptor made one
//   1010 the extra text and its NUL, when there is one
// sent with SendRequestLocked and 20000 ms; no reply is read.
#include "tessaline/platform/mbcs.h"
#include "tessaline/service/cc_service_ipc_server.h"
#include "tessaline/service/service_protocol.h"
#include "tessaline/service/service_replies.h"
#include "tessaline/service/task_descriptors.h"

namespace {

constexpr char kUpdaterName[] = "CCT_Updater";

constexpr DWORD kCommandEntry = 1001;
constexpr DWORD kNameEntry = 1002;
constexpr DWORD kTypeEntry = 1003;
constexpr DWORD kParamsEntry = 1004;
constexpr DWORD kTextEntry = 1010;

// Scan tasks may take any name but the updater's; the update task only the updater's; a generic
// task any name. A task without a name is refused: the service could not tell which is meant.
bool accepted(DWORD type, const char* name) {
    if (name == nullptr) {
        return false;
    }
    const bool updater = tsl::platform::mbs_compare(name, kUpdaterName) == 0;
    switch (type) {
        case CCTT_Generic:
            return true;
        case CCTT_Scan:
            return !updater;
        case CCTT_Update:
            return updater;
        default:
            return false;
    }
}

}  // namespace

int CInterfaceCCServiceIPCServer::ManageTask(CInterfaceTask& task, CCTaskManagementCommand command,
                                             const char* text) {
    // The descriptor is asked in this order: parameters, type, name.
    DWORD size = 0;
    const tsl::PolicyPtr params(static_cast<POLICY*>(task.CreateParamBuffer(size)));
    const auto type = static_cast<DWORD>(task.Type());
    const char* name = task.Name();
    if (!accepted(type, name)) {
        return 0;
    }
    POLICY_BUILDER* builder = PolicyCreate(tsl::service::command::kManageTask, 0, 0);
    PolicyAddDword(builder, kCommandEntry, static_cast<DWORD>(command));
    PolicyAddString(builder, kNameEntry, name, 0);
    PolicyAddDword(builder, kTypeEntry, type);
    if (params != nullptr) {
        PolicyAddEntry(builder, kParamsEntry, params.get(), size, 0);
    }
    if (text != nullptr) {
        PolicyAddString(builder, kTextEntry, text, 0);
    }
    const tsl::PolicyPtr request(PolicyClose(builder));
    if (request == nullptr) {
        return 0;
    }
    return SendRequestLocked(request.get(), tsl::service::kManagementTimeout);
}
