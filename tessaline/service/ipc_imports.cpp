#include "tessaline/service/ipc_imports.h"

#include <atomic>

#ifdef _WIN32
#include "tessaline/platform/modules.h"
#endif

namespace tsl::service {
namespace {

#ifdef _WIN32
// On Windows the IPC library is tessaline_ipc.dll, loaded on first use and bound by the ordinals
// of its four operations (its gathered send by name, where it has one). Without the DLL, or with
// one that lacks an operation, every connect finds no server (0, last error ERROR_MOD_NOT_FOUND
// or ERROR_PROC_NOT_FOUND) and the other operations fail as on a handle that is not open.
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

constexpr IpcImports kMissing = {missing_connect, missing_close, missing_receive, missing_send,
                                 nullptr};

template <typename Function>
bool bind(HMODULE module, WORD ordinal, Function& out) {
    // An ordinal is passed in the low word of the name (MAKEINTRESOURCEA).
    // NOLINTNEXTLINE(performance-no-int-to-ptr): that is how the call takes an ordinal
    const auto name = reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(ordinal));
    out = platform::function_cast<Function>(GetProcAddress(module, name));
    return out != nullptr;
}

const IpcImports* load_library() {
    static IpcImports table{};
    HMODULE module = LoadLibraryA(kIpcLibrary);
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
    table.send_pieces = platform::function_cast<decltype(table.send_pieces)>(
        GetProcAddress(module, "IpcSendPieces"));
    return &table;  // the module stays loaded for the life of the process
}

const IpcImports* library() {
    static const IpcImports* const loaded = load_library();
    return loaded;
}

std::atomic<const IpcImports*> g_imports{nullptr};
#else
constexpr IpcImports kLibrary = {IpcConnect, IpcClose, IpcReceive, IpcSend, IpcSendPieces};

const IpcImports* library() {
    return &kLibrary;
}

std::atomic<const IpcImports*> g_imports{&kLibrary};
#endif

}  // namespace

const IpcImports& ipc_imports() {
    const IpcImports* table = g_imports.load(std::memory_order_acquire);
    if (table == nullptr) {
        // First use on Windows: bind the DLL, unless a test put a table of its own in force.
        const IpcImports* expected = nullptr;
        g_imports.compare_exchange_strong(expected, library(), std::memory_order_acq_rel);
        table = g_imports.load(std::memory_order_acquire);
    }
    return *table;
}

const IpcImports* set_ipc_imports(const IpcImports* table) {
    return g_imports.exchange(table != nullptr ? table : library(), std::memory_order_acq_rel);
}

}  // namespace tsl::service
