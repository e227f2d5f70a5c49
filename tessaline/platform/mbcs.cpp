#include "tessaline/platform/mbcs.h"

#ifndef _WIN32
#include "tessaline/platform/identity.h"

UINT GetACP() {
    return tsl::platform::windows_identity().ansi_code_page;
}
#endif

namespace {

bool is_lead_byte(UINT page, unsigned char c) {
#ifdef _WIN32
    return IsDBCSLeadByteEx(page, c) != FALSE;
#else
    switch (page) {
        case 932:  // Shift-JIS
            return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
        case 936:  // GBK
            return c >= 0x81 && c <= 0xFE;
        default:
            return false;
    }
#endif
}

// Length in bytes of the character at p, never stepping over the NUL: a lead byte and its trail
// byte in a double-byte page; in UTF-8 a whole well-formed sequence (a byte that starts none is a
// character of its own).
std::size_t char_length(UINT page, const unsigned char* p) {
    if (page == CP_UTF8) {
        const unsigned char lead = p[0];
        const std::size_t need = lead >= 0xC2u && lead <= 0xDFu   ? 2
                                 : lead >= 0xE0u && lead <= 0xEFu ? 3
                                 : lead >= 0xF0u && lead <= 0xF4u ? 4
                                                                  : 1;
        for (std::size_t i = 1; i < need; ++i) {
            if ((p[i] & 0xC0u) != 0x80u) {  // the NUL too: nothing past it is read
                return 1;
            }
        }
        return need;
    }
    if (is_lead_byte(page, p[0]) && p[1] != 0) {
        return 2;
    }
    return 1;
}

unsigned char fold(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

int compare(const char* a, const char* b, bool nocase) {
    const UINT page = GetACP();
    const auto* pa = reinterpret_cast<const unsigned char*>(a);
    const auto* pb = reinterpret_cast<const unsigned char*>(b);
    for (;;) {
        const std::size_t la = char_length(page, pa);
        const std::size_t lb = char_length(page, pb);
        for (std::size_t i = 0; i < la || i < lb; ++i) {
            unsigned char ca = i < la ? pa[i] : 0;
            unsigned char cb = i < lb ? pb[i] : 0;
            if (nocase && la == 1 && lb == 1) {
                ca = fold(ca);
                cb = fold(cb);
            }
            if (ca != cb) {
                return ca < cb ? -1 : 1;
            }
        }
        if (*pa == 0) {
            return 0;
        }
        pa += la;
        pb += lb;
    }
}

}  // namespace

#ifndef _WIN32
BOOL IsDBCSLeadByte(BYTE c) {
    return is_lead_byte(GetACP(), c) ? TRUE : FALSE;
}
#endif

namespace tsl::platform {

int mbs_compare(const char* a, const char* b) {
    return compare(a, b, false);
}

int mbs_compare_nocase(const char* a, const char* b) {
    return compare(a, b, true);
}

const char* mbs_next(const char* text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    if (*p == 0) {
        return text;
    }
    return text + char_length(GetACP(), p);
}

const char* mbs_find_first(const char* text, char c) {
    const UINT page = GetACP();
    for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p != 0;
         p += char_length(page, p)) {
        if (char_length(page, p) == 1 && *p == static_cast<unsigned char>(c)) {
            return reinterpret_cast<const char*>(p);
        }
    }
    return nullptr;
}

const char* mbs_find_last(const char* text, char c) {
    const UINT page = GetACP();
    const char* found = nullptr;
    for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p != 0;
         p += char_length(page, p)) {
        if (char_length(page, p) == 1 && *p == static_cast<unsigned char>(c)) {
            found = reinterpret_cast<const char*>(p);
        }
    }
    return found;
}

std::size_t mbs_fit(const char* text, std::size_t length, std::size_t room) {
    if (length <= room) {
        return length;  // nothing is cut: the text stays as it is
    }
    const std::size_t limit = room;
    const UINT page = GetACP();
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    if (page == CP_UTF8) {
        // The last sequence before the cut must be whole; only the bytes before it are looked
        // at. Bytes that are no UTF-8 at all are left as they are.
        std::size_t start = limit;
        while (start > 0 && limit - start < 3 && (p[start - 1] & 0xC0u) == 0x80u) {
            --start;
        }
        if (start == 0) {
            return limit;
        }
        const unsigned char lead = p[start - 1];
        const std::size_t need = lead < 0x80u              ? 1
                                 : (lead & 0xE0u) == 0xC0u ? 2
                                 : (lead & 0xF0u) == 0xE0u ? 3
                                 : (lead & 0xF8u) == 0xF0u ? 4
                                                           : 0;
        return need != 0 && start - 1 + need > limit ? start - 1 : limit;
    }
    std::size_t end = 0;
    while (end < limit) {
        const std::size_t step = is_lead_byte(page, p[end]) ? 2 : 1;
        if (end + step > limit) {
            break;
        }
        end += step;
    }
    return end;
}

}  // namespace tsl::platform
