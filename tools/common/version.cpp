#include "tools/common/version.h"

#include "tessaline/service/service_protocol.h"

// The project's version comes from the build (CMake's project version).
#ifndef TESSALINE_VERSION
#error "TESSALINE_VERSION must be defined by the build"
#endif

namespace tsl::tools {

std::string version_text(std::string_view program) {
    return std::string(program) +
           " " TESSALINE_VERSION "\nTessaline client library " TESSALINE_VERSION
           ", service protocol " +
           std::to_string(service::kProtocolVersion) + "\n";
}

}  // namespace tsl::tools
