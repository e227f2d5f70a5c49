// Files and folders through Windows calls, on the host's file system (paths as in paths.h).
//
// Share modes are honoured between all openers, in this process and in others: an open that
// asks for access another opener does not share, or that refuses to share access another opener
// already has, fails with ERROR_SHARING_VIOLATION. They are kept with open-file-description locks
// on bytes far beyond any data, so they bind every program that opens through this layer and
// leave the data itself unlocked.
//
// Handles are those of handles.h. Failing calls set the last error; a path that does not resolve
// gives ERROR_FILE_NOT_FOUND when only its last part is missing and ERROR_PATH_NOT_FOUND when a
// folder on the way is missing or is no folder.
#pragma once

#include "tessaline/platform/windows_types.h"

#ifndef _WIN32
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD GENERIC_EXECUTE = 0x20000000u;
constexpr DWORD GENERIC_ALL = 0x10000000u;

constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;

constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;

constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;

struct OVERLAPPED;

// Returns INVALID_HANDLE_VALUE on failure. Supported: GENERIC_READ / GENERIC_WRITE (GENERIC_ALL
// is both, neither opens for neither), the five creation dispositions; flags and attributes other
// than those of the file's type are accepted and ignored; the template must be none.
// CREATE_ALWAYS overwrites with any access, TRUNCATE_EXISTING needs GENERIC_WRITE
// (ERROR_INVALID_PARAMETER otherwise). A failing call leaves the disk as it was: an existing file
// is overwritten only once the open has succeeded, and a file the call created is removed again.
HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share_mode, LPSECURITY_ATTRIBUTES security,
                   DWORD creation, DWORD flags_and_attributes, HANDLE template_file);
// Synchronous only: the overlapped argument must be none. Short transfers are retried until all
// bytes moved or an error occurred; *done counts what moved.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD length, LPDWORD done, OVERLAPPED* overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD length, LPDWORD done, OVERLAPPED* overlapped);
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distance_high, DWORD method);
DWORD GetFileSize(HANDLE file, LPDWORD size_high);
BOOL FlushFileBuffers(HANDLE file);
// Cuts the file off (or extends it with zeros) at the current position.
BOOL SetEndOfFile(HANDLE file);
BOOL CloseHandle(HANDLE handle);

BOOL DeleteFileA(LPCSTR path);
// Renames atomically (a reader sees the old file or the new one, never a mix). With
// MOVEFILE_WRITE_THROUGH it returns once the rename itself is on disk.
BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags);
DWORD GetFileAttributesA(LPCSTR path);
// Creates one folder level. A security descriptor with a DACL, when given, gives the folder the
// host mode that the security services map it to (security.h); without one the folder gets 0755
// less the umask.
BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security);
BOOL RemoveDirectoryA(LPCSTR path);
#endif  // _WIN32

namespace tsl::platform {

// The host descriptor behind a file handle, or -1.
int file_descriptor(HANDLE file);

}  // namespace tsl::platform
