// Replies from a peer of the service: the fuzz input is the byte stream the peer sends. Frames are
// received through the seam one after another, each record that is handed out is walked, until a
// frame is refused or the stream runs dry. Then the same stream answers the service operations,
// one reply each in turn, as their reply parsing meets it.
#include <cstdint>
#include <cstring>

#include "tessaline/core/policy.h"
#include "tessaline/records/scan_objects.h"
#include "tessaline/records/task_state.h"
#include "tessaline/records/user_settings.h"
#include "tessaline/service/cc_service_ipc_server.h"
#include "tessaline/service/ipc_imports.h"
#include "tessaline/service/ipc_transport.h"

namespace {

const std::uint8_t* g_data = nullptr;
std::size_t g_left = 0;

std::uint32_t receive(void*, void* buffer, std::uint32_t size, std::uint32_t) {
    if (size > g_left) {
        g_left = 0;
        return 0xFFFFFFFFu;
    }
    std::memcpy(buffer, g_data, size);
    g_data += size;
    g_left -= size;
    return size;
}
std::uint32_t send(void*, const void*, std::uint32_t size, std::uint32_t) {
    return size;
}
void* connect(const char*, std::uint32_t) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): handles are numbers
    return reinterpret_cast<void*>(std::uintptr_t{16});
}
std::uint32_t close(void*) {
    return 1;
}

const tsl::service::IpcImports kFake = {connect, close, receive, send, nullptr};

// Reads every entry of the record and of the records nested in them, as the operations do.
std::uint32_t walk(POLICY* record, int depth) {
    std::uint32_t sum = 0;
    for (POLICY_ENTRY* e = PolicyFindEntry(record, 0x3E9); e != nullptr;
         e = PolicyNextEntryWithId(record, e, 0x3E9)) {
        sum += PolicyEntryLength(e);
    }
    POLICY_ENTRY* e = PolicyFirstEntry(record);
    while (e != nullptr && tsl::policy::entry_inside(record, e) && PolicyEntryId(e) != 0) {
        const std::uint32_t length = PolicyEntryLength(e);
        const BYTE* data = PolicyEntryData(e);
        sum += length != 0 ? data[length - 1] : 0;
        if (POLICY* nested = tsl::policy::nested_record(e); nested != nullptr && depth < 4) {
            sum += walk(nested, depth + 1);
        }
        e = PolicyNextEntry(record, e);
    }
    return sum;
}

// One query after another until the stream runs dry; every receive takes at least one byte, so
// the loop ends.
std::uint32_t run_operations() {
    CInterfaceCCServiceIPCServer client;
    if (client.ReconnectToServicePart(0) == 0) {
        return 0;
    }
    std::uint32_t sum = 0;
    for (unsigned turn = 0; g_left > 0; ++turn) {
        switch (turn % 6) {
            case 0: {
                Private::CUserSettings_v1 settings;
                sum += static_cast<std::uint32_t>(client.GetUserSettingsFromService(settings, 0));
                break;
            }
            case 1: {
                Private::CCODSScanObjects_v1 objects;
                sum += static_cast<std::uint32_t>(client.GetUserSettingsFromService(objects, 0));
                sum += static_cast<std::uint32_t>(objects.Objects.size());
                break;
            }
            case 2: {
                Private::CCTaskStateInfo_v1 info;
                sum += static_cast<std::uint32_t>(client.GetTaskState("CCT_FullScan", info, 0));
                sum += static_cast<std::uint32_t>(info.Data.size());
                break;
            }
            case 3: {
                DWORD param = 0;
                sum += client.GetTaskState(nullptr, &param, 0) + param;
                break;
            }
            case 4:
                sum += static_cast<std::uint32_t>(client.GetAVSLoadPercent(0));
                break;
            default:
                sum += static_cast<std::uint32_t>(client.GetTaskReportID("CCT_Updater", 0));
                break;
        }
    }
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tsl::service::set_ipc_imports(&kFake);
    g_data = data;
    g_left = size;
    volatile std::uint32_t sink = 0;
    void* connection = connect(nullptr, 0);
    while (POLICY* record = IPCRecvPolicy(connection, 1000)) {
        sink = sink + walk(record, 0);
        PolicyFree(record);
    }
    g_data = data;
    g_left = size;
    sink = sink + run_operations();
    return 0;
}
