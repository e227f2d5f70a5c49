// GUIDs, in Windows form: a new GUID from the system's random source (a random, version-4 GUID,
// as the system's generator makes them) and its standard text form.
//
// Text form (38 characters, then a NUL): braces around 32 upper-case hexadecimal digits in groups
// of 8-4-4-4-12 separated by hyphens, e.g. {6B29FC40-CA47-1067-B31D-00DD010662DA}. Data1, Data2
// and Data3 are written as numbers, Data4 as its eight bytes in order. Safe from any thread.
#pragma once

#include "tessaline/platform/windows_types.h"

#ifdef _WIN32
#include <objbase.h>
#else
struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};
using REFGUID = const GUID&;

constexpr HRESULT S_OK = 0;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

// A Windows error code as an HRESULT (facility 7); 0 stays 0.
constexpr HRESULT HRESULT_FROM_WIN32(DWORD error) {
    return error == 0 ? 0 : static_cast<HRESULT>((error & 0xFFFFu) | 0x80070000u);
}

// Fills *guid with 122 random bits from the system's random source, the version field 4 and the
// variant bits 10. S_OK; E_INVALIDARG without a place for it; the random source's failure as an
// HRESULT (then *guid is untouched).
HRESULT CoCreateGuid(GUID* guid);

// Writes the text form and its NUL into out, which holds max_chars wide characters. Result: 39
// (the characters written, NUL included), or 0 when out is none or too small (nothing written).
int StringFromGUID2(REFGUID guid, LPWSTR out, int max_chars);
#endif  // _WIN32
