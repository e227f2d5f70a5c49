// The whole-buffer conversions of code_page.h through the system's own code pages.
#include <climits>
#include <new>

#include "tessaline/platform/code_page.h"
#include "tessaline/platform/last_error.h"

namespace tsl::platform {

// The system is asked twice: without a buffer it returns the number of units needed, then it fills
// a string of exactly that size. A length above INT_MAX is refused before out is touched, since
// the call takes an int; later failures leave out empty.
bool to_utf16(UINT code_page, const char* text, std::size_t length, bool strict, WideString& out) {
    if (length > INT_MAX) {
        fail(ERROR_INVALID_PARAMETER);
        return false;
    }
    out.clear();
    // The system call rejects a length of 0, so empty text has to succeed here, without text being
    // read.
    if (length == 0) {
        return true;
    }
    const DWORD flags = strict ? MB_ERR_INVALID_CHARS : 0;
    const int size = static_cast<int>(length);
    const int units = MultiByteToWideChar(code_page, flags, text, size, nullptr, 0);
    if (units <= 0) {
        return false;
    }
    try {
        out.resize(static_cast<std::size_t>(units));
    } catch (const std::bad_alloc&) {
        fail(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    if (MultiByteToWideChar(code_page, flags, text, size, out.data(), units) != units) {
        out.clear();
        return false;
    }
    return true;
}

bool from_utf16(UINT code_page, const WCHAR* text, std::size_t length, char default_char,
                std::string& out, bool* used_default) {
    // Set before the first return, so the flag reads false after a failure too.
    if (used_default != nullptr) {
        *used_default = false;
    }
    if (length > INT_MAX) {
        fail(ERROR_INVALID_PARAMETER);
        return false;
    }
    out.clear();
    if (length == 0) {
        return true;
    }
    // UTF-8 takes neither a default character nor its flag: what it cannot hold (a lone
    // surrogate) becomes U+FFFD.
    const bool utf8 = code_page == CP_UTF8;
    const char fallback[2] = {default_char, 0};
    const LPCSTR replacement = utf8 ? nullptr : fallback;
    BOOL defaulted = FALSE;
    // For UTF-8 both pointers must be null, or the call fails with an invalid parameter error.
    BOOL* defaulted_out = utf8 ? nullptr : &defaulted;
    const int size = static_cast<int>(length);
    const int bytes =
        WideCharToMultiByte(code_page, 0, text, size, nullptr, 0, replacement, defaulted_out);
    if (bytes <= 0) {
        return false;
    }
    try {
        out.resize(static_cast<std::size_t>(bytes));
    } catch (const std::bad_alloc&) {
        fail(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    // The arguments match those of the sizing call, so a different count means the conversion
    // failed and the partly written text is dropped.
    if (WideCharToMultiByte(code_page, 0, text, size, out.data(), bytes, replacement,
                            defaulted_out) != bytes) {
        out.clear();
        return false;
    }
    if (used_default != nullptr) {
        *used_default = defaulted != FALSE;
    }
    return true;
}

}  // namespace tsl::platform
