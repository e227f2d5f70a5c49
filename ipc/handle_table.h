// The table behind every handle of the IPC library: connections and servers, whatever carries them
// on this platform (posix/socket_objects.h, or the named pipes of windows/pipe_objects.h). Values
// come from a counter that never repeats and are multiples of 16 from 0x10000, so no handle is ever
// 0 or 0xFFFFFFFE and a closed handle never comes back as another object's. Objects are shared: a
// call in progress keeps its object alive while another thread closes the handle. Safe from any
// thread.
#pragma once

#include <cstdint>
#include <memory>

namespace tsl::ipc {

class Object {
public:
    enum class Kind { connection, server };

    explicit Object(Kind kind) : kind_(kind) {}
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object() = default;

    Kind kind() const { return kind_; }
    // Called once, when the handle is removed from the table: ends the calls still waiting on it.
    virtual void shut() = 0;

private:
    Kind kind_;
};

// Registers the object; nullptr when memory is short.
void* add_handle(std::shared_ptr<Object> object);

// The object behind the handle when it is of that kind; nullptr otherwise.
std::shared_ptr<Object> find_handle(void* handle, Object::Kind kind);

// Removes the handle (of any kind) and shuts its object; false when it was not in the table.
bool remove_handle(void* handle);

}  // namespace tsl::ipc
