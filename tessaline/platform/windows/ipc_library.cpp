#include "tessaline/platform/ipc_library.h"

#include <windows.h>

#include <string>

#include "tessaline/platform/windows_types.h"

namespace tsl::platform {
namespace {

constexpr const char* kIpcLibrary = "ipc.dll";
constexpr WORD kConnectOrdinal = 7;
constexpr WORD kCloseOrdinal = 8;
constexpr WORD kReceiveOrdinal = 9;
constexpr WORD kSendOrdinal = 10;

DWORD g_load_error = ERROR_SUCCESS;

void* missing_connect(const char*, std::uint32_t) {
    SetLastError(g_load_error);
    return nullptr;
}
std::uint32_t missing_close(void*) {
    return IPC_ERROR;
}
std::uint32_t missing_receive(void*, void*, std::uint32_t, std::uint32_t) {
    return IPC_ERROR;
}
std::uint32_t missing_send(void*, const void*, std::uint32_t, std::uint32_t) {
    return IPC_ERROR;
}

constexpr IpcOperations kMissing = {missing_connect, missing_close, missing_receive, missing_send,
                                    nullptr};

template <typename Function>
bool bind(HMODULE module, WORD ordinal, Function& out) {
    // An ordinal is passed in the low word of the name (MAKEINTRESOURCEA).
    // NOLINTNEXTLINE(performance-no-int-to-ptr): that is how the call takes an ordinal
    const auto name = reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(ordinal));
    out = function_cast<Function>(GetProcAddress(module, name));
    return out != nullptr;
}

// The IPC library's full path: beside the module this code is part of (tessaline.dll, or the
// program that links the library statically), never a file of that name found in the current
// folder or on PATH. Empty when that module's path cannot be told.
std::string beside_this_module() {
    HMODULE self = nullptr;
    // The address of a function of this module names it.
    if (GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCSTR>(&ipc_library), &self) == 0) {
        return std::string();
    }
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(self, path, sizeof path);
    if (n == 0 || n >= sizeof path) {
        return std::string();
    }
    const std::string own(path, n);
    const std::size_t slash = own.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : own.substr(0, slash + 1) + kIpcLibrary;
}

const IpcOperations* load() {
    static IpcOperations table{};
    const std::string path = beside_this_module();
    // Its own dependencies are looked for in its folder first, too.
    HMODULE module = path.empty()
                         ? nullptr
                         : LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        g_load_error = ERROR_MOD_NOT_FOUND;
        return &kMissing;
    }
    if (!bind(module, kConnectOrdinal, table.connect) ||
        !bind(module, kCloseOrdinal, table.close) ||
        !bind(module, kReceiveOrdinal, table.receive) || !bind(module, kSendOrdinal, table.send)) {
        FreeLibrary(module);
        g_load_error = ERROR_PROC_NOT_FOUND;
        return &kMissing;
    }
    table.send_pieces =
        function_cast<decltype(table.send_pieces)>(GetProcAddress(module, "IpcSendPieces"));
    return &table;  // the module stays loaded for the life of the process
}

}  // namespace

const IpcOperations& ipc_library() {
    // Initialised once even when threads race here; a failed load is remembered too and not tried
    // again.
    static const IpcOperations* const loaded = load();
    return *loaded;
}

}  // namespace tsl::platform
