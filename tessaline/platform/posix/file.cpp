#include "tessaline/platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "tessaline/platform/fault_seam.h"
#include "tessaline/platform/identity.h"
#include "tessaline/platform/last_error.h"
#include "tessaline/platform/paths.h"
#include "tessaline/platform/posix/handles.h"
#include "tessaline/platform/security.h"

namespace {

using tsl::platform::fail;
using tsl::platform::fail_errno;

// The lock bytes that carry the share modes, far beyond any data of the product's files.
constexpr off_t kLockBase = 0x7FFFFFFFFFFF0000LL;
enum LockByte : off_t {
    kGuard = 0,
    kHasRead = 1,
    kHasWrite = 2,
    kDeniesRead = 3,
    kDeniesWrite = 4
};

bool set_lock(int fd, off_t byte, short type, bool wait) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = kLockBase + byte;
    fl.l_len = 1;
    int rc = 0;
    do {
        rc = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

// True when another open file description holds a lock on the byte.
bool held_by_other(int fd, off_t byte) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kLockBase + byte;
    fl.l_len = 1;
    if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) {
        return false;
    }
    return fl.l_type != F_UNLCK;
}

class FileObject final : public tsl::platform::HandleObject {
public:
    FileObject(int fd, int lock_fd) : fd_(fd), lock_fd_(lock_fd) {}
    ~FileObject() override {
        ::close(fd_);
        if (lock_fd_ >= 0) {
            ::close(lock_fd_);
        }
    }
    int fd() const { return fd_; }
    int lock_fd() const { return lock_fd_; }

private:
    int fd_;
    int lock_fd_;
};

// Takes the share-mode locks for this opener on lock_fd, or reports a sharing violation.
bool claim_share_mode(int lock_fd, bool reads, bool writes, DWORD share_mode) {
    const bool denies_read = (share_mode & FILE_SHARE_READ) == 0;
    const bool denies_write = (share_mode & FILE_SHARE_WRITE) == 0;
    // The guard makes the check and the claim one step; a description opened only for reading
    // cannot take it, and then the two follow each other unguarded.
    const bool guarded = set_lock(lock_fd, kGuard, F_WRLCK, true);
    const bool conflict = (reads && held_by_other(lock_fd, kDeniesRead)) ||
                          (writes && held_by_other(lock_fd, kDeniesWrite)) ||
                          (denies_read && held_by_other(lock_fd, kHasRead)) ||
                          (denies_write && held_by_other(lock_fd, kHasWrite));
    if (!conflict) {
        if (reads)
            set_lock(lock_fd, kHasRead, F_RDLCK, false);
        if (writes)
            set_lock(lock_fd, kHasWrite, F_RDLCK, false);
        if (denies_read)
            set_lock(lock_fd, kDeniesRead, F_RDLCK, false);
        if (denies_write)
            set_lock(lock_fd, kDeniesWrite, F_RDLCK, false);
    }
    if (guarded) {
        set_lock(lock_fd, kGuard, F_UNLCK, false);
    }
    return !conflict;
}

// A descriptor closed on every early return, unless released.
class FdGuard {
public:
    explicit FdGuard(int fd) : fd_(fd) {}
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    ~FdGuard() { reset(-1); }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_;
};

// A file this call created, removed again unless the call keeps it.
class CreatedFile {
public:
    explicit CreatedFile(std::string host) : host_(std::move(host)) {}
    CreatedFile(const CreatedFile&) = delete;
    CreatedFile& operator=(const CreatedFile&) = delete;
    ~CreatedFile() {
        if (!host_.empty()) {
            const int err = errno;
            ::unlink(host_.c_str());
            errno = err;
        }
    }
    void keep() { host_.clear(); }

private:
    std::string host_;
};

// The error for a path that does not resolve: ERROR_FILE_NOT_FOUND when only its last part is
// missing, ERROR_PATH_NOT_FOUND when a folder on the way is (as Windows tells them apart).
DWORD missing_path_error(const std::string& host) {
    const std::size_t slash = host.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : host.substr(0, slash);
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_FILE_NOT_FOUND
                                                                   : ERROR_PATH_NOT_FOUND;
}

// Sets the last error for a failed call on the path from errno and returns FALSE.
BOOL fail_path(const std::string& host) {
    if (errno == ENOENT) {
        return fail(missing_path_error(host));
    }
    if (errno == EISDIR) {
        return fail(ERROR_ACCESS_DENIED);
    }
    return fail_errno();
}

