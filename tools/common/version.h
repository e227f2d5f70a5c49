// The version text of the tools: the program's name and the project's version, then the client
// library's version and the service protocol's revision, as `--version` prints them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tsl::tools {

// The project's version, which the tools and the client library they link share.
std::string_view project_version();
// The revision of the service protocol the tools speak.
std::uint32_t protocol_version();

// "<program> <version>\nTessaline client library <version>, service protocol <n>\n"
std::string version_text(std::string_view program);

}  // namespace tsl::tools
