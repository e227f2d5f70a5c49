#include "tessaline/platform/code_page.h"

#include <iconv.h>

#include <cerrno>
#include <climits>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "tessaline/platform/byte_order.h"
#include "tessaline/platform/last_error.h"
#include "tessaline/platform/mbcs.h"

namespace tsl::platform {
namespace {

const char* iconv_name(UINT page) {
    switch (page) {
        case CP_UTF8:
            return "UTF-8";
        case 932:
            return "CP932";
        case 936:
            return "CP936";
        case kCodePageUtf16:
            return "UTF-16LE";
        default:
            return nullptr;
    }
}

// One iconv descriptor for the length of one conversion (descriptors are not shareable between
// threads, and opening one is cheap once the module is loaded).
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    ~Converter() {
        if (ok()) {
            iconv_close(cd_);
        }
    }
    bool ok() const { return reinterpret_cast<std::intptr_t>(cd_) != -1; }

    // Converts `in`; at a unit the target cannot take, or input that is not valid, asks
    // `on_invalid(rest)` how many bytes to skip (0: give up) after it appended its replacement.
    template <typename OnInvalid>
    bool run(std::string_view in, std::string& out, OnInvalid on_invalid) {
        char* src = const_cast<char*>(in.data());  // iconv's interface is not const-correct
        std::size_t left = in.size();
        char buffer[1024];
        while (left > 0) {
            char* dst = buffer;
            std::size_t room = sizeof(buffer);
            const std::size_t result = iconv(cd_, &src, &left, &dst, &room);
            out.append(buffer, static_cast<std::size_t>(dst - buffer));
            if (result != static_cast<std::size_t>(-1)) {
                continue;
            }
            if (errno == E2BIG) {
                continue;
            }
            if (errno != EILSEQ && errno != EINVAL) {
                return false;
            }
            const std::size_t skip = on_invalid(std::string_view(src, left), out);
            if (skip == 0 || skip > left) {
                return false;
            }
            src += skip;
            left -= skip;
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        }
        char* dst = buffer;
        std::size_t room = sizeof(buffer);
        iconv(cd_, nullptr, nullptr, &dst, &room);
        out.append(buffer, static_cast<std::size_t>(dst - buffer));
        return true;
    }

private:
    iconv_t cd_;
};

void append_le16(std::string& out, char16_t unit) {
    char b[2];
    tsl::store_le16(b, unit);
    out.append(b, 2);
}

char16_t unit_at(std::string_view bytes, std::size_t i) {
    return static_cast<char16_t>(tsl::load_le16(bytes.data() + i));
}

bool is_high_surrogate(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool is_low_surrogate(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

}  // namespace

UINT resolve_code_page(UINT code_page) {
    const UINT page = code_page == CP_ACP ? GetACP() : code_page;
    return (page == CP_UTF8 || page == 932 || page == 936) ? page : 0;
}

bool to_utf16(UINT code_page, const char* text, std::size_t length, bool strict, WideString& out) {
    const UINT page = resolve_code_page(code_page);
    if (page == 0) {
        fail(ERROR_INVALID_PARAMETER);
        return false;
    }
    try {
        Converter converter("UTF-16LE", iconv_name(page));
        if (!converter.ok()) {
            fail(ERROR_INVALID_PARAMETER);
            return false;
        }
        std::string bytes;
        bool invalid = false;
        const bool done = converter.run(std::string_view(text, length), bytes,
                                        [&](std::string_view, std::string& o) -> std::size_t {
                                            invalid = true;
                                            append_le16(o, u'\xFFFD');
                                            return strict ? 0 : 1;
                                        });
        if (invalid && strict) {
            fail(ERROR_NO_UNICODE_TRANSLATION);
            return false;
        }
        if (!done) {
            fail(ERROR_INVALID_PARAMETER);
            return false;
        }
        out.clear();
        out.reserve(bytes.size() / 2);
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            out.push_back(unit_at(bytes, i));
        }
        return true;
    } catch (const std::bad_alloc&) {
        fail(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
}

bool from_utf16(UINT code_page, const WCHAR* text, std::size_t length, char default_char,
                std::string& out, bool* used_default) {
    const UINT page = resolve_code_page(code_page);
    if (page == 0) {
        fail(ERROR_INVALID_PARAMETER);
        return false;
    }
    try {
        Converter converter(iconv_name(page), "UTF-16LE");
        if (!converter.ok()) {
            fail(ERROR_INVALID_PARAMETER);
            return false;
        }
        std::string bytes;
        bytes.reserve(length * 2);
        for (std::size_t i = 0; i < length; ++i) {
            append_le16(bytes, text[i]);
        }
        std::string result;
        bool defaulted = false;
        const bool done =
            converter.run(bytes, result, [&](std::string_view rest, std::string& o) -> std::size_t {
                if (rest.size() < 2) {
                    return 0;
                }
                defaulted = true;
                if (page == CP_UTF8) {
                    o.append("\xEF\xBF\xBD");
                } else {
                    o.push_back(default_char);
                }
                // A pair the page cannot represent is one character.
                if (rest.size() >= 4 && is_high_surrogate(unit_at(rest, 0)) &&
                    is_low_surrogate(unit_at(rest, 2))) {
                    return 4;
                }
                return 2;
            });
        if (!done) {
            fail(ERROR_INVALID_PARAMETER);
            return false;
        }
        if (used_default != nullptr) {
            *used_default = defaulted;
        }
        out = std::move(result);
        return true;
    } catch (const std::bad_alloc&) {
        fail(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
}

bool from_host_charset(const char* charset, const char* text, std::size_t length, UINT code_page,
                       std::string& out) {
    const UINT page = resolve_code_page(code_page);
    if (page == 0 || charset == nullptr) {
        fail(ERROR_INVALID_PARAMETER);
        return false;
    }
    try {
        Converter converter(iconv_name(page), charset);
        if (!converter.ok()) {
            fail(ERROR_INVALID_PARAMETER);
            return false;
        }
        std::string result;
        if (!converter.run(std::string_view(text, length), result,
                           [](std::string_view, std::string&) -> std::size_t { return 0; })) {
            fail(ERROR_NO_UNICODE_TRANSLATION);
            return false;
        }
        out = std::move(result);
        return true;
    } catch (const std::bad_alloc&) {
        fail(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
}

}  // namespace tsl::platform

namespace {

// The units a conversion takes: `length` as given, or, for -1, up to and including the NUL.
template <typename Unit>
std::size_t measured_length(const Unit* text, int length) {
    if (length >= 0) {
        return static_cast<std::size_t>(length);
    }
    std::size_t n = 0;
    while (text[n] != 0) {
        ++n;
    }
    return n + 1;
}

template <typename Unit, typename Text>
int deliver(const Text& converted, Unit* out, int out_length) {
    if (converted.size() > static_cast<std::size_t>(INT_MAX)) {
        tsl::platform::fail(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int needed = static_cast<int>(converted.size());
    if (out_length == 0) {
        return needed;
    }
    if (needed > out_length) {
        tsl::platform::fail(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    for (std::size_t i = 0; i < converted.size(); ++i) {
        out[i] = static_cast<Unit>(converted[i]);
    }
    return needed;
}

}  // namespace

int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR text, int length, LPWSTR out,
                        int out_length) {
    if (text == nullptr || length == 0 || length < -1 || out_length < 0 ||
        (out_length > 0 && out == nullptr)) {
        tsl::platform::fail(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if ((flags & ~(MB_PRECOMPOSED | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS)) != 0) {
        tsl::platform::fail(ERROR_INVALID_FLAGS);
        return 0;
    }
    std::u16string converted;
    if (!tsl::platform::to_utf16(code_page, text, measured_length(text, length),
                                 (flags & MB_ERR_INVALID_CHARS) != 0, converted)) {
        return 0;
    }
    return deliver(converted, out, out_length);
}

int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR text, int length, LPSTR out,
                        int out_length, LPCSTR default_char, BOOL* used_default) {
    if (text == nullptr || length == 0 || length < -1 || out_length < 0 ||
        (out_length > 0 && out == nullptr)) {
        tsl::platform::fail(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const DWORD known = WC_COMPOSITECHECK | WC_DEFAULTCHAR | WC_DISCARDNS | WC_SEPCHARS |
                        WC_NO_BEST_FIT_CHARS | WC_ERR_INVALID_CHARS;
    if ((flags & ~known) != 0) {
        tsl::platform::fail(ERROR_INVALID_FLAGS);
        return 0;
    }
    const UINT page = tsl::platform::resolve_code_page(code_page);
    if (page == CP_UTF8 && (default_char != nullptr || used_default != nullptr)) {
        tsl::platform::fail(ERROR_INVALID_PARAMETER);  // UTF-8 has no default character
        return 0;
    }
    std::string converted;
    bool defaulted = false;
    const char fallback = default_char != nullptr && *default_char != 0 ? *default_char : '?';
    if (!tsl::platform::from_utf16(code_page, text, measured_length(text, length), fallback,
                                   converted, &defaulted)) {
        return 0;
    }
    if (defaulted && page == CP_UTF8 && (flags & WC_ERR_INVALID_CHARS) != 0) {
        tsl::platform::fail(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    const int written = deliver(converted, out, out_length);
    if (written != 0 && used_default != nullptr) {
        *used_default = defaulted ? TRUE : FALSE;
    }
    return written;
}
