// Conversions between the narrow text of a code page and UTF-16, as Windows offers them.
//
// Code pages: CP_ACP (the ANSI code page of the emulated identity), 65001 (UTF-8), 932
// (Shift-JIS, in its Windows form) and 936 (GBK). Every other page fails with
// ERROR_INVALID_PARAMETER. The conversions themselves go through iconv.
//
// Without MB_ERR_INVALID_CHARS a byte sequence that is not valid in the page becomes U+FFFD, one
// per offending byte; with it the call fails with ERROR_NO_UNICODE_TRANSLATION. A UTF-16 unit
// that the page cannot represent (or an unpaired surrogate) becomes the default character ('?',
// or the first byte of the caller's default character; U+FFFD's bytes in UTF-8) and sets
// *used_default when asked.
//
// MB_PRECOMPOSED and WC_COMPOSITECHECK are accepted and change nothing: text is taken in the form
// it has, which for the pages here is the precomposed one. MB_COMPOSITE, which asks for
// decomposed characters, is not offered: MultiByteToWideChar refuses it with ERROR_INVALID_FLAGS.
// Safe to call from any thread.
#pragma once

#include <string>

#include "tessaline/export.h"
#include "tessaline/platform/windows_types.h"

#ifndef _WIN32
// Flags of MultiByteToWideChar, with their Windows values.
constexpr DWORD MB_PRECOMPOSED = 0x1;
constexpr DWORD MB_COMPOSITE = 0x2;
constexpr DWORD MB_USEGLYPHCHARS = 0x4;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x8;

// Flags of WideCharToMultiByte, with their Windows values.
constexpr DWORD WC_DISCARDNS = 0x10;
constexpr DWORD WC_SEPCHARS = 0x20;
constexpr DWORD WC_DEFAULTCHAR = 0x40;
constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;
constexpr DWORD WC_COMPOSITECHECK = 0x200;
constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x400;

// Narrow text to UTF-16 (MultiByteToWideChar) and back (WideCharToMultiByte).
// A length of -1 means "up to and including the terminating NUL". An output size of 0 asks for
// the size needed (in WCHARs / bytes); an output too small fails with ERROR_INSUFFICIENT_BUFFER
// and nothing is promised about its contents. Results: the units written (or needed), 0 on
// failure with the last error set.
TSL_EXPORT int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR text, int length, LPWSTR out,
                                   int out_length);
TSL_EXPORT int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR text, int length, LPSTR out,
                                   int out_length, LPCSTR default_char, BOOL* used_default);
#endif  // _WIN32

namespace tsl::platform {

// The code page numbers that stand for UTF-16LE data (used by the registry store).
constexpr UINT kCodePageUtf16 = 1200;

// CP_ACP resolved; 0 for a page that is not supported.
UINT resolve_code_page(UINT code_page);

// Whole-buffer conversions with the replacement rules above. False (and the last error set) for
// an unsupported page, strict input that is not valid, or memory that cannot be had.
bool to_utf16(UINT code_page, const char* text, std::size_t length, bool strict, WideString& out);
bool from_utf16(UINT code_page, const WCHAR* text, std::size_t length, char default_char,
                std::string& out, bool* used_default);

// Text in a character set of the host (an iconv name, such as a locale's codeset) converted to
// the code page. False (and the last error set) when the text is not valid in its character set,
// the page cannot hold one of its characters, or either is not known.
bool from_host_charset(const char* charset, const char* text, std::size_t length, UINT code_page,
                       std::string& out);

}  // namespace tsl::platform
