// The fault seam (fault_seam.h): the plans tests arm, and the wrappers that consult them.
#include "tessaline/platform/fault_seam.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace tsl::platform {
namespace {

// Written only while disarmed; read only after the armed flag was seen set (release/acquire).
faults::FilePlan g_file_plan;
std::atomic<bool> g_file_armed{false};
std::atomic<std::uint64_t> g_file_count{0};
std::atomic<bool> g_file_struck{false};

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
}

void disarm_file_faults() {
    g_file_armed.store(false);
}

std::uint64_t file_calls_counted() {
    return g_file_count.load();
}

bool file_fault_struck() {
    return g_file_struck.load();
}

Verdict file_call_verdict(FileCall call, std::size_t size) {
    Verdict go{0, size};
    if (!g_file_armed.load(std::memory_order_acquire) || (g_file_plan.calls & call) == 0) {
        return go;
    }
    const std::uint64_t index = g_file_count.fetch_add(1) + 1;
    const FilePlan& plan = g_file_plan;
    if (plan.nth == 0 || index < plan.nth || (index > plan.nth && !plan.persists)) {
        return go;
    }
    g_file_struck.store(true);
    if (index > plan.nth) {
        return {plan.fault == Fault::io_error ? EIO : ENOSPC, 0};
    }
    switch (plan.fault) {
        case Fault::io_error:
            return {EIO, 0};
        case Fault::no_space:
            return {ENOSPC, 0};
        case Fault::short_write:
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

}  // namespace

ssize_t seam_write(int fd, const void* data, std::size_t size) {
    const faults::Verdict verdict = faults::file_call_verdict(faults::kWrite, size);
    if (verdict.error != 0) {
        errno = verdict.error;
        return -1;
    }
    return ::write(fd, data, verdict.size);
}

int seam_fsync(int fd) {
    return checked(faults::kFlush, [fd] { return ::fsync(fd); });
}

int seam_fsync_folder(int fd) {
    return checked(faults::kFolderFlush, [fd] { return ::fsync(fd); });
}

int seam_rename(const char* from, const char* to) {
    return checked(faults::kRename, [from, to] { return std::rename(from, to); });
}

int seam_renameat(int from_folder, const char* from, int to_folder, const char* to,
                  unsigned flags) {
    return checked(faults::kRename, [=] {
        return flags == 0 ? ::renameat(from_folder, from, to_folder, to)
                          : ::renameat2(from_folder, from, to_folder, to, flags);
    });
}

int seam_linkat(int from_folder, const char* from, int to_folder, const char* to) {
    return checked(faults::kRename, [=] { return ::linkat(from_folder, from, to_folder, to, 0); });
}

#endif

void* heap_malloc(std::size_t size) {
    return faults::allocation_refused() ? nullptr : std::malloc(size);
}

void* heap_calloc(std::size_t count, std::size_t size) {
    return faults::allocation_refused() ? nullptr : std::calloc(count, size);
}

void* heap_realloc(void* block, std::size_t size) {
    return faults::allocation_refused() ? nullptr : std::realloc(block, size);
}

}  // namespace tsl::platform
