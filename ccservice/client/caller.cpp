/*
 * Finds a group by linear search, formats a caller for the log, and makes the in-process
 * administrator, whose uid stays 0 and groups empty.
 */
#include "ccservice/client/caller.h"

#include <algorithm>

namespace tsl::ccservice {

bool Caller::in_group(std::uint32_t gid) const {
    return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

std::string Caller::describe() const {
    return "uid " + std::to_string(uid) + " (pid " + std::to_string(pid) + ")";
}

Caller service_caller() {
    Caller caller;
    caller.administrator = true;
    return caller;
}

}  // namespace tsl::ccservice
