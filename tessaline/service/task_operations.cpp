// ManageTask: one management request (command::kManageTask) for a task descriptor, with the
// entries of service_protocol.h's task_entry (the parameter buffer when the descriptor made one,
// the extra text when there is one), sent with SendRequestLocked and 20000 ms; no reply is read.
#include "tessaline/platform/mbcs.h"
#include "tessaline/service/cc_service_ipc_server.h"
#include "tessaline/service/service_protocol.h"
#include "tessaline/service/service_replies.h"
#include "tessaline/service/task_descriptors.h"

namespace {

constexpr char kUpdaterName[] = "CCT_Updater";

namespace task_entry = tsl::service::task_entry;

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
    PolicyAddDword(builder, task_entry::kCommand, static_cast<DWORD>(command));
    PolicyAddString(builder, task_entry::kName, name, 0);
    PolicyAddDword(builder, task_entry::kType, type);
    if (params != nullptr) {
        PolicyAddEntry(builder, task_entry::kParams, params.get(), size, 0);
    }
    if (text != nullptr) {
        PolicyAddString(builder, task_entry::kText, text, 0);
    }
    const tsl::PolicyPtr request(PolicyClose(builder));
    if (request == nullptr) {
        return 0;
    }
    return SendRequestLocked(request.get(), tsl::service::kManagementTimeout);
}
