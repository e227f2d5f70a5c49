/*
 * Loads the IPC library on first use and hands out a table of its functions. The result is settled
 * once: either the table filled from the library's exports, or a constant table whose functions
 * report failure, so callers can call the four basic operations without testing them for null. The
 * reason for a failed load is kept in a global, which the substitute connect function puts back as
 * the last error.
 */
#include "tessaline/platform/ipc_library.h"

#include <windows.h>

#include "tessaline/platform/windows_types.h"

namespace tsl::platform {
namespace {

constexpr const char* kIpcLibrary = "tessaline_ipc.dll";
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

const IpcOperations* load() {
    static IpcOperations table{};
    HMODULE module = LoadLibraryA(kIpcLibrary);
    if (module == nullptr) {
        g_load_error = ERROR_MOD_NOT_FOUND;
        return &kMissing;
    }
    // One missing export rejects the whole library. The constant table is returned because
    // pointers already bound would dangle after FreeLibrary.
    if (!bind(module, kConnectOrdinal, table.connect) ||
        !bind(module, kCloseOrdinal, table.close) ||
        !bind(module, kReceiveOrdinal, table.receive) || !bind(module, kSendOrdinal, table.send)) {
        FreeLibrary(module);
        g_load_error = ERROR_PROC_NOT_FOUND;
        return &kMissing;
    }
    // This export is optional: when it is absent the pointer is null and the load still succeeds.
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
