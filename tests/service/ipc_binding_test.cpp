// The client's binding of the IPC library: on Windows ipc.dll, loaded on first use and
// bound by ordinal; without it the client fails cleanly, as if no service were there.
#include <gtest/gtest.h>

#include <filesystem>

#include "tessaline/platform/last_error.h"
#include "tessaline/service/ipc_imports.h"

#ifdef _WIN32
#include "tessaline/platform/modules.h"
#endif

namespace {

TEST(IpcBinding, NoServerAndNoHandleFailCleanly) {
    tsl::service::set_ipc_imports(nullptr);  // the IPC library itself
    const tsl::service::IpcImports& ipc = tsl::service::ipc_imports();
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(ipc.connect("tessaline-test-nobody-listens", 0), nullptr);
    EXPECT_EQ(ipc.close(nullptr), IPC_ERROR);
    char byte = 0;
    EXPECT_EQ(ipc.send(nullptr, &byte, 1, 0), IPC_ERROR);
    EXPECT_EQ(ipc.receive(nullptr, &byte, 1, 0), IPC_ERROR);

#ifdef _WIN32
    // Without the DLL beside the program (and nowhere else the loader looks), every connect says
    // why it found nobody.
    char program[MAX_PATH] = {};
    ASSERT_NE(GetModuleFileNameA(nullptr, program, MAX_PATH), 0u);
    const auto beside = std::filesystem::path(program).parent_path() / "ipc.dll";
    if (!std::filesystem::exists(beside) && GetModuleHandleA("ipc.dll") == nullptr) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(ipc.connect("IPCSERVER_CCSERVICE", 1000), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
        EXPECT_EQ(ipc.send_pieces, nullptr);
    }
#endif
}

}  // namespace
