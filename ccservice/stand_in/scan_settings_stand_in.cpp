// Stands in for the scan settings (scan/scan_settings.cpp) until the scan room has them, so that
// the service links: the on-demand settings read in their simplest terms. ccservice/CMakeLists.txt
// builds it only while that file is missing.
#include "ccservice/scan/scan_settings.h"

namespace tsl::ccservice::scan {

ScanRequest scan_request(const Private::CUserSettingsODS_v1& settings,
                         std::vector<std::string> roots) {
    ScanRequest request;
    request.roots = std::move(roots);
    request.hidden = settings.Include5 != 0;
    request.one_file_system = settings.Include6 == 0;
    request.low_priority = settings.AuxFlag1 != 0;
    return request;
}

EngineOptions engine_options(const Private::CUserSettingsODS_v1& settings) {
    EngineOptions options;
    options.archives = settings.Include1 != 0;
    options.mail = settings.Include2 != 0;
    options.documents = settings.Include3 != 0;
    options.executables = settings.Include4 != 0;
    return options;
}

bool quarantines_detections(const Private::CUserSettingsODS_v1& settings) {
    return settings.Mode == 2;
}

}  // namespace tsl::ccservice::scan
