// The soft RLIMIT_NOFILE raised to the hard one (descriptor_limit.h).
#include "ccservice/server/descriptor_limit.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace tsl::ccservice {
namespace {

std::string figure(rlim_t value) {
    // RLIM_INFINITY is a marker, not a count, so it is not printed as a number.
    return value == RLIM_INFINITY ? std::string("unlimited") : std::to_string(value);
}

}  // namespace

DescriptorLimit raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return {std::string("the descriptor limit cannot be read: ") + std::strerror(errno), true};
    }
    // Also covers both being unlimited. `failed` keeps its default, false, since nothing needed
    // raising.
    if (limit.rlim_cur == limit.rlim_max) {
        return {"the descriptor limit is " + figure(limit.rlim_cur)};
    }
    // Kept because the next line overwrites the soft value, and both later messages name the old
    // one.
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    // A process may raise its soft limit up to the hard one without privilege. The hard limit is
    // passed back unchanged, so with 1024 and 65536 only the 1024 moves.
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return {"the descriptor limit stays " + figure(before) + " (raising it to " +
                    figure(limit.rlim_max) + " failed: " + std::strerror(errno) + ")",
                true};
    }
    return {"the descriptor limit is " + figure(limit.rlim_cur) + " (raised from " +
            figure(before) + ")"};
}

}  // namespace tsl::ccservice
