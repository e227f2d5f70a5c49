#include "tessaline/platform/modules.h"

#include <unistd.h>

#include <array>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "tessaline/platform/identity.h"
#include "tessaline/platform/last_error.h"
#include "tessaline/platform/mbcs.h"
#include "tessaline/platform/paths.h"
#include "tessaline/platform/security.h"
#include "tessaline/platform/shell_folders.h"

namespace {

struct Export {
    const char* name;
    FARPROC address;
    DWORD min_nt_major;  // 0: on every system; else only on NT of this major version or later
};

struct Module {
    const char* name;  // lower case, with ".dll"
    bool resident;     // loaded from the start, never unloaded
    const Export* exports;
    std::size_t export_count;
    int loads;
};

const Export kAdvapiExports[] = {
    {"AddAccessAllowedAceEx", reinterpret_cast<FARPROC>(&AddAccessAllowedAceEx), 5},
};
const Export kShellFolderExports[] = {
    {"SHGetFolderPathA", reinterpret_cast<FARPROC>(&SHGetFolderPathA), 0},
};

// The handle of a module is the address of its table row: unique, stable and never null.
struct Table {
    std::mutex mutex;
    std::array<Module, 2> modules{{
        {"advapi32.dll", true, kAdvapiExports, std::size(kAdvapiExports), 1},
        {"shfolder.dll", false, kShellFolderExports, std::size(kShellFolderExports), 0},
    }};
};

Table& table() {
    static Table* instance = new Table;  // never destroyed: modules may be freed during exit
    return *instance;
}

bool present(const Module& module) {
    return std::strcmp(module.name, "shfolder.dll") != 0 ||
           tsl::platform::windows_identity().shell_folder_module;
}

char fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when `name` is the first `length` characters of the ASCII `known`, letters in any case.
bool names_match(LPCSTR name, const char* known, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        if (fold(name[i]) != known[i]) {
            return false;  // also at the end of a shorter name: its NUL matches no letter
        }
    }
    return name[length] == 0;
}

// The row for a module name ("shfolder.dll" or "shfolder"), or nullptr.
Module* find_by_name(Table& t, LPCSTR name) {
    if (name == nullptr) {
        return nullptr;
    }
    for (Module& module : t.modules) {
        const std::size_t length = std::strlen(module.name);
        if (names_match(name, module.name, length) || names_match(name, module.name, length - 4)) {
            return &module;
        }
    }
    return nullptr;
}

// The row behind a handle that is loaded now, or nullptr.
Module* find_loaded(Table& t, HMODULE handle) {
    for (Module& module : t.modules) {
        if (reinterpret_cast<HMODULE>(&module) == handle && module.loads > 0) {
            return &module;
        }
    }
    return nullptr;
}

HMODULE handle_of(Module& module) {
    return reinterpret_cast<HMODULE>(&module);
}

DWORD hand_out(const std::string& text, LPSTR out, DWORD size) {
    if (out == nullptr && size != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (text.size() < size) {
        std::memcpy(out, text.c_str(), text.size() + 1);
        SetLastError(ERROR_SUCCESS);
        return static_cast<DWORD>(text.size());
    }
    if (size > 0) {
        const std::size_t n = tsl::platform::mbs_fit(text.c_str(), text.size(), size - 1);
        std::memcpy(out, text.data(), n);
        out[n] = 0;
    }
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
}

}  // namespace

HMODULE LoadLibraryA(LPCSTR name) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    Module* module = find_by_name(t, name);
    if (module == nullptr || !present(*module)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    ++module->loads;
    return handle_of(*module);
}

HMODULE GetModuleHandleA(LPCSTR name) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    Module* module = find_by_name(t, name);
    if (module == nullptr || module->loads == 0) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return handle_of(*module);
}

FARPROC GetProcAddress(HMODULE handle, LPCSTR name) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    const Module* module = find_loaded(t, handle);
    if (module == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Names below 0x10000 are ordinals on Windows; the built-in modules export by name only.
    if (reinterpret_cast<std::uintptr_t>(name) < 0x10000) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    const tsl::platform::WindowsIdentity id = tsl::platform::windows_identity();
    for (std::size_t i = 0; i < module->export_count; ++i) {
        const Export& e = module->exports[i];
        const bool available = e.min_nt_major == 0 || (id.platform_id == VER_PLATFORM_WIN32_NT &&
                                                       id.major >= e.min_nt_major);
        if (available && std::strcmp(e.name, name) == 0) {
            return e.address;
        }
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

BOOL FreeLibrary(HMODULE handle) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    Module* module = find_loaded(t, handle);
    if (module == nullptr) {
        return tsl::platform::fail(ERROR_INVALID_HANDLE);
    }
    if (!module->resident) {
        --module->loads;
    }
    return TRUE;
}

DWORD GetModuleFileNameA(HMODULE handle, LPSTR path, DWORD size) try {
    std::string text;
    if (handle == nullptr) {
        std::string host(4096, '\0');
        const ssize_t n = ::readlink("/proc/self/exe", host.data(), host.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= host.size()) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return 0;
        }
        host.resize(static_cast<std::size_t>(n));
        text = tsl::platform::windows_path(host);
    } else {
        Table& t = table();
        std::lock_guard<std::mutex> lock(t.mutex);
        const Module* module = find_loaded(t, handle);
        if (module == nullptr) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        text = std::string("C:\\WINDOWS\\system32\\") + module->name;
    }
    return hand_out(text, path, size);
} catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
}

namespace tsl::platform {

std::string system_module(const char* name) {
    return name;  // the built-in modules are found by their names only
}

}  // namespace tsl::platform
