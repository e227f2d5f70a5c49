#include "tessaline/platform/posix/handles.h"

#include <mutex>
#include <new>
#include <unordered_map>

#include "tessaline/platform/last_error.h"

namespace tsl::platform {
namespace {

struct Table {
    std::mutex mutex;
    std::uintptr_t next = 0x1000;
    std::unordered_map<std::uintptr_t, std::shared_ptr<HandleObject>> objects;
};

Table& table() {
    static Table* instance = new Table;  // never destroyed: handles may be closed during exit
    return *instance;
}

}  // namespace

HANDLE register_handle(std::shared_ptr<HandleObject> object) {
    Table& t = table();
    try {
        std::lock_guard<std::mutex> lock(t.mutex);
        const std::uintptr_t value = t.next;
        t.next += 4;
        t.objects.emplace(value, std::move(object));
        return reinterpret_cast<HANDLE>(value);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

std::shared_ptr<HandleObject> find_handle_object(HANDLE handle) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    const auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == t.objects.end() ? nullptr : it->second;
}

bool unregister_handle(HANDLE handle, bool (*accept)(const HandleObject&)) {
    std::shared_ptr<HandleObject> released;  // destroyed outside the lock
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    const auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == t.objects.end() || (accept != nullptr && !accept(*it->second))) {
        return false;
    }
    released = std::move(it->second);
    t.objects.erase(it);
    return true;
}

}  // namespace tsl::platform
