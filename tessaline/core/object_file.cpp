// Object files and object images: a compressed, checksummed copy of an object's record, written
// and read through the object's own Store and Load.
//
// Object file (every word 32-bit little-endian):
//   0   CRC-32 (crc32.h) of the uncompressed record, all of its size bytes
//   4   the record's own 16-byte header, unchanged: type, param, size, count
//   20  the compressed stream (codec.h) of the whole record, header included, to the end of file
// Object image (accepted by LoadFromMemory, never written by the library): the record's 16-byte
// header, then the stream to the end of the image; no checksum.
//
// Storing is atomic: the file is written under a temporary name in the same folder (of a fixed
// length, whatever the target's), flushed, and renamed over the target, so a reader (or a store
// that is interrupted) sees the old file or the new one, never a part. Result 0 means the new file
// is on disk; any failure gives 1 and removes the temporary file. Only a failure to flush the
// folder comes after the rename: the new file is in place then, but not known to survive a crash.
// A store that succeeded removes the temporaries that killed stores left in its folder. Loading
// refuses anything that does not check out before the object is touched; a refused file or image
// leaves the object as it was.
//
// No state; two threads may store or load different objects at once.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <string>

#include "tessaline/core/object_file.h"

#include "tessaline/core/base.h"
#include "tessaline/core/codec.h"
#include "tessaline/core/crc32.h"
#include "tessaline/platform/byte_order.h"
#include "tessaline/platform/fault_seam.h"
#include "tessaline/platform/file.h"
#include "tessaline/platform/find_file.h"
#include "tessaline/platform/heap_block.h"
#include "tessaline/platform/last_error.h"
#include "tessaline/platform/local_time.h"
#include "tessaline/platform/mbcs.h"

namespace {

using tsl::object_file::kFileHeaderSize;
using tsl::object_file::kImageHeaderSize;
using tsl::object_file::kRecordHeaderAt;
const HANDLE kNoFile = INVALID_HANDLE_VALUE;  // NOLINT(performance-no-int-to-ptr)

using HeapBlock = std::unique_ptr<BYTE, tsl::FreeDeleter>;

class FileHandle {
public:
    explicit FileHandle(HANDLE h) : h_(h) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() {
        if (valid()) {
            CloseHandle(h_);
        }
    }
    bool valid() const { return h_ != kNoFile; }
    HANDLE get() const { return h_; }
    // Closes now and reports whether the close succeeded.
    bool close() {
        const HANDLE h = h_;
        h_ = kNoFile;
        return CloseHandle(h) != FALSE;
    }

private:
    HANDLE h_;
};

// The folder part of the path: up to its last separator (backslash or slash, never the trail
// byte of a double-byte character); empty when it has none.
std::string folder_of(const char* path) {
    const char* back = tsl::platform::mbs_find_last(path, '\\');
    const char* slash = tsl::platform::mbs_find_last(path, '/');
    const char* last = back == nullptr ? slash : slash == nullptr ? back : std::max(back, slash);
    return last == nullptr ? std::string() : std::string(path, last);
}

// Temporaries are named ".tsl-" + 12 hex digits + ".tmp" in the target's folder: 21 bytes
// whatever the target's name, so every name a direct write accepts can be stored.
constexpr char kTemporaryPrefix[] = ".tsl-";
constexpr char kTemporarySuffix[] = ".tmp";
constexpr std::size_t kTemporaryDigits = 12;
// A temporary this old that nobody holds open was left by a store that was killed: a live store
// holds its temporary open, unshared, from the moment it takes the share-mode locks (a few
// instructions after creating it) until it renames it.
constexpr ULONGLONG kAbandonedAfter = 10ULL * 60 * 10000000;  // ten minutes in FILETIME units

// The folder part with its separator, ready for a name: "" for a bare name.
std::string folder_prefix(const char* path) {
    const std::string folder = folder_of(path);
    return folder.empty() ? folder : std::string(path, folder.size() + 1);
}

// A name in the same folder for the file being written, unlikely to be taken by another store.
std::string temporary_name(const char* path) {
    static std::atomic<std::uint32_t> counter{0};
    std::uint32_t seed = 0;
    try {
        seed = std::random_device{}();
    } catch (...) {
        seed =
            static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    char name[32];
    std::snprintf(name, sizeof name, "%s%08x%04x%s", kTemporaryPrefix, seed,
                  static_cast<unsigned>(counter.fetch_add(1) & 0xFFFFu), kTemporarySuffix);
    return folder_prefix(path) + name;
}

// Opens a fresh temporary file beside the target, or returns an invalid handle.
HANDLE create_temporary(const char* path, std::string& name) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        name = temporary_name(path);
        const HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != kNoFile) {
            return h;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) {
            break;
        }
    }
    name.clear();  // none of ours to remove
    return kNoFile;
}

