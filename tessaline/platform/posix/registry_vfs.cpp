// The registry's SQLite VFS (registry_vfs.h). Each file is a small wrapper block followed by the
// host VFS's own file object; the wrapper's methods ask the fault seam before writing, truncating
// or syncing and hand every call on to the host's methods. SQLite's memory comes from the seam's
// heap too.
#include "tessaline/platform/posix/registry_vfs.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "tessaline/platform/fault_seam.h"
#include "tessaline/platform/posix/sqlite_library.h"

namespace tsl::platform::regstore {
namespace {

struct SeamFile {
    sqlite3_file base;   // pMethods: kMethods, or null when the host's open gave none
    sqlite3_file* real;  // the host's file object, in the same block right after this one
};

sqlite3_vfs* g_host = nullptr;
sqlite3_vfs g_vfs{};

sqlite3_file* real(sqlite3_file* file) {
    return reinterpret_cast<SeamFile*>(file)->real;
}

// The SQLite result for a refused call: a full disk or the call's own I/O error.
int refused(int error, int io_error) {
    return error == ENOSPC ? SQLITE_FULL : io_error;
}

int seam_close(sqlite3_file* file) {
    sqlite3_file* r = real(file);
    return r->pMethods->xClose(r);
}
int seam_read(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
    sqlite3_file* r = real(file);
    return r->pMethods->xRead(r, data, amount, offset);
}
int seam_write_file(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    sqlite3_file* r = real(file);
    const faults::Verdict verdict =
        faults::file_call_verdict(faults::kWrite, static_cast<std::size_t>(amount));
    if (verdict.error != 0) {
        return refused(verdict.error, SQLITE_IOERR_WRITE);
    }
    if (verdict.size < static_cast<std::size_t>(amount)) {
        // A short write leaves part of the bytes behind, as a disk that fills up does.
        r->pMethods->xWrite(r, data, static_cast<int>(verdict.size), offset);
        return SQLITE_FULL;
    }
    return r->pMethods->xWrite(r, data, amount, offset);
}
int seam_truncate(sqlite3_file* file, sqlite3_int64 size) {
    const faults::Verdict verdict = faults::file_call_verdict(faults::kWrite, 0);
    if (verdict.error != 0) {
        return refused(verdict.error, SQLITE_IOERR_TRUNCATE);
    }
    sqlite3_file* r = real(file);
    return r->pMethods->xTruncate(r, size);
}
int seam_sync(sqlite3_file* file, int flags) {
    const faults::Verdict verdict = faults::file_call_verdict(faults::kFlush, 0);
    if (verdict.error != 0) {
        return refused(verdict.error, SQLITE_IOERR_FSYNC);
    }
    sqlite3_file* r = real(file);
    return r->pMethods->xSync(r, flags);
}
int seam_file_size(sqlite3_file* file, sqlite3_int64* size) {
    sqlite3_file* r = real(file);
    return r->pMethods->xFileSize(r, size);
}
int seam_lock(sqlite3_file* file, int level) {
    sqlite3_file* r = real(file);
    return r->pMethods->xLock(r, level);
}
int seam_unlock(sqlite3_file* file, int level) {
    sqlite3_file* r = real(file);
    return r->pMethods->xUnlock(r, level);
}
int seam_check_reserved(sqlite3_file* file, int* out) {
    sqlite3_file* r = real(file);
    return r->pMethods->xCheckReservedLock(r, out);
}
int seam_file_control(sqlite3_file* file, int op, void* argument) {
    sqlite3_file* r = real(file);
    return r->pMethods->xFileControl(r, op, argument);
}
int seam_sector_size(sqlite3_file* file) {
    sqlite3_file* r = real(file);
    return r->pMethods->xSectorSize(r);
}
int seam_device_characteristics(sqlite3_file* file) {
    sqlite3_file* r = real(file);
    return r->pMethods->xDeviceCharacteristics(r);
}
int seam_shm_map(sqlite3_file* file, int page, int page_size, int extend, void volatile** out) {
    sqlite3_file* r = real(file);
    return r->pMethods->iVersion >= 2 ? r->pMethods->xShmMap(r, page, page_size, extend, out)
                                      : SQLITE_IOERR_SHMMAP;
}
int seam_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
    sqlite3_file* r = real(file);
    return r->pMethods->iVersion >= 2 ? r->pMethods->xShmLock(r, offset, n, flags)
                                      : SQLITE_IOERR_SHMLOCK;
}
void seam_shm_barrier(sqlite3_file* file) {
    sqlite3_file* r = real(file);
    if (r->pMethods->iVersion >= 2) {
        r->pMethods->xShmBarrier(r);
    }
}
int seam_shm_unmap(sqlite3_file* file, int delete_flag) {
    sqlite3_file* r = real(file);
    return r->pMethods->iVersion >= 2 ? r->pMethods->xShmUnmap(r, delete_flag) : SQLITE_OK;
}
int seam_fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
    sqlite3_file* r = real(file);
    if (r->pMethods->iVersion >= 3) {
        return r->pMethods->xFetch(r, offset, amount, out);
    }
    *out = nullptr;
    return SQLITE_OK;
}
int seam_unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
    sqlite3_file* r = real(file);
    return r->pMethods->iVersion >= 3 ? r->pMethods->xUnfetch(r, offset, page) : SQLITE_OK;
}