// Opens the file as the disposition asks and tells whether this call created it: a file that
// is there is opened as it is, and only a missing one is created (exclusively), so a later
// failure removes exactly what this call made. A folder is refused with ERROR_ACCESS_DENIED.
int open_file(const std::string& host, int flags, DWORD creation, bool& created) {
    created = false;
    const bool may_create =
        creation == CREATE_NEW || creation == CREATE_ALWAYS || creation == OPEN_ALWAYS;
    int fd = -1;
    // A file removed or made by another process between the two opens: try again, a few times.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        if (creation != CREATE_NEW) {
            fd = ::open(host.c_str(), flags);
            if (fd >= 0 || errno != ENOENT || !may_create) {
                break;
            }
        }
        fd = ::open(host.c_str(), flags | O_CREAT | O_EXCL, 0644);
        if (fd >= 0) {
            created = true;
        } else if (errno != EEXIST || creation == CREATE_NEW) {
            break;
        }
    }
    if (fd < 0) {
        if (errno == EEXIST) {
            fail(ERROR_FILE_EXISTS);
        } else {
            fail_path(host);
        }
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        fail(ERROR_ACCESS_DENIED);
        return -1;
    }
    return fd;
}

// Empties the opened file through a description that may write: the handle's own when it has
// write access, the share-mode description when that one was opened for writing, else a new one.
bool truncate_file(const std::string& host, const FileObject& file, bool writes) {
    int fd = writes ? file.fd() : -1;
    if (fd < 0 && file.lock_fd() >= 0 && (::fcntl(file.lock_fd(), F_GETFL) & O_ACCMODE) == O_RDWR) {
        fd = file.lock_fd();
    }
    FdGuard own(fd < 0 ? ::open(host.c_str(), O_WRONLY | O_CLOEXEC) : -1);
    if (fd < 0 && own.get() < 0) {
        return fail_path(host) != FALSE;
    }
    return ::ftruncate(fd >= 0 ? fd : own.get(), 0) == 0 || fail_errno() != FALSE;
}

}  // namespace

namespace tsl::platform {

int file_descriptor(HANDLE file) {
    const auto object = find_handle<FileObject>(file);
    return object ? object->fd() : -1;
}

}  // namespace tsl::platform

HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share_mode, LPSECURITY_ATTRIBUTES /*security*/,
                   DWORD creation, DWORD /*flags_and_attributes*/, HANDLE template_file) try {
    if (path == nullptr || *path == 0 || template_file != nullptr) {
        SetLastError(path == nullptr || *path == 0 ? ERROR_PATH_NOT_FOUND
                                                   : ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const bool reads = (access & (GENERIC_READ | GENERIC_ALL)) != 0;
    const bool writes = (access & (GENERIC_WRITE | GENERIC_ALL)) != 0;
    const bool known = creation >= CREATE_NEW && creation <= TRUNCATE_EXISTING;
    if (!known || (creation == TRUNCATE_EXISTING && !writes)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const int flags = O_CLOEXEC | (reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY);
    const std::string host = tsl::platform::host_path(path);
    bool created = false;
    FdGuard fd(open_file(host, flags, creation, created));
    if (fd.get() < 0) {
        return INVALID_HANDLE_VALUE;
    }
    // Removes what this call created when it fails after all; a file that was there stays as it
    // was, since nothing below changes it before the last step that can fail.
    CreatedFile made(created ? host : std::string());
    // The share-mode locks live on a description of their own, opened for writing where the
    // file allows it (the guard lock is exclusive) and for reading otherwise.
    FdGuard lock_fd(::open(host.c_str(), O_RDWR | O_CLOEXEC));
    if (lock_fd.get() < 0) {
        lock_fd.reset(::open(host.c_str(), O_RDONLY | O_CLOEXEC));
    }
    if (lock_fd.get() >= 0 && !claim_share_mode(lock_fd.get(), reads, writes, share_mode)) {
        // Another opener holds the file: it is theirs as much as ours, so it stays.
        made.keep();
        SetLastError(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
    }
    std::shared_ptr<FileObject> object;
    try {
        object = std::make_shared<FileObject>(fd.get(), lock_fd.get());
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    fd.release();
    lock_fd.release();
    HANDLE handle = tsl::platform::register_handle(object);
    if (handle == nullptr) {
        return INVALID_HANDLE_VALUE;  // the table set the last error
    }
    // Overwriting is the last step, once the open is sure to succeed; a file made just now is
    // empty already. A handle without write access truncates through another description, so
    // that the handle itself stays read-only as asked.
    if ((creation == CREATE_ALWAYS || creation == TRUNCATE_EXISTING) && !created &&
        !truncate_file(host, *object, writes)) {
        const DWORD error = GetLastError();
        tsl::platform::unregister_handle(handle);
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    made.keep();
    // As on Windows, CREATE_ALWAYS and OPEN_ALWAYS report whether the file was there before.
    SetLastError((!created && (creation == CREATE_ALWAYS || creation == OPEN_ALWAYS))
                     ? ERROR_ALREADY_EXISTS
                     : ERROR_SUCCESS);
    return handle;
} catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
}

namespace {

// Moves `length` bytes between the buffer and the file, retrying short transfers and interrupted
// calls; *done counts what moved. `step` is ::read or seam_write with its buffer argument.
template <typename Buffer, typename Step>
BOOL transfer(HANDLE file, Buffer buffer, DWORD length, LPDWORD done, OVERLAPPED* overlapped,
              bool stop_at_end, Step step) {
    if (done != nullptr) {
        *done = 0;
    }
    const auto object = tsl::platform::find_handle<FileObject>(file);
    if (!object) {
        return fail(ERROR_INVALID_HANDLE);
    }
    if (overlapped != nullptr || (buffer == nullptr && length != 0)) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    DWORD total = 0;
    BOOL result = TRUE;
    while (total < length) {
        const ssize_t n = step(object->fd(), buffer + total, length - total);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            result = fail_errno();
            break;
        }
        if (n == 0) {
            // The end of the file ends a read with fewer bytes, as on Windows; a write that moves
            // nothing is a fault.
            result = stop_at_end ? TRUE : fail(ERROR_WRITE_FAULT);
            break;
        }
        total += static_cast<DWORD>(n);
    }
    if (done != nullptr) {
        *done = total;
    }
    return result;
}

}  // namespace

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD length, LPDWORD done, OVERLAPPED* overlapped) {
    return transfer(file, static_cast<char*>(buffer), length, done, overlapped, true,
                    [](int fd, char* p, std::size_t n) { return ::read(fd, p, n); });
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD length, LPDWORD done, OVERLAPPED* overlapped) {
    return transfer(
        file, static_cast<const char*>(buffer), length, done, overlapped, false,
        [](int fd, const char* p, std::size_t n) { return tsl::platform::seam_write(fd, p, n); });
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distance_high, DWORD method) {
    const auto object = tsl::platform::find_handle<FileObject>(file);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_SET_FILE_POINTER;
    }
    const int whence = method == FILE_BEGIN     ? SEEK_SET
                       : method == FILE_CURRENT ? SEEK_CUR
                       : method == FILE_END     ? SEEK_END
                                                : -1;
    if (whence < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    off_t offset = distance;
    if (distance_high != nullptr) {
        offset = static_cast<off_t>(
            (static_cast<std::uint64_t>(static_cast<DWORD>(*distance_high)) << 32) |
            static_cast<DWORD>(distance));
    }
    const off_t pos = ::lseek(object->fd(), offset, whence);
    if (pos < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);  // a negative position, as Windows reports it
        return INVALID_SET_FILE_POINTER;
    }
    if (distance_high != nullptr) {
        *distance_high = static_cast<LONG>(static_cast<std::uint64_t>(pos) >> 32);
    } else if (pos > 0xFFFFFFFELL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(pos);
}

DWORD GetFileSize(HANDLE file, LPDWORD size_high) {
    const auto object = tsl::platform::find_handle<FileObject>(file);
    struct stat st {};
    if (!object || ::fstat(object->fd(), &st) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_FILE_SIZE;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size_high != nullptr) {
        *size_high = static_cast<DWORD>(size >> 32);
    }
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size);
}

BOOL FlushFileBuffers(HANDLE file) {
    const auto object = tsl::platform::find_handle<FileObject>(file);
    if (!object)
        return fail(ERROR_INVALID_HANDLE);
    return tsl::platform::seam_fsync(object->fd()) == 0 ? TRUE : fail_errno();
}

BOOL SetEndOfFile(HANDLE file) {
    const auto object = tsl::platform::find_handle<FileObject>(file);
    if (!object)
        return fail(ERROR_INVALID_HANDLE);
    const off_t position = ::lseek(object->fd(), 0, SEEK_CUR);
    return position >= 0 && ::ftruncate(object->fd(), position) == 0 ? TRUE : fail_errno();
}

BOOL CloseHandle(HANDLE handle) {
    return tsl::platform::unregister_handle(handle) ? TRUE : fail(ERROR_INVALID_HANDLE);
}

BOOL DeleteFileA(LPCSTR path) try {
    if (path == nullptr || *path == 0)
        return fail(ERROR_PATH_NOT_FOUND);
    const std::string host = tsl::platform::host_path(path);
    return ::unlink(host.c_str()) == 0 ? TRUE : fail_path(host);
} catch (const std::bad_alloc&) {
    return fail(ERROR_NOT_ENOUGH_MEMORY);
}

BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags) try {
    if (from == nullptr || to == nullptr || *from == 0 || *to == 0) {
        return fail(ERROR_PATH_NOT_FOUND);
    }
    const std::string source = tsl::platform::host_path(from);
    const std::string target = tsl::platform::host_path(to);
    if ((flags & MOVEFILE_REPLACE_EXISTING) == 0) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) == 0)
            return fail(ERROR_ALREADY_EXISTS);
    }
    if (tsl::platform::seam_rename(source.c_str(), target.c_str()) != 0) {
        // A missing source names its own path; a missing target folder, the target's.
        const int error = errno;
        struct stat st {};
        const bool source_there = error == ENOENT && ::lstat(source.c_str(), &st) == 0;
        errno = error;
        return fail_path(source_there ? target : source);
    }
    if ((flags & MOVEFILE_WRITE_THROUGH) != 0) {
        // The rename lives in the target's folder: flush that folder.
        const std::size_t slash = target.find_last_of('/');
        const std::string folder = slash == std::string::npos ? std::string(".")
                                   : slash == 0               ? std::string("/")
                                                              : target.substr(0, slash);
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            return fail_errno();
        }
        const int rc = tsl::platform::seam_fsync_folder(fd);
        const int err = errno;
        ::close(fd);
        if (rc != 0) {
            errno = err;
            return fail_errno();
        }
    }
    return TRUE;
} catch (const std::bad_alloc&) {
    return fail(ERROR_NOT_ENOUGH_MEMORY);
}