ULONGLONG as_number(const FILETIME& t) {
    return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

bool write_all(HANDLE file, const void* data, DWORD size) {
    DWORD done = 0;
    return WriteFile(file, data, size, &done, nullptr) != FALSE && done == size;
}

bool read_all(HANDLE file, void* data, DWORD size) {
    DWORD done = 0;
    return ReadFile(file, data, size, &done, nullptr) != FALSE && done == size;
}

// The checks shared by both loaders before anything is expanded: the smallest record, and no
// more memory than the stream could possibly fill.
bool plausible_size(DWORD total, DWORD stream_length) {
    return total >= POLICY_MIN_SIZE && total <= tsl::codec::max_expanded_size(stream_length);
}

// Expands the stream into a fresh zero-filled record of `total` bytes whose own size field must
// say `total` and whose entries must chain to a terminator inside it; none otherwise.
HeapBlock expand_record(const BYTE* stream, DWORD stream_length, DWORD total) {
    HeapBlock record(static_cast<BYTE*>(tsl::platform::heap_calloc(total, 1)));
    if (!record || DecompressBuffer(stream, stream_length, record.get(), total) == 0 ||
        tsl::load_le32(record.get() + POLICY_SIZE_OFFSET) != total ||
        !tsl::policy::well_formed(reinterpret_cast<const POLICY*>(record.get()), total)) {
        return nullptr;
    }
    return record;
}

}  // namespace

