/*
 * Answers what the tools ask about the Windows machine they run on, converts command-line text
 * between UTF-8 and the ANSI code page, and turns Ctrl+C into a flag the program can poll. The
 * TESSALINE_ROOT environment variable is shared state: set_machine_root writes it, and
 * machine_root and service_address read it afresh at each call, so a change shows only in later
 * calls. Arguments come in through utf8_arguments as UTF-8, and ansi_argument turns one into the
 * form that ANSI calls such as MoveFileExA take. InterruptFlag objects share one global pointer
 * and must be destroyed in reverse order of creation.
 */
#include <windows.h>
// After <windows.h>:
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tessaline/platform/modules.h"
#include "tools/common/machine.h"

namespace tsl::tools {

std::string machine_root() {
    const char* root = std::getenv("TESSALINE_ROOT");  // NOLINT(concurrency-mt-unsafe)
    // A variable set to nothing counts as unset. The fallback is a phrase for people to read, not
    // a path.
    return root != nullptr && *root != 0 ? std::string(root) : std::string("this machine");
}

platform::WindowsIdentity machine_identity() {
    platform::WindowsIdentity id;
    OSVERSIONINFOA info{};
    // GetVersionExA fails unless the size is filled in first; on failure the version fields of
    // `id` keep their defaults.
    info.dwOSVersionInfoSize = sizeof(info);
    if (GetVersionExA(&info) != 0) {
        id.platform_id = info.dwPlatformId;
        id.major = info.dwMajorVersion;
        id.minor = info.dwMinorVersion;
        id.build = info.dwBuildNumber;
        id.service_pack = info.szCSDVersion;
    }
    HMODULE shell_folders = LoadLibraryA(platform::system_module("shfolder.dll").c_str());
    id.shell_folder_module = shell_folders != nullptr;
    if (shell_folders != nullptr) {
        FreeLibrary(shell_folders);
    }
    id.ansi_code_page = GetACP();
    return id;
}

// An empty `root` removes the variable, so machine_root then gives its fallback.
void set_machine_root(const std::string& root) {
    // The C runtime is shared with the IPC library's DLL, which reads it at every call.
    _putenv_s("TESSALINE_ROOT", root.c_str());
}

std::string host_path(const std::string& windows_path) {
    std::string path = windows_path;
    // Stopping at three characters keeps the separator of a drive root: "C:\data\\" becomes
    // "C:\data", while "C:\" stays whole.
    while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) {
        path.pop_back();
    }
    return path;
}

bool machine_exists() {
    return true;
}

bool prepare_machine() {
    return true;
}

bool replace_file(const std::string& from, const std::string& to) {
    // std::rename does not replace a file on Windows.
    return MoveFileExA(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// The wide command line is read again because argv is in the ANSI code page and may have lost
// characters. If it cannot be split, argv is returned as it stands, without conversion.
std::vector<std::string> utf8_arguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return std::vector<std::string>(argv + 1, argv + argc);
    }
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        // The size counts the terminating NUL: "é" gives 3, and 2 bytes remain after the pop. A
        // failed conversion gets one byte, so the pop is valid and an empty argument keeps the
        // later ones in place.
        std::string arg(size > 0 ? static_cast<std::size_t>(size) : 1u, '\0');
        if (size > 0) {
            WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), size, nullptr, nullptr);
        }
        arg.pop_back();  // the terminating NUL
        args.push_back(std::move(arg));
    }
    LocalFree(wide);
    return args;
}

bool ansi_argument(const std::string& utf8, std::string& ansi) {
    ansi.clear();
    // A length of zero makes MultiByteToWideChar fail, which would look like malformed text.
    if (utf8.empty()) {
        return true;
    }
    const int length = static_cast<int>(utf8.size());
    const int units =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
    if (units <= 0) {
        return false;
    }
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, wide.data(), units);
    if (GetACP() == CP_UTF8) {
        ansi = utf8;  // which takes neither the flag nor the question below
        return true;
    }
    BOOL defaulted = FALSE;
    // Without best-fit mapping, a character the code page lacks sets `defaulted` instead of
    // becoming a lookalike, so the result cannot silently name another file.
    const int bytes = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), units, nullptr,
                                          0, nullptr, &defaulted);
    if (bytes <= 0 || defaulted != FALSE) {
        return false;
    }
    ansi.assign(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), units, ansi.data(), bytes,
                        nullptr, &defaulted);
    return defaulted == FALSE;
}

bool error_is_terminal() {
    return _isatty(_fileno(stderr)) != 0;
}

std::string registry_library_missing() {
    return std::string();  // the system's own registry
}

std::string service_address(const char* server_name) {
    const char* root = std::getenv("TESSALINE_ROOT");  // NOLINT(concurrency-mt-unsafe)
    return std::string("the pipe of ") + server_name +
           (root != nullptr && *root != 0 ? std::string(" for root ") + root : std::string());
}

namespace {

std::atomic<bool>* g_interrupted = nullptr;

// Windows calls this on a thread of its own, hence the atomic flag. FALSE passes the event on to
// the next handler, and finally to the default one, which ends the process.
BOOL WINAPI on_interrupt(DWORD event) {
    if (g_interrupted == nullptr || (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)) {
        return FALSE;
    }
    g_interrupted->store(true);
    return TRUE;
}

}  // namespace

// The flag of the InterruptFlag before this one, if any.
struct InterruptFlag::Saved {
    std::atomic<bool>* before;
};

// `flag` must outlive this object, since the handler stores through its address.
InterruptFlag::InterruptFlag(std::atomic<bool>& flag) : saved_(new Saved{g_interrupted}) {
    g_interrupted = &flag;
    SetConsoleCtrlHandler(on_interrupt, TRUE);
}

InterruptFlag::~InterruptFlag() {
    SetConsoleCtrlHandler(on_interrupt, FALSE);
    g_interrupted = saved_->before;
    delete saved_;
}

}  // namespace tsl::tools
