// The on-demand scan settings as a scan's request and the engine's options (scan_settings.h).
#include "ccservice/scan/scan_settings.h"

#include <utility>

#include "tools/common/machine.h"
#include "tools/common/record_fields.h"

namespace tsl::ccservice::scan {

namespace {

constexpr DWORD kQuarantineMode = 2;

}  // namespace

ScanRequest scan_request(const Private::CUserSettingsODS_v1& settings,
                         std::vector<std::string> roots) {
    ScanRequest request;
    request.roots = std::move(roots);
    request.hidden = settings.Include5 != 0;
    request.one_file_system = settings.Include6 == 0;
    request.low_priority = settings.AuxFlag1 != 0;
    if (settings.UseExcludeList != 0) {
        for (const std::u16string& typed : settings.ExcludeList) {
            const std::string text = tools::utf16_to_utf8(typed);
            if (text.empty()) {
                continue;
            }
            // "C:\Temp" and "/tmp" alike: a path of the machine the user sees, as the host's.
            std::string host = tools::host_path(text);
            if (!host.empty()) {
                request.exclusions.push_back(std::move(host));
            }
        }
    }
    return request;
}

EngineOptions engine_options(const Private::CUserSettingsODS_v1& settings) {
    EngineOptions options;
    switch (settings.Level) {
        case 1:
            options.archives = false;
            options.max_file_mib = 25;
            options.max_recursion = 4;
            break;
        case 3:
            options.max_file_mib = 400;
            options.heuristics = true;
            break;
        default:  // 2, and any value the settings should not hold
            break;
    }
    if (settings.Include1 == 0) {
        options.archives = false;
    }
    options.mail = settings.Include2 != 0;
    options.documents = settings.Include3 != 0;
    options.executables = settings.Include4 != 0;
    return options;
}

bool quarantines_detections(const Private::CUserSettingsODS_v1& settings) {
    return settings.Mode == kQuarantineMode;
}

}  // namespace tsl::ccservice::scan
