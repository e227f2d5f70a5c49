#include "tessaline/service/ipc_transport.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "tessaline/platform/byte_order.h"
#include "tessaline/platform/fault_seam.h"
#include "tessaline/platform/last_error.h"
#include "tessaline/service/ipc_imports.h"

namespace {

using tsl::service::ipc_moved;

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
                     DWORD timeout, DWORD* raw, tsl::service::FrameError* error) {
    using tsl::service::FrameError;
    DWORD capacity = std::min(size, kFirstBlock);
    auto* block = static_cast<BYTE*>(tsl::platform::heap_malloc(capacity));
    if (block == nullptr) {
        *error = FrameError::out_of_memory;
        return nullptr;
    }
    const auto start = std::chrono::steady_clock::now();
    DWORD received = 0;
    bool counts = true;
    while (received < size) {
        if (received == capacity) {
            capacity = size - capacity < capacity ? size : capacity * 2;
            auto* grown = static_cast<BYTE*>(tsl::platform::heap_realloc(block, capacity));
            if (grown == nullptr) {
                std::free(block);
                *error = FrameError::out_of_memory;
                return nullptr;
            }
            block = grown;
        }
        const DWORD chunk = capacity - received;
        *raw = ipc.receive(connection, block + received, chunk,
                           received == 0 ? timeout : time_left(timeout, start));
        if (!ipc_moved(*raw)) {
            std::free(block);
            *error = FrameError::receive_failed;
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
        result = tsl::service::send_frame(connection, record, timeout) ? 1 : 0;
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
    DWORD raw = 0;
    POLICY* record =
        tsl::service::receive_frame(connection, tsl::service::kLargestReplyFrame, timeout, &raw);
    SetLastError(raw);
    return record;
}

namespace tsl::service {

POLICY* receive_frame(void* connection, DWORD largest, DWORD timeout, DWORD* raw, FrameError* why) {
    DWORD last = 0;
    FrameError error = FrameError::none;
    POLICY* record = nullptr;
    const IpcImports& ipc = ipc_imports();
    BYTE word[4];
    last = ipc.receive(connection, word, sizeof(word), timeout);
    if (!ipc_moved(last)) {
        error = FrameError::receive_failed;
    } else if (const DWORD size = load_le32(word); size < POLICY_MIN_SIZE || size > largest) {
        error = FrameError::size_refused;
    } else {
        record = receive_body(ipc, connection, size, timeout, &last, &error);
        // Readers trust the size field: a record that says otherwise than its frame, or whose
        // entries do not chain to a terminator, is refused. Its body was read whole, so the
        // stream stays in step.
        if (record != nullptr && PolicyGetSize(record) != size) {
            PolicyFree(record);
            record = nullptr;
            error = FrameError::size_mismatch;
        } else if (record != nullptr && !tsl::policy::well_formed(record, size)) {
            PolicyFree(record);
            record = nullptr;
            error = FrameError::malformed;
        }
    }
    if (raw != nullptr) {
        *raw = last;
    }
    if (why != nullptr) {
        *why = error;
    }
    return record;
}

bool send_frame(void* connection, POLICY* record, DWORD timeout) {
    const IpcImports& ipc = ipc_imports();
    BYTE* const size_word = bytes(record) + POLICY_SIZE_OFFSET;
    if (ipc.send_pieces == nullptr) {
        return ipc_moved(ipc.send(connection, size_word, 4, timeout)) &&
               ipc_moved(ipc.send(connection, record, PolicyGetSize(record), timeout));
    }
    const IpcPiece pieces[2] = {{size_word, 4, timeout}, {record, PolicyGetSize(record), timeout}};
    std::uint32_t results[2] = {IPC_ERROR, IPC_ERROR};
    ipc.send_pieces(connection, pieces, 2, results);
    return ipc_moved(results[0]) && ipc_moved(results[1]);
}

int send_request(void* connection, POLICY* record, DWORD timeout, DWORD frame_timeout) {
    const IpcImports& ipc = ipc_imports();
    if (ipc.send_pieces == nullptr) {
        if (!ipc_moved(ipc.send(connection, record, 4, timeout))) {
            return 0;
        }
        return IPCSendPolicy(connection, record, 0, frame_timeout);
    }
    const IpcPiece pieces[3] = {{record, 4, timeout},
                                {bytes(record) + POLICY_SIZE_OFFSET, 4, frame_timeout},
                                {record, PolicyGetSize(record), frame_timeout}};
    std::uint32_t results[3] = {IPC_ERROR, IPC_ERROR, IPC_ERROR};
    ipc.send_pieces(connection, pieces, 3, results);
    if (!ipc_moved(results[0])) {
        return 0;
    }
    SetLastError(0);
    return ipc_moved(results[1]) && ipc_moved(results[2]) ? 1 : 0;
}

}  // namespace tsl::service
