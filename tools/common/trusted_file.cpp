/*
 * Moves, releases and closes an owned descriptor, with -1 standing for none, and words each check
 * result for a log line.
 */
#include "tools/common/trusted_file.h"

#include <unistd.h>

namespace tsl::tools {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        // release() leaves other at -1, so its destructor does not close the descriptor taken over
        // here.
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

int UniqueFd::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

const char* describe(Trust trust) {
    switch (trust) {
        case Trust::ok:
            return "trusted";
        case Trust::missing:
            return "missing";
        case Trust::not_trusted:
            return "not a regular file of the service's own user or root";
        case Trust::failed:
            break;
    }
    return "not readable";
}

}  // namespace tsl::tools
