// The version text of the tools: the program's name and the project's version, then the client
// library's version and the service protocol's revision, as `--version` prints them.
#pragma once

#include <string>
#include <string_view>

namespace tsl::tools {

// "<program> <version>\nTessaline client library <version>, service protocol <n>\n"
std::string version_text(std::string_view program);

}  // namespace tsl::tools
