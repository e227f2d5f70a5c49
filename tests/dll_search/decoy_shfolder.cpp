// A decoy shfolder.dll: its SHGetFolderPathA answers every folder with a path of its own, so
// that a folder set that loaded it shows it.
#include <windows.h>

#include <cstring>

extern "C" __declspec(dllexport) HRESULT WINAPI
    SHGetFolderPathA(HWND, int, HANDLE, DWORD, LPSTR path) {
    std::strcpy(path,
                "C:\\decoy-shell-folder");  // NOLINT(clang-analyzer-security.insecureAPI.strcpy)
    return S_OK;
}
