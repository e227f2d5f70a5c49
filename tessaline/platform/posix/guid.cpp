#include "tessaline/platform/guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>

#include "tessaline/platform/byte_order.h"
#include "tessaline/platform/last_error.h"

namespace {

constexpr int kTextChars = 39;  // 38 characters and the NUL

// Reads exactly `size` random bytes; false with errno set when the source fails.
bool random_bytes(BYTE* out, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = getrandom(out + got, size - got, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

WCHAR hex_digit(unsigned value) {
    return static_cast<WCHAR>(value < 10 ? u'0' + value : u'A' + (value - 10));
}

// Writes the `digits` low hexadecimal digits of value, most significant first.
WCHAR* put_hex(WCHAR* out, DWORD value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        *out++ = hex_digit((value >> (4 * i)) & 0xFu);
    }
    return out;
}

}  // namespace

HRESULT CoCreateGuid(GUID* guid) {
    if (guid == nullptr) {
        return E_INVALIDARG;
    }
    BYTE bytes[16];
    if (!random_bytes(bytes, sizeof(bytes))) {
        return HRESULT_FROM_WIN32(tsl::platform::error_from_errno(errno));
    }
    guid->Data1 = tsl::load_le32(bytes);
    guid->Data2 = tsl::load_le16(bytes + 4);
    guid->Data3 = static_cast<WORD>((tsl::load_le16(bytes + 6) & 0x0FFF) | 0x4000);
    for (int i = 0; i < 8; ++i) {
        guid->Data4[i] = bytes[8 + i];
    }
    guid->Data4[0] = static_cast<BYTE>((guid->Data4[0] & 0x3F) | 0x80);
    return S_OK;
}

int StringFromGUID2(REFGUID guid, LPWSTR out, int max_chars) {
    if (out == nullptr || max_chars < kTextChars) {
        return 0;
    }
    WCHAR* p = out;
    *p++ = u'{';
    p = put_hex(p, guid.Data1, 8);
    *p++ = u'-';
    p = put_hex(p, guid.Data2, 4);
    *p++ = u'-';
    p = put_hex(p, guid.Data3, 4);
    *p++ = u'-';
    p = put_hex(p, guid.Data4[0], 2);
    p = put_hex(p, guid.Data4[1], 2);
    *p++ = u'-';
    for (int i = 2; i < 8; ++i) {
        p = put_hex(p, guid.Data4[i], 2);
    }
    *p++ = u'}';
    *p = 0;
    return kTextChars;
}
