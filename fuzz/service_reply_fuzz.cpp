// Replies from a peer of the service: the fuzz input is the byte stream the peer sends. Frames are
// received through the seam one after another, each record that is handed out is walked, until a
// frame is refused or the stream runs dry.
#include <cstdint>
#include <cstring>

#include "tessaline/core/policy.h"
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
    return 0;
}
