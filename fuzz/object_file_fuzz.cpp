// Object images and object files from arbitrary bytes. The loading object takes the record type
// the input names, so the expansion and Load are reached and not only the type check.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tessaline/core/base.h"
#include "tessaline/platform/byte_order.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const bool as_file = (data[0] & 1u) != 0;
    data += 1;
    size -= 1;
    CBase object("before", 1);
    if (!as_file) {
        if (size >= 4) {
            object.m_dwRecordType = tsl::load_le32(data);
        }
        void* image = std::malloc(size == 0 ? 1 : size);
        if (image == nullptr) {
            return 0;
        }
        if (size > 0)
            std::memcpy(image, data, size);
        object.LoadFromMemory(image, static_cast<DWORD>(size), 1);
        return 0;
    }
    if (size >= 8) {
        object.m_dwRecordType = tsl::load_le32(data + 4);
    }
    static const std::string path = "/tmp/tsl_object_file_fuzz_" + std::to_string(getpid());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return 0;
    }
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    object.LoadFromFile(path.c_str());
    return 0;
}
