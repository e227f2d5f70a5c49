// The quarantine command a request carries, read as outside input (service_core.h).
#include "ccservice/client/record_form.h"
#include "ccservice/core/service_core.h"
#include "tessaline/records/quarantine_command.h"

namespace tsl::ccservice {

bool decode_quarantine_request(POLICY* stored, QuarantineRequest& out) {
    // Load reports no envelope error, so the envelope is checked first.
    if (!well_formed_record(stored, Private::CQuarantineCommand_v1::kTag,
                            Private::CQuarantineCommand_v1::kVersion)) {
        return false;
    }
    Private::CQuarantineCommand_v1 command;
    if (command.Load(stored) != 0) {
        return false;
    }
    out.command = command.Command;
    out.paths = command.Paths;
    out.ids.assign(command.ItemIds.begin(), command.ItemIds.end());
    out.option = command.Option != 0;
    return true;
}

}  // namespace tsl::ccservice
