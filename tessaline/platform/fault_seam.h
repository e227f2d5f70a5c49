// The fault seam: every call that changes a file on disk (a write, a flush, a rename, the flush
// of a folder) and every heap block the library hands across its interface goes through the
// functions below (and so do the file calls of the service's own stores), so that a test can make
// the Nth of them fail and check what the failure leaves behind. Until a test arms a plan each
// wrapper costs one relaxed load and a branch that is never taken.
//
// Plans are armed by one test thread at a time, while no other plan is in force. File faults
// strike whichever thread makes the call; allocation faults only the thread that armed them, so
// that a peer thread of the test goes on unharmed. Internal to the library and its tools (which
// link it statically): nothing here is exported.
//
// Recording (POSIX only), for replaying a power cut: kill -9 keeps what the page cache holds, a
// power cut only what was made durable, and which is which depends on the order of the writes,
// flushes, renames and folder flushes. While a recorder is armed every call of the wrappers below
// is noted, before it runs, with the identity (device and inode) of the file written or flushed,
// of the folder flushed, or of the file renamed or linked and the folders and names on both
// sides, and handed to the recorder's observer on the calling thread (one call at a time). The
// test's side (tests/support/power_cut.h) snapshots the folder tree at each call and rebuilds the
// states a cut just before it may leave; what does not pass through here (a file's creation, a
// removal, a folder made) shows in those snapshots, and lasts as far as the folder flushes noted
// after it make it last. The observer must not itself call the wrappers. Recording and a fault
// plan may be armed together; the fault is decided after the call was noted. Disarmed, each
// wrapper still costs one relaxed load and a branch never taken.
#pragma once

#ifndef _WIN32
#include <sys/types.h>
#endif

#include <cstddef>
#include <cstdint>
#ifndef _WIN32
#include <compare>
#include <functional>
#include <string>
#include <vector>
#endif

namespace tsl::platform {

#ifndef _WIN32
// The file calls of the platform layer, with the results of the POSIX calls they stand for.
ssize_t seam_write(int fd, const void* data, std::size_t size);
int seam_fsync(int fd);         // a file's data and attributes
int seam_fsync_folder(int fd);  // a folder, after a rename or a creation in it
int seam_rename(const char* from, const char* to);
// The same relative to opened folders, for the service's quarantine: renameat2 with `flags`
// (renameat when 0), and linkat, which gives a file its new name where a file system lacks the
// no-replace rename. Both count as renames.
int seam_renameat(int from_folder, const char* from, int to_folder, const char* to, unsigned flags);
int seam_linkat(int from_folder, const char* from, int to_folder, const char* to);
#endif  // _WIN32

// The heap blocks that cross the interface (records, buffers released with free()).
void* heap_malloc(std::size_t size);
void* heap_calloc(std::size_t count, std::size_t size);
void* heap_realloc(void* block, std::size_t size);  // null on failure, the block untouched

namespace faults {

enum FileCall : unsigned { kWrite = 1, kFlush = 2, kRename = 4, kFolderFlush = 8 };
constexpr unsigned kEveryFileCall = kWrite | kFlush | kRename | kFolderFlush;

enum class Fault {
    io_error,     // EIO
    no_space,     // ENOSPC
    short_write,  // a write moves part of its bytes and reports that count; any other call: EIO
};

struct FilePlan {
    unsigned calls = kEveryFileCall;  // the kinds of call that are counted
    std::uint64_t nth = 0;            // the counted call that fails, from 1; 0 only counts
    Fault fault = Fault::io_error;
    // Every counted call after the nth fails too, as a disk that stays full or broken (ENOSPC
    // after a short write or no_space, EIO after io_error).
    bool persists = false;
};

// Arms the plan (and resets the count) or disarms it.
void arm_file_faults(const FilePlan& plan);
void disarm_file_faults();
// Counted calls since the plan was armed, and whether its fault has struck.
std::uint64_t file_calls_counted();
bool file_fault_struck();

// What a counted call is to do: go ahead (error 0, size unchanged), fail with `error` (an errno
// value), or, for a short write, move only `size` bytes. The wrappers above and the registry's
// store (which does its file calls through SQLite) both ask here.
struct Verdict {
    int error = 0;
    std::size_t size = 0;
};
Verdict file_call_verdict(FileCall call, std::size_t size);

// Allocation faults: the nth allocation (from 1) of the arming thread fails, and with
// `persists` every later one too; nth 0 only counts.
void arm_allocation_faults(std::uint64_t nth, bool persists = false);
void disarm_allocation_faults();
std::uint64_t allocations_counted();
bool allocation_fault_struck();
// True when the calling allocation is to fail; heap_* ask here, and so may a test's own
// replacement of the global operator new, so that both draw on one count.
bool allocation_refused();

#ifndef _WIN32
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
    auto operator<=>(const FileIdentity&) const = default;
};

// One noted call of the wrappers, as it was about to run.
struct FileEvent {
    FileCall call = kWrite;
    // A write or a flush: the file; a folder flush: the folder; a rename or a link: the file
    // under its old name (zero when there is none).
    FileIdentity file;
    int fd = -1;           // a write's or a flush's descriptor, open while the observer runs
    std::size_t size = 0;  // a write: the bytes asked
    // A rename or a link: the folders that hold the old and the new name, and the names in them.
    FileIdentity from_folder;
    FileIdentity to_folder;
    std::string from;
    std::string to;
    bool link = false;  // the old name stays
};

// Arms the recorder (a fresh log) with an observer, which may be empty, or disarms it.
void record_file_calls(std::function<void(const FileEvent&)> observer);
void stop_recording_file_calls();
// The calls noted since the recorder was armed, in their order.
std::vector<FileEvent> recorded_file_calls();
#endif

}  // namespace faults
}  // namespace tsl::platform
