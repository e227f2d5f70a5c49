/*
 * Joins a version string fixed at compile time with the protocol number from the service header; a
 * build that does not define the version stops at the #error.
 */
#include "tools/common/version.h"

#include "tessaline/service/service_protocol.h"

// The project's version comes from the build (CMake's project version).
#ifndef TESSALINE_VERSION
#error "TESSALINE_VERSION must be defined by the build"
#endif

namespace tsl::tools {

std::string_view project_version() {
    return TESSALINE_VERSION;
}

std::uint32_t protocol_version() {
    return service::kProtocolVersion;
}

std::string version_text(std::string_view program) {
    // Held as a std::string so that + can join it below.
    const std::string version(project_version());
    return std::string(program) + " " + version + "\nTessaline client library " + version +
           ", service protocol " + std::to_string(protocol_version()) + "\n";
}

}  // namespace tsl::tools
