// The shell folders of the emulated machine, answered by SHGetFolderPathA (the function that
// "shfolder.dll" exports; see modules.h). They are ordinary folders on drive C: inside the root,
// laid out as on Windows 2000 and XP, and exist once they were asked for:
//
//   CSIDL_COMMON_APPDATA     C:\Documents and Settings\All Users\Application Data
//   CSIDL_PERSONAL           C:\Documents and Settings\<user>\My Documents
//   CSIDL_COMMON_DOCUMENTS   C:\Documents and Settings\All Users\Documents
//
// <user> is the host user's name. Paths carry no trailing backslash. Other folders, a token, a
// missing buffer or unknown flags give E_INVALIDARG; a folder that cannot be made gives E_FAIL.
// Safe from any thread.
#pragma once

#include "tessaline/platform/windows_types.h"

#ifdef _WIN32
#include <shlobj.h>
#else
constexpr int CSIDL_PERSONAL = 0x0005;
constexpr int CSIDL_COMMON_APPDATA = 0x0023;
constexpr int CSIDL_COMMON_DOCUMENTS = 0x002E;
constexpr int CSIDL_FLAG_CREATE = 0x8000;

constexpr DWORD SHGFP_TYPE_CURRENT = 0;
constexpr DWORD SHGFP_TYPE_DEFAULT = 1;

constexpr HRESULT S_OK = 0;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

// path: a buffer of MAX_PATH bytes.
HRESULT SHGetFolderPathA(HWND window, int csidl, HANDLE token, DWORD flags, LPSTR path);
#endif  // _WIN32

#ifdef _WIN32
using PFNSHGETFOLDERPATHA = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPSTR);
#else
using PFNSHGETFOLDERPATHA = HRESULT (*)(HWND, int, HANDLE, DWORD, LPSTR);
#endif