const sqlite3_io_methods kMethods = {
    3,
    seam_close,
    seam_read,
    seam_write_file,
    seam_truncate,
    seam_sync,
    seam_file_size,
    seam_lock,
    seam_unlock,
    seam_check_reserved,
    seam_file_control,
    seam_sector_size,
    seam_device_characteristics,
    seam_shm_map,
    seam_shm_lock,
    seam_shm_barrier,
    seam_shm_unmap,
    seam_fetch,
    seam_unfetch,
};

int seam_open(sqlite3_vfs* /*vfs*/, const char* name, sqlite3_file* file, int flags,
              int* out_flags) {
    auto* wrapper = reinterpret_cast<SeamFile*>(file);
    wrapper->real = reinterpret_cast<sqlite3_file*>(wrapper + 1);
    wrapper->real->pMethods = nullptr;
    const int status = g_host->xOpen(g_host, name, wrapper->real, flags, out_flags);
    // SQLite closes a file whose methods are set even when its open failed, and only then.
    wrapper->base.pMethods = wrapper->real->pMethods != nullptr ? &kMethods : nullptr;
    return status;
}

int seam_delete(sqlite3_vfs* /*vfs*/, const char* name, int sync_folder) {
    if (sync_folder != 0) {
        const faults::Verdict verdict = faults::file_call_verdict(faults::kFolderFlush, 0);
        if (verdict.error != 0) {
            g_host->xDelete(g_host, name, 0);
            return SQLITE_IOERR_DIR_FSYNC;
        }
    }
    return g_host->xDelete(g_host, name, sync_folder);
}

// SQLite's memory, from the seam's heap, so that failing the Nth allocation reaches into SQLite
// as well. Each block carries its size in front of it, as SQLite's own allocator does.
constexpr std::size_t kSizeRoom = 8;

void* seam_malloc(int size) {
    auto* block =
        static_cast<unsigned char*>(heap_malloc(static_cast<std::size_t>(size) + kSizeRoom));
    if (block == nullptr) {
        return nullptr;
    }
    const auto n = static_cast<std::uint64_t>(size);
    std::memcpy(block, &n, sizeof n);
    return block + kSizeRoom;
}
void seam_free(void* p) {
    if (p != nullptr) {
        std::free(static_cast<unsigned char*>(p) - kSizeRoom);
    }
}
void* seam_realloc(void* p, int size) {
    auto* block = static_cast<unsigned char*>(heap_realloc(
        static_cast<unsigned char*>(p) - kSizeRoom, static_cast<std::size_t>(size) + kSizeRoom));
    if (block == nullptr) {
        return nullptr;
    }
    const auto n = static_cast<std::uint64_t>(size);
    std::memcpy(block, &n, sizeof n);
    return block + kSizeRoom;
}
int seam_size(void* p) {
    if (p == nullptr) {
        return 0;
    }
    std::uint64_t n = 0;
    std::memcpy(&n, static_cast<unsigned char*>(p) - kSizeRoom, sizeof n);
    return static_cast<int>(n);
}
int seam_roundup(int size) {
    return (size + 7) & ~7;
}
int seam_init(void*) {
    return SQLITE_OK;
}
void seam_shutdown(void*) {}

const sqlite3_mem_methods kMemory = {seam_malloc,  seam_free, seam_realloc,  seam_size,
                                     seam_roundup, seam_init, seam_shutdown, nullptr};

}  // namespace

const char* registry_vfs_name() {
    static std::once_flag once;
    static const char* name = nullptr;
    std::call_once(once, [] {
        // Only possible before SQLite starts; when something else in the process started it
        // first, SQLite keeps its own allocator.
        sqlite().config(SQLITE_CONFIG_MALLOC, &kMemory);
        g_host = sqlite().vfs_find(nullptr);
        if (g_host == nullptr) {
            return;
        }
        // The host VFS's other methods do not depend on which VFS object they are called with
        // beyond the fields copied here.
        g_vfs = *g_host;
        g_vfs.pNext = nullptr;
        g_vfs.zName = "tessaline-registry";
        g_vfs.szOsFile = static_cast<int>(sizeof(SeamFile)) + g_host->szOsFile;
        g_vfs.xOpen = seam_open;
        g_vfs.xDelete = seam_delete;
        if (sqlite().vfs_register(&g_vfs, 0) == SQLITE_OK) {
            name = g_vfs.zName;
        }
    });
    return name;
}

}  // namespace tsl::platform::regstore
