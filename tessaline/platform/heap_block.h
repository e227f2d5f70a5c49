// Ownership of a block of the general heap: the buffers that cross the library's interface (and
// those that the host's C library hands out) are malloc blocks, released with free. Header-only;
// any thread.
#pragma once

#include <cstdlib>

namespace tsl {

// The deleter of a std::unique_ptr that holds such a block.
struct FreeDeleter {
    void operator()(void* block) const { std::free(block); }
};

}  // namespace tsl
