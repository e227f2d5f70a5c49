// The global operator new of the out-of-memory tests: it draws on the fault seam's allocation
// count, so that failing the Nth allocation covers the library's heap blocks and everything
// allocated with new alike. Only the plain and array forms are replaced; the aligned forms keep
// their own pairs. A translation unit of its own, so that no caller sees new and free together.
#include <cstdlib>
#include <new>

#include "tessaline/platform/fault_seam.h"

void* operator new(std::size_t size) {
    void* p = tsl::platform::faults::allocation_refused() ? nullptr : std::malloc(size ? size : 1);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}
void* operator new[](std::size_t size) {
    return ::operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return tsl::platform::faults::allocation_refused() ? nullptr : std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return ::operator new(size, tag);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
