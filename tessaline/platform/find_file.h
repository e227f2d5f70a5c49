// Folder searches: FindFirstFileA, FindNextFileA, FindClose.
//
// A search takes a Windows pattern, "folder\name-pattern" (a pattern without folder searches the
// working folder). In the name pattern '*' stands for any run of characters and '?' for one
// character; letters match without regard to case; a pattern ending in ".*" also matches names
// without any dot, so "*.*" is every entry, "." and ".." included. Characters are whole
// multibyte characters of the ANSI code page.
//
// The entries are read when the search starts and handed out in name order, "." and ".." first.
// Each comes with its attributes (FILE_ATTRIBUTE_DIRECTORY for folders, FILE_ATTRIBUTE_ARCHIVE
// for files, FILE_ATTRIBUTE_READONLY when this process may not write it,
// FILE_ATTRIBUTE_REPARSE_POINT for a symbolic link, with DIRECTORY when it leads to a folder),
// its times as FILETIMEs (creation: the host's birth time where the file system keeps one, else
// the last write), and its size (0 for folders). Host names that hold a backslash are left out:
// a Windows name cannot hold one, and a path built from such a name would name another file.
//
// Failures: ERROR_PATH_NOT_FOUND for a missing folder, ERROR_FILE_NOT_FOUND when nothing
// matches, ERROR_NO_MORE_FILES at the end of a search. Handles are those of handles.h; a search
// belongs to one thread at a time.
#pragma once

#include "tessaline/platform/windows_types.h"

#ifndef _WIN32
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;

struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAA = WIN32_FIND_DATAA*;
static_assert(sizeof(WIN32_FIND_DATAA) == 320);

// INVALID_HANDLE_VALUE on failure.
HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA found);
BOOL FindNextFileA(HANDLE search, LPWIN32_FIND_DATAA found);
BOOL FindClose(HANDLE search);
#endif  // _WIN32

namespace tsl::platform {

// True when the name matches the name pattern by the rules above.
bool match_name_pattern(const char* pattern, const char* name);

}  // namespace tsl::platform
