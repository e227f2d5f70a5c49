// The fault seam (fault_seam.h): the plans tests arm, and the wrappers that consult them.
#include "tessaline/platform/fault_seam.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>

namespace tsl::platform {
namespace {

// Written only while disarmed; read only after the armed flag was seen set (release/acquire).
faults::FilePlan g_file_plan;
// The release store in arm_file_faults publishes g_file_plan through this flag, so
// file_call_verdict must load it with acquire before it touches the plan.
std::atomic<bool> g_file_armed{false};
std::atomic<std::uint64_t> g_file_count{0};
std::atomic<bool> g_file_struck{false};

// What the wrappers look at first: whether a file plan or the recorder is armed at all.
constexpr unsigned kPlanArmed = 1;
#ifndef _WIN32
constexpr unsigned kRecorderArmed = 2;
#endif
// One word holds both bits so that an idle wrapper tests a single value. Each side sets and clears
// just its own bit, so disarming a plan leaves a running recorder armed.
std::atomic<unsigned> g_seam_armed{0};

// The allocation plan follows the same protocol as the file plan: these three plain fields are
// written while g_alloc_armed is false and published by its release store.
std::uint64_t g_alloc_nth = 0;
bool g_alloc_persists = false;
std::thread::id g_alloc_thread;
std::atomic<bool> g_alloc_armed{false};
std::atomic<std::uint64_t> g_alloc_count{0};
std::atomic<bool> g_alloc_struck{false};

}  // namespace

namespace faults {

void arm_file_faults(const FilePlan& plan) {
    g_file_armed.store(false, std::memory_order_seq_cst);
    g_file_plan = plan;
    g_file_count.store(0);
    g_file_struck.store(false);
    g_file_armed.store(true, std::memory_order_release);
    g_seam_armed.fetch_or(kPlanArmed);
}

// The count and the struck flag are left as they are, so a test can read them after disarming; the
// next arming resets them.
void disarm_file_faults() {
    g_file_armed.store(false);
    g_seam_armed.fetch_and(~kPlanArmed);
}

std::uint64_t file_calls_counted() {
    return g_file_count.load();
}

bool file_fault_struck() {
    return g_file_struck.load();
}

Verdict file_call_verdict(FileCall call, std::size_t size) {
    Verdict go{0, size};
    // A kind of call outside the plan's mask leaves here before the counter moves, so it does not
    // shift which call is the nth.
    if (!g_file_armed.load(std::memory_order_acquire) || (g_file_plan.calls & call) == 0) {
        return go;
    }
    const std::uint64_t index = g_file_count.fetch_add(1) + 1;
    const FilePlan& plan = g_file_plan;
    // With nth 3, calls 1 and 2 go ahead and call 3 is struck; call 4 goes ahead too unless the
    // plan persists. With nth 0 each call is counted and goes ahead.
    if (plan.nth == 0 || index < plan.nth || (index > plan.nth && !plan.persists)) {
        return go;
    }
    g_file_struck.store(true);
    // Calls after the nth get here only under a persisting plan. They fail outright, so a short
    // write is followed by ENOSPC and not by further short writes.
    if (index > plan.nth) {
        return {plan.fault == Fault::io_error ? EIO : ENOSPC, 0};
    }
    switch (plan.fault) {
        case Fault::io_error:
            return {EIO, 0};
        case Fault::no_space:
            return {ENOSPC, 0};
        case Fault::short_write:
            // Half is rounded down: 9 bytes become 4. A write of 0 or 1 bytes cannot be cut to a
            // smaller count above zero, so it fails with ENOSPC instead.
            if (call == kWrite && size > 1) {
                return {0, size / 2};
            }
            return {call == kWrite ? ENOSPC : EIO, 0};
    }
    return go;
}

void arm_allocation_faults(std::uint64_t nth, bool persists) {
    g_alloc_armed.store(false, std::memory_order_seq_cst);
    g_alloc_nth = nth;
    g_alloc_persists = persists;
    g_alloc_thread = std::this_thread::get_id();
    g_alloc_count.store(0);
    g_alloc_struck.store(false);
    g_alloc_armed.store(true, std::memory_order_release);
}

void disarm_allocation_faults() {
    g_alloc_armed.store(false);
}

std::uint64_t allocations_counted() {
    return g_alloc_count.load();
}

bool allocation_fault_struck() {
    return g_alloc_struck.load();
}

bool allocation_refused() {
    // The thread is compared before the counter is touched, so allocations of other threads
    // neither fail nor use up a number.
    if (!g_alloc_armed.load(std::memory_order_acquire) ||
        std::this_thread::get_id() != g_alloc_thread) {
        return false;
    }
    const std::uint64_t index = g_alloc_count.fetch_add(1) + 1;
    if (g_alloc_nth == 0 || index < g_alloc_nth || (index > g_alloc_nth && !g_alloc_persists)) {
        return false;
    }
    g_alloc_struck.store(true);
    return true;
}

}  // namespace faults

#ifndef _WIN32
namespace {

// Guards the observer and the log, and is held while the observer runs, which keeps the events in
// one order. It is not recursive: an observer that reads the log or stops the recorder would lock
// it a second time.
std::mutex g_record_mutex;
std::function<void(const faults::FileEvent&)> g_observer;
std::vector<faults::FileEvent> g_recorded;

faults::FileIdentity identity_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

faults::FileIdentity identity_of_descriptor(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? identity_of(st) : faults::FileIdentity{};
}

// The folder that holds `name` (relative to `folder`, as renameat reads it), and its last part.
std::pair<faults::FileIdentity, std::string> place_of(int folder, const char* name) {
    // Splits at the last slash: "a/b" gives the identity of "a" and the name "b", "/b" gives the
    // root and "b", and a bare "b" gives the starting folder itself. AT_FDCWD is no real
    // descriptor, so fstat cannot take it and "." is asked instead. A folder that cannot be read
    // yields a zero identity.
    const std::string path(name);
    const std::size_t slash = path.rfind('/');
    struct stat st {};
    bool found = false;
    if (slash == std::string::npos) {
        found = folder == AT_FDCWD ? ::stat(".", &st) == 0 : ::fstat(folder, &st) == 0;
    } else {
        const std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
        found = ::fstatat(folder, parent.c_str(), &st, 0) == 0;
    }
    return {found ? identity_of(st) : faults::FileIdentity{},
            slash == std::string::npos ? path : path.substr(slash + 1)};
}

void note(faults::FileEvent event) {
    const std::lock_guard<std::mutex> lock(g_record_mutex);
    // Looked at again under the lock, because the recorder may have been stopped since the
    // caller's unlocked check; such a late event is dropped.
    if ((g_seam_armed.load() & kRecorderArmed) == 0) {
        return;
    }
    // The observer comes first, since the event is moved into the log afterwards.
    if (g_observer) {
        g_observer(event);
    }
    g_recorded.push_back(std::move(event));
}

void note_descriptor(faults::FileCall call, int fd, std::size_t size) {
    // Skips the fstat when only a fault plan has armed the seam.
    if ((g_seam_armed.load() & kRecorderArmed) == 0) {
        return;
    }
    faults::FileEvent event;
    event.call = call;
    event.file = identity_of_descriptor(fd);
    event.fd = fd;
    event.size = size;
    note(std::move(event));
}

void note_move(int from_folder, const char* from, int to_folder, const char* to, bool link) {
    if ((g_seam_armed.load() & kRecorderArmed) == 0) {
        return;
    }
    faults::FileEvent event;
    event.call = faults::kRename;
    struct stat st {};
    // A rename acts on a symbolic link itself, so the link's own identity is taken and not its
    // target's. When the old name is missing the identity stays zero and the call is still noted.
    if (::fstatat(from_folder, from, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        event.file = identity_of(st);
    }
    std::tie(event.from_folder, event.from) = place_of(from_folder, from);
    std::tie(event.to_folder, event.to) = place_of(to_folder, to);
    event.link = link;
    note(std::move(event));
}

// Runs a call that returns -1 and sets errno on failure, unless the plan says otherwise.
template <typename Call>
int checked(faults::FileCall kind, Call call) {
    const faults::Verdict verdict = faults::file_call_verdict(kind, 0);
    if (verdict.error != 0) {
        errno = verdict.error;
        return -1;
    }
    return call();
}

bool seam_armed() {
    // Relaxed is enough for this first look, as the code behind it checks the armed state again
    // before using the plan or the log.
    return g_seam_armed.load(std::memory_order_relaxed) != 0;
}

}  // namespace

namespace faults {

void record_file_calls(std::function<void(const FileEvent&)> observer) {
    const std::lock_guard<std::mutex> lock(g_record_mutex);
    g_observer = std::move(observer);
    g_recorded.clear();
    g_seam_armed.fetch_or(kRecorderArmed);
}

// The log is kept, so it can still be read after stopping; the next record_file_calls clears it.
void stop_recording_file_calls() {
    const std::lock_guard<std::mutex> lock(g_record_mutex);
    g_seam_armed.fetch_and(~kRecorderArmed);
    g_observer = nullptr;
}

std::vector<FileEvent> recorded_file_calls() {
    const std::lock_guard<std::mutex> lock(g_record_mutex);
    return g_recorded;
}

}  // namespace faults

ssize_t seam_write(int fd, const void* data, std::size_t size) {
    if (seam_armed()) [[unlikely]] {
        // Noted before the verdict, so the log shows the size the caller asked for even when the
        // write is then refused or cut.
        note_descriptor(faults::kWrite, fd, size);
        const faults::Verdict verdict = faults::file_call_verdict(faults::kWrite, size);
        if (verdict.error != 0) {
            errno = verdict.error;
            return -1;
        }
        // On a short write the reduced size goes to the real write: of 8 bytes asked, 4 are
        // written and 4 is returned, so file and result agree.
        size = verdict.size;
    }
    return ::write(fd, data, size);
}

int seam_fsync(int fd) {
    if (seam_armed()) [[unlikely]] {
        note_descriptor(faults::kFlush, fd, 0);
        return checked(faults::kFlush, [fd] { return ::fsync(fd); });
    }
    return ::fsync(fd);
}

int seam_fsync_folder(int fd) {
    if (seam_armed()) [[unlikely]] {
        note_descriptor(faults::kFolderFlush, fd, 0);
        return checked(faults::kFolderFlush, [fd] { return ::fsync(fd); });
    }
    return ::fsync(fd);
}

int seam_rename(const char* from, const char* to) {
    if (seam_armed()) [[unlikely]] {
        note_move(AT_FDCWD, from, AT_FDCWD, to, false);
        return checked(faults::kRename, [from, to] { return std::rename(from, to); });
    }
    return std::rename(from, to);
}

int seam_renameat(int from_folder, const char* from, int to_folder, const char* to,
                  unsigned flags) {
    const auto call = [=] {
        // Plain renameat serves the flagless case, so renameat2 is needed only when flags are
        // given.
        return flags == 0 ? ::renameat(from_folder, from, to_folder, to)
                          : ::renameat2(from_folder, from, to_folder, to, flags);
    };
    if (seam_armed()) [[unlikely]] {
        note_move(from_folder, from, to_folder, to, false);
        return checked(faults::kRename, call);
    }
    return call();
}

int seam_linkat(int from_folder, const char* from, int to_folder, const char* to) {
    const auto call = [=] { return ::linkat(from_folder, from, to_folder, to, 0); };
    if (seam_armed()) [[unlikely]] {
        note_move(from_folder, from, to_folder, to, true);
        return checked(faults::kRename, call);
    }
    return call();
}

#endif

void* heap_malloc(std::size_t size) {
    return faults::allocation_refused() ? nullptr : std::malloc(size);
}

void* heap_calloc(std::size_t count, std::size_t size) {
    return faults::allocation_refused() ? nullptr : std::calloc(count, size);
}

void* heap_realloc(void* block, std::size_t size) {
    // A refusal returns before realloc runs, so the old block stays valid and still belongs to the
    // caller.
    return faults::allocation_refused() ? nullptr : std::realloc(block, size);
}

}  // namespace tsl::platform
