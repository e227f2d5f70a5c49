// What the settings store does with files and threads on POSIX systems.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ccservice/settings/settings_store.h"
#include "tessaline/core/object_file.h"

namespace tsl::ccservice {
namespace {

constexpr char kDamaged[] = ".damaged";

// Flushes the folder, so that a rename or removal in it is on disk.
bool flush_folder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// How much more of the processor the writer asks for than the service's other threads: nice
// steps below theirs.
constexpr int kWriterBoost = 5;

// Gives the calling thread, the writer, a larger share of the processor than the connections'
// threads. Every set waits for the writer, and a round is mostly flushes: each one over, the
// writer needs a core again, and when queries keep every core busy it would wait its turn behind
// each of their threads, so sets would crawl while queries fly. Lowering a nice value needs the
// administrator (or a nice limit that allows it); without it the writer runs as before.
bool raise_priority() {
    const auto self = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, self);
    if (nice == -1 && errno != 0) {
        return false;
    }
    return ::setpriority(PRIO_PROCESS, self, std::max(nice - kWriterBoost, -20)) == 0;
}

}  // namespace

void SettingsStore::raise_writer_priority() {
    // Refused to a service without the right (every normal user's), which is expected and not
    // worth a line; anything else is.
    if (!raise_priority() && errno != EPERM && errno != EACCES) {
        log_.info("settings: the writer runs at the service's own priority (" +
                  std::string(std::strerror(errno)) + ")");
    }
}

bool SettingsStore::read_trusted(const std::string& file, CBase& into, const char* what) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) {
            log_.warning(std::string("settings: ") + what + " " + file +
                         (errno == ELOOP ? " is a symbolic link" : " cannot be opened") +
                         "; ignored, the defaults are answered");
        }
        return false;
    }
    struct stat st {};
    std::string untrusted;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        untrusted = " is not a regular file";
    } else if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
        untrusted = " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    }
    bool loaded = false;
    if (untrusted.empty()) {
        // Load what was checked: the descriptor's own file, not the name looked up again.
        const std::string opened = "/proc/self/fd/" + std::to_string(fd);
        loaded = into.LoadFromFile(opened.c_str()) == 0;
    }
    ::close(fd);
    if (!untrusted.empty()) {
        log_.warning(std::string("settings: ") + what + " " + file + untrusted +
                     "; ignored, the defaults are answered");
        return false;
    }
    if (!loaded) {
        keep_aside(file);
    }
    return loaded;
}

void SettingsStore::keep_aside(const std::string& file) {
    for (int n = 0; n < 1000; ++n) {
        const std::string aside = file + kDamaged + (n == 0 ? "" : "." + std::to_string(n));
        if (::link(file.c_str(), aside.c_str()) == 0) {
            ::unlink(file.c_str());
            flush_folder(folder_);
            log_kept_aside(file, aside);
            return;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    log_.error("settings: " + file + " is damaged and could not be kept aside (" +
               std::strerror(errno) + "); the defaults are answered");
}

}  // namespace tsl::ccservice
