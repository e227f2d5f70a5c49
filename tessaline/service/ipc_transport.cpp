#include "tessaline/service/ipc_transport.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "tessaline/core/byte_order.h"
#include "tessaline/platform/last_error.h"
#include "tessaline/service/ipc_imports.h"

namespace {

using tsl::service::ipc_moved;

constexpr DWORD kLargestAnnounced = 0x8FFFFFFFu;  // sizes from here on are refused
// The block a reply starts with; it doubles as the bytes really arrive, so a peer that announces
// a huge record and sends nothing costs this much, not what it announced.
constexpr DWORD kFirstBlock = 64 * 1024;

bool failed(DWORD result) {
    return result == IPC_ERROR || result == IPC_TIMEOUT;
}

BYTE* bytes(POLICY* record) {
    return reinterpret_cast<BYTE*>(record);
}

// The part of `timeout` left since `start`; IPC_INFINITE stays so.
DWORD time_left(DWORD timeout, std::chrono::steady_clock::time_point start) {
    if (timeout == IPC_INFINITE) {
        return IPC_INFINITE;
    }
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
    return spent >= timeout ? 0 : timeout - static_cast<DWORD>(spent);
}

// Receives `size` bytes into a block that grows with them. *raw receives the last receive's raw
// result; when the body took several receives that each returned its own byte count, it is the
// whole count instead, as one receive of the body would have returned.
POLICY* receive_body(const tsl::service::IpcImports& ipc, void* connection, DWORD size,
                     DWORD timeout, DWORD* raw) {
    DWORD capacity = std::min(size, kFirstBlock);
    auto* block = static_cast<BYTE*>(std::malloc(capacity));
    if (block == nullptr) {
        return nullptr;
    }
    const auto start = std::chrono::steady_clock::now();
    DWORD received = 0;
    bool counts = true;
    while (received < size) {
        if (received == capacity) {
            capacity = size - capacity < capacity ? size : capacity * 2;
            auto* grown = static_cast<BYTE*>(std::realloc(block, capacity));
            if (grown == nullptr) {
                std::free(block);
                return nullptr;
            }
            block = grown;
        }
        const DWORD chunk = capacity - received;
        *raw = ipc.receive(connection, block + received, chunk,
                           received == 0 ? timeout : time_left(timeout, start));
        if (!ipc_moved(*raw)) {
            std::free(block);
            return nullptr;
        }
        counts = counts && *raw == chunk;
        received += chunk;
    }
    if (counts) {
        *raw = size;
    }
    return reinterpret_cast<POLICY*>(block);
}

}  // namespace

int IPCSendCmd(void* connection, DWORD command, DWORD timeout) {
    if (connection == nullptr) {
        SetLastError(0);
        return 0;
    }
    BYTE packet[16] = {};
    tsl::store_le32(packet, command);
    const DWORD result =
        tsl::service::ipc_imports().send(connection, packet, sizeof(packet), timeout);
    SetLastError(result);
    return failed(result) ? 0 : 1;
}

int IPCSendPolicy(void* connection, POLICY* record, int release, DWORD timeout) {
    int result = 0;
    if (record != nullptr && connection != nullptr) {
        const tsl::service::IpcImports& ipc = tsl::service::ipc_imports();
        if (ipc_moved(ipc.send(connection, bytes(record) + 8, 4, timeout))) {
            result =
                ipc_moved(ipc.send(connection, record, PolicyGetSize(record), timeout)) ? 1 : 0;
        }
    }
    if (record != nullptr && release != 0) {
        PolicyFree(record);
    }
    SetLastError(0);
    return result;
}

POLICY* IPCRecvPolicy(void* connection, DWORD timeout) {
    if (connection == nullptr) {
        SetLastError(0);
        return nullptr;
    }
    const tsl::service::IpcImports& ipc = tsl::service::ipc_imports();
    BYTE word[4];
    DWORD raw = ipc.receive(connection, word, sizeof(word), timeout);
    POLICY* record = nullptr;
    if (ipc_moved(raw)) {
        const DWORD size = tsl::load_le32(word);
        if (size >= POLICY_MIN_SIZE && size < kLargestAnnounced) {
            record = receive_body(ipc, connection, size, timeout, &raw);
        }
        // Readers trust the size field: a record that says otherwise than its frame is refused.
        // Its body was read whole, so the stream stays in step.
        if (record != nullptr && PolicyGetSize(record) != size) {
            PolicyFree(record);
            record = nullptr;
        }
    }
    SetLastError(raw);
    return record;
}

namespace tsl::service {

int send_request(void* connection, POLICY* record, DWORD timeout, DWORD frame_timeout) {
    const IpcImports& ipc = ipc_imports();
    if (ipc.send_pieces == nullptr) {
        if (!ipc_moved(ipc.send(connection, record, 4, timeout))) {
            return 0;
        }
        return IPCSendPolicy(connection, record, 0, frame_timeout);
    }
    const IpcPiece pieces[3] = {{record, 4, timeout},
                                {bytes(record) + 8, 4, frame_timeout},
                                {record, PolicyGetSize(record), frame_timeout}};
    DWORD results[3] = {IPC_ERROR, IPC_ERROR, IPC_ERROR};
    ipc.send_pieces(connection, pieces, 3, results);
    if (!ipc_moved(results[0])) {
        return 0;
    }
    SetLastError(0);
    return ipc_moved(results[1]) && ipc_moved(results[2]) ? 1 : 0;
}

}  // namespace tsl::service
