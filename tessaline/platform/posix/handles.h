// The table behind every HANDLE the platform layer hands out (files, folder searches, ...).
// A handle is a number from a counter that never repeats, so a handle that was closed, or never
// was, is refused cleanly instead of reaching another object. Objects are shared, so a call in
// progress on one thread keeps its object alive while another thread closes the handle.
// All functions are safe to call from any thread.
#pragma once

#include <memory>

#include "tessaline/platform/windows_types.h"

namespace tsl::platform {

class HandleObject {
public:
    HandleObject() = default;
    HandleObject(const HandleObject&) = delete;
    HandleObject& operator=(const HandleObject&) = delete;
    virtual ~HandleObject() = default;
};

// Registers the object; nullptr (and ERROR_NOT_ENOUGH_MEMORY) when it cannot be stored.
HANDLE register_handle(std::shared_ptr<HandleObject> object);

// The object behind the handle when it is of type T; nullptr otherwise.
std::shared_ptr<HandleObject> find_handle_object(HANDLE handle);
template <typename T>
std::shared_ptr<T> find_handle(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(find_handle_object(handle));
}

// Removes the handle when it is of type T (any type for HandleObject); false when it is not.
bool unregister_handle(HANDLE handle, bool (*accept)(const HandleObject&) = nullptr);

}  // namespace tsl::platform
