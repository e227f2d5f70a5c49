// Records on the IPC channel. A record frame is the record's size field (4 bytes, little-endian),
// then the whole record (size bytes); a command packet is 16 bytes: the command code and three
// zero words. These functions keep no state and take no lock: a request and its reply are several
// transfers, so callers that share a connection serialise their exchanges themselves (the
// service connection does it with its lock).
//
// Results of the IPC library: IPC_ERROR and IPC_TIMEOUT are failures, 0 means nothing moved,
// anything else is success. The thread's last-error value is a side channel: after IPCSendCmd and
// IPCRecvPolicy it holds the IPC library's raw result (read it at once with GetLastError), after
// IPCSendPolicy it is 0.
//
// A record returned by IPCRecvPolicy belongs to the caller, who releases it with PolicyFree.
#pragma once

#include "tessaline/core/policy.h"
#include "tessaline/export.h"
#include "tessaline/ipc.h"
#include "tessaline/platform/windows_types.h"

// Sends the command packet of `command` with one send. 1 unless the send failed (a send that
// moved nothing counts as sent); 0 without a connection (last error 0).
TSL_EXPORT int IPCSendCmd(void* connection, DWORD command, DWORD timeout);

// Sends the record's frame: its size word, then (when that went) the record. 1 when both went,
// else 0 (also without a record or a connection). With `release` nonzero the record is freed in
// every case. Last error 0.
TSL_EXPORT int IPCSendPolicy(void* connection, POLICY* record, int release, DWORD timeout);

// Receives one record frame. The announced size must be at least 28 and below 0x8FFFFFFF, the
// record's own size field must equal it and its entries must chain to a terminator inside it
// (policy.h: a well-formed record); otherwise, or when a receive fails, the result is none
// (a refused announced size is not followed by reading its body). The block grows as the bytes
// arrive, so a peer pays for every byte it makes this side allocate. The whole body is received
// within the time-out.
TSL_EXPORT POLICY* IPCRecvPolicy(void* connection, DWORD timeout);

namespace tsl::service {

// A result of the IPC library that moved bytes: neither 0 nor a failure value.
inline bool ipc_moved(DWORD result) {
    return result != 0 && result != IPC_ERROR && result != IPC_TIMEOUT;
}

// Receives one record frame: the size word, then that many bytes. The announced size must lie
// between 28 and `largest` (both included), the record's own size field must equal it and its
// entries must chain to a terminator inside it (policy.h: a well-formed record); otherwise, or when
// a receive fails, the result is none. A refused announced size is not followed by reading its
// body; a refused size field is, so the stream stays in step after it. The block grows as the bytes
// arrive (a peer pays for every byte it makes this side allocate), and the whole body comes within
// `timeout`. `raw`, when given, receives the raw result of the last receive (for a body taken in
// several receives that each returned its count, the whole count); `why`, when given, why there is
// no record. The record is the caller's (PolicyFree).
enum class FrameError {
    none,
    receive_failed,
    size_refused,
    size_mismatch,
    malformed,
    out_of_memory
};
POLICY* receive_frame(void* connection, DWORD largest, DWORD timeout, DWORD* raw = nullptr,
                      FrameError* why = nullptr);

// The largest announced size a client accepts in a reply frame.
constexpr DWORD kLargestReplyFrame = 0x8FFFFFFEu;

// Sends the record's frame: its size word, then (when that moved) the record, each with
// `timeout`. When the IPC library offers a gathered send, both go in one call; the bytes on the
// wire are the same. True when both moved. The record stays the caller's.
bool send_frame(void* connection, POLICY* record, DWORD timeout);

// A request as the service connection sends it: the record's type word with `timeout`, then its
// frame with `frame_timeout`. 0 when the type word did not go (the last error is then untouched),
// else IPCSendPolicy's result and last error. When the IPC library offers a gathered send, the
// three pieces go out in one call, each with its own time-out; the bytes on the wire are the same.
int send_request(void* connection, POLICY* record, DWORD timeout, DWORD frame_timeout);

}  // namespace tsl::service