namespace tsl::object_file {

bool is_temporary_name(const char* name) {
    const std::size_t prefix = sizeof kTemporaryPrefix - 1;
    const std::size_t suffix = sizeof kTemporarySuffix - 1;
    if (std::strlen(name) != prefix + kTemporaryDigits + suffix ||
        std::strncmp(name, kTemporaryPrefix, prefix) != 0 ||
        std::strcmp(name + prefix + kTemporaryDigits, kTemporarySuffix) != 0) {
        return false;
    }
    return std::all_of(name + prefix, name + prefix + kTemporaryDigits,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

int sweep_temporaries(const char* folder, ULONGLONG older_than) {
    const std::string prefix(folder);
    WIN32_FIND_DATAA found;
    const HANDLE search =
        FindFirstFileA((prefix + kTemporaryPrefix + "*" + kTemporarySuffix).c_str(), &found);
    if (search == kNoFile) {
        return 0;
    }
    FILETIME now_time;
    GetSystemTimeAsFileTime(&now_time);
    const ULONGLONG now = as_number(now_time);
    int removed = 0;
    do {
        const ULONGLONG written = as_number(found.ftLastWriteTime);
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) !=
                0 ||
            !is_temporary_name(found.cFileName) || written > now || now - written < older_than) {
            continue;
        }
        const std::string name = prefix + found.cFileName;
        FileHandle held(CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
        if (held.valid() && held.close() && DeleteFileA(name.c_str()) != FALSE) {
            ++removed;
        }
    } while (FindNextFileA(search, &found) != FALSE);
    FindClose(search);
    return removed;
}

}  // namespace tsl::object_file

int CBase::StoreToFile(const char* path) {
    if (path == nullptr || *path == 0) {
        return 1;
    }
    std::string name;
    try {
        // Only the last level is created; a failure shows when the file cannot be created.
        const std::string folder = folder_of(path);
        if (!folder.empty() && GetFileAttributesA(folder.c_str()) == INVALID_FILE_ATTRIBUTES) {
            CreateDirectoryA(folder.c_str(), nullptr);
        }
        POLICY* stored = nullptr;
        if (Store(&stored) == 0 || stored == nullptr) {
            return 1;
        }
        const tsl::PolicyPtr record(stored);
        const DWORD size = PolicyGetSize(stored);

        BYTE header[kFileHeaderSize];
        tsl::store_le32(header, Crc32(size, stored, 0));
        std::memcpy(header + kRecordHeaderAt, stored, POLICY_HEADER_SIZE);

        FileHandle file(create_temporary(path, name));
        if (!file.valid()) {
            return 1;
        }
        const bool written = write_all(file.get(), header, sizeof header) &&
                             CompressToFile(stored, file.get(), size) != 0 &&
                             FlushFileBuffers(file.get()) != FALSE;
        if (file.close() && written &&
            MoveFileExA(name.c_str(), path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) !=
                FALSE) {
            tsl::object_file::sweep_temporaries(folder_prefix(path).c_str(), kAbandonedAfter);
            return 0;
        }
    } catch (const std::bad_alloc&) {
    }
    if (!name.empty()) {
        DeleteFileA(name.c_str());
    }
    return 1;
}

int CBase::LoadFromFile(const char* path) {
    if (path == nullptr || *path == 0) {
        return 1;
    }
    const FileHandle file(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        return 1;
    }
    DWORD high = 0;
    const DWORD length = GetFileSize(file.get(), &high);
    if ((length == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) || high != 0 ||
        length <= kFileHeaderSize) {
        return 1;
    }
    BYTE header[kFileHeaderSize];
    if (!read_all(file.get(), header, sizeof header) ||
        tsl::load_le32(header + kRecordHeaderAt) != m_dwRecordType) {
        return 1;
    }
    const DWORD total = tsl::load_le32(header + kRecordHeaderAt + POLICY_SIZE_OFFSET);
    const DWORD stream_length = length - kFileHeaderSize;
    if (!plausible_size(total, stream_length)) {
        return 1;
    }
    HeapBlock record;
    {
        const HeapBlock stream(static_cast<BYTE*>(tsl::platform::heap_malloc(stream_length)));
        if (!stream || !read_all(file.get(), stream.get(), stream_length)) {
            return 1;
        }
        record = expand_record(stream.get(), stream_length, total);
    }
    if (!record || Crc32(total, record.get(), 0) != tsl::load_le32(header)) {
        return 1;
    }
    return Load(reinterpret_cast<POLICY*>(record.get()));
}

int CBase::LoadFromMemory(void* image, DWORD length, int free_image) {
    if (image == nullptr) {
        return 1;
    }
    const HeapBlock owned(free_image != 0 ? static_cast<BYTE*>(image) : nullptr);
    const auto* bytes = static_cast<const BYTE*>(image);
    if (length <= kImageHeaderSize || tsl::load_le32(bytes) != m_dwRecordType) {
        return 1;
    }
    const DWORD total = tsl::load_le32(bytes + POLICY_SIZE_OFFSET);
    const DWORD stream_length = length - kImageHeaderSize;
    if (!plausible_size(total, stream_length)) {
        return 1;
    }
    const HeapBlock record = expand_record(bytes + kImageHeaderSize, stream_length, total);
    if (!record) {
        return 1;
    }
    return Load(reinterpret_cast<POLICY*>(record.get()));
}
