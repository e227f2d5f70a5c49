/*
 * Maps handle numbers to shared objects under one mutex. A lookup hands out a further reference,
 * and removal takes the entry out before shutting the object, so later lookups fail while calls
 * already holding a reference can finish.
 */
#include "ipc/handle_table.h"

#include <cstdint>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

namespace tsl::ipc {
namespace {

struct Table {
    std::mutex mutex;
    std::uintptr_t next = 0x10000;
    std::unordered_map<std::uintptr_t, std::shared_ptr<Object>> objects;
};

Table& table() {
    static Table* instance = new Table;  // never destroyed: handles may be closed during exit
    return *instance;
}

}  // namespace

void* add_handle(std::shared_ptr<Object> object) {
    Table& t = table();
    try {
        std::lock_guard<std::mutex> lock(t.mutex);
        const std::uintptr_t value = t.next;
        t.objects.emplace(value, std::move(object));
        // Advanced only after emplace succeeded, so a failed allocation uses up no value; the
        // first two handles are 0x10000 and 0x10010.
        t.next += 0x10;
        // NOLINTNEXTLINE(performance-no-int-to-ptr): handles are numbers
        return reinterpret_cast<void*>(value);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::shared_ptr<Object> find_handle(void* handle, Object::Kind kind) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    const auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    // The kind test lets callers downcast the result without a check of their own.
    if (it == t.objects.end() || it->second->kind() != kind) {
        return nullptr;
    }
    return it->second;
}

bool remove_handle(void* handle) {
    // Declared outside the locked block so that a last reference is released after the mutex.
    std::shared_ptr<Object> removed;
    {
        Table& t = table();
        std::lock_guard<std::mutex> lock(t.mutex);
        const auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
        if (it == t.objects.end()) {
            return false;
        }
        removed = std::move(it->second);
        t.objects.erase(it);
    }
    removed->shut();  // outside the lock; the object goes when its last user lets it go
    return true;
}

}  // namespace tsl::ipc