DWORD GetFileAttributesA(LPCSTR path) try {
    if (path == nullptr || *path == 0) {
        fail(ERROR_PATH_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    const std::string host = tsl::platform::host_path(path);
    struct stat st {};
    if (::stat(host.c_str(), &st) != 0) {
        fail_path(host);
        return INVALID_FILE_ATTRIBUTES;
    }
    if (S_ISDIR(st.st_mode))
        return FILE_ATTRIBUTE_DIRECTORY;
    return ::access(host.c_str(), W_OK) == 0 ? FILE_ATTRIBUTE_ARCHIVE
                                             : FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY;
} catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_FILE_ATTRIBUTES;
}

BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security) try {
    if (path == nullptr || *path == 0)
        return fail(ERROR_PATH_NOT_FOUND);
    // A descriptor with a DACL gives the folder the mode it maps to (security.h); the mode is
    // worked out first, so that a descriptor that cannot be applied creates nothing. Windows 9x
    // ignores descriptors.
    unsigned mode = 0755;
    bool has_dacl = false;
    if (security != nullptr && security->lpSecurityDescriptor != nullptr &&
        tsl::platform::windows_identity().platform_id == VER_PLATFORM_WIN32_NT &&
        !tsl::platform::dacl_host_mode(security->lpSecurityDescriptor, true, 0700, mode,
                                       has_dacl)) {
        return FALSE;
    }
    const std::string host = tsl::platform::host_path(path);
    // Made private first and opened up afterwards: the umask has no say in a mapped mode, and
    // nobody else can use the folder before it has its final mode.
    if (::mkdir(host.c_str(), has_dacl ? 0700 : 0755) != 0) {
        if (errno == ENOENT)
            return fail(ERROR_PATH_NOT_FOUND);
        return fail_errno();
    }
    if (has_dacl && !tsl::platform::set_host_mode(host.c_str(), mode)) {
        const DWORD error = GetLastError();
        ::rmdir(host.c_str());
        return fail(error);
    }
    // The new folder is only a name in its parent until the parent is flushed: a power cut could
    // take it away with a file stored in it since (the object file store makes the folder of the
    // file it stores). Best effort, as Windows has no such step to fail: the folder is made.
    const std::size_t slash = host.find_last_of('/');
    const std::string parent = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : host.substr(0, slash);
    const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        tsl::platform::seam_fsync_folder(fd);
        ::close(fd);
    }
    return TRUE;
} catch (const std::bad_alloc&) {
    return fail(ERROR_NOT_ENOUGH_MEMORY);
}

BOOL RemoveDirectoryA(LPCSTR path) try {
    if (path == nullptr || *path == 0)
        return fail(ERROR_PATH_NOT_FOUND);
    const std::string host = tsl::platform::host_path(path);
    return ::rmdir(host.c_str()) == 0 ? TRUE : fail_path(host);
} catch (const std::bad_alloc&) {
    return fail(ERROR_NOT_ENOUGH_MEMORY);
}
