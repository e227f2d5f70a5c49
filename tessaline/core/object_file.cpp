// Object files: not yet built. Every call reports failure until the codec is in.
#include "tessaline/core/base.h"

#include <cstdlib>

int CBase::StoreToFile(const char* /*path*/) {
    return 1;
}

int CBase::LoadFromFile(const char* /*path*/) {
    return 1;
}

int CBase::LoadFromMemory(void* image, DWORD /*length*/, int free_image) {
    if (free_image != 0) {
        std::free(image);
    }
    return 1;
}
