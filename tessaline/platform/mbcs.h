// Multibyte text of the ANSI code page. Narrow strings of the library are in the ANSI code page
// of the emulated identity: UTF-8 by default, or a double-byte code page (932, 936). In a
// double-byte page a lead byte is followed by a trail byte that may have any value from 0x40 up,
// including the values of '\\' and '/'; these helpers step over whole characters, so a trail byte
// is never taken for the character searched for. In UTF-8 a character is its whole sequence (its
// continuation bytes are never ASCII); a byte that starts no well-formed sequence is a character
// of its own. A multibyte character is one character in every code page.
//
// Case-insensitive comparison folds the ASCII letters only; the bytes of double-byte characters
// compare as they are. All functions take NUL-terminated texts and never read past the NUL, also
// when a lead byte is the last byte before it.
#pragma once

#include <cstddef>

#include "tessaline/platform/windows_types.h"

#ifndef _WIN32
UINT GetACP();
BOOL IsDBCSLeadByte(BYTE c);
#endif  // _WIN32

namespace tsl::platform {

// Byte-wise comparison of whole characters: <0, 0 or >0, as strcmp.
int mbs_compare(const char* a, const char* b);
// As mbs_compare, ASCII letters folded to one case.
int mbs_compare_nocase(const char* a, const char* b);
// First / last occurrence of the single-byte character c that is not the trail byte of a
// double-byte character; nullptr when there is none.
const char* mbs_find_first(const char* text, char c);
const char* mbs_find_last(const char* text, char c);
// The start of the next character (never past the terminating NUL).
const char* mbs_next(const char* text);
// How much of text[0, length) fits in `room` bytes: all of it when length <= room, else the
// longest prefix that ends on a whole character (a double-byte character, or a UTF-8 sequence, is
// never cut in two). Only the bytes before the cut are read, so text that a formatting call has
// already cut can be mended by passing the length it wanted.
std::size_t mbs_fit(const char* text, std::size_t length, std::size_t room);

}  // namespace tsl::platform
