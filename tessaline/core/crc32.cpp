#include "tessaline/core/crc32.h"

#include <array>
#include <cstddef>

#include "tessaline/platform/byte_order.h"

namespace {

constexpr DWORD kPolynomial = 0xEDB88320u;

// kTables[0] is the classic byte table; kTables[k][b] is the register contribution of byte b
// followed by k zero bytes, so sixteen bytes fold into the register with sixteen lookups and no
// dependency between them ("slicing by sixteen").
using Tables = std::array<std::array<DWORD, 256>, 16>;

constexpr Tables make_tables() {
    Tables t{};
    for (DWORD b = 0; b < 256; ++b) {
        DWORD r = b;
        for (int i = 0; i < 8; ++i) {
            r = (r & 1u) != 0 ? (r >> 1) ^ kPolynomial : r >> 1;
        }
        t[0][b] = r;
    }
    for (std::size_t k = 1; k < t.size(); ++k) {
        for (DWORD b = 0; b < 256; ++b) {
            const DWORD prev = t[k - 1][b];
            t[k][b] = (prev >> 8) ^ t[0][prev & 0xFFu];
        }
    }
    return t;
}

constexpr Tables kTables = make_tables();

}  // namespace

DWORD Crc32(DWORD length, const void* data, DWORD previous) {
    if (length == 0 || data == nullptr) {
        return previous;
    }
    const auto* p = static_cast<const BYTE*>(data);
    DWORD r = ~previous;
    std::size_t n = length;
    while (n >= 16) {
        const DWORD w0 = tsl::load_le32(p) ^ r;
        const DWORD w1 = tsl::load_le32(p + 4);
        const DWORD w2 = tsl::load_le32(p + 8);
        const DWORD w3 = tsl::load_le32(p + 12);
        r = kTables[15][w0 & 0xFFu] ^ kTables[14][(w0 >> 8) & 0xFFu] ^
            kTables[13][(w0 >> 16) & 0xFFu] ^ kTables[12][w0 >> 24] ^ kTables[11][w1 & 0xFFu] ^
            kTables[10][(w1 >> 8) & 0xFFu] ^ kTables[9][(w1 >> 16) & 0xFFu] ^ kTables[8][w1 >> 24] ^
            kTables[7][w2 & 0xFFu] ^ kTables[6][(w2 >> 8) & 0xFFu] ^
            kTables[5][(w2 >> 16) & 0xFFu] ^ kTables[4][w2 >> 24] ^ kTables[3][w3 & 0xFFu] ^
            kTables[2][(w3 >> 8) & 0xFFu] ^ kTables[1][(w3 >> 16) & 0xFFu] ^ kTables[0][w3 >> 24];
        p += 16;
        n -= 16;
    }
    while (n-- > 0) {
        r = (r >> 8) ^ kTables[0][(r ^ *p++) & 0xFFu];
    }
    return ~r;
}
