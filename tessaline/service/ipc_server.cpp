/*
 * Turns request records into exchanges over one atomic connection handle. Commands and requests
 * both end in SendRequest, which checks the handle before the transport sends anything. The Locked
 * and AndReceive forms hold the critical section around those steps, so a reply is read before
 * another thread using them can send.
 */
#include "tessaline/service/ipc_server.h"

#include <cstdint>

#include "tessaline/platform/last_error.h"
#include "tessaline/service/ipc_imports.h"
#include "tessaline/service/ipc_transport.h"
#include "tessaline/service/service_protocol.h"

CIPCServerLock::CIPCServerLock() {
    InitializeCriticalSection(&m_csLock);
}

CIPCServerLock::CIPCServerLock(const CIPCServerLock& /*other*/) {
    InitializeCriticalSection(&m_csLock);
}

CIPCServerLock& CIPCServerLock::operator=(const CIPCServerLock& /*other*/) {
    // The target's critical section is already initialised and may be in use, so it is left alone.
    return *this;
}

CIPCServerLock::~CIPCServerLock() {
    DeleteCriticalSection(&m_csLock);
}

CInterfaceIPCServer::CInterfaceIPCServer() : m_hConnection(nullptr) {}

CInterfaceIPCServer::CInterfaceIPCServer(const CInterfaceIPCServer& other)
    : CIPCServerLock(other), m_hConnection(other.connection()) {}

CInterfaceIPCServer& CInterfaceIPCServer::operator=(const CInterfaceIPCServer& other) {
    CIPCServerLock::operator=(other);
    // Only the handle value is replaced; the one held before is not closed.
    set_connection(other.connection());
    return *this;
}

CInterfaceIPCServer::~CInterfaceIPCServer() = default;

int CInterfaceIPCServer::ConnectToServer(const char* server_name, DWORD timeout) {
    set_connection(tsl::service::ipc_imports().connect(server_name, timeout));
    return IsConnected();
}

void CInterfaceIPCServer::Disconnect() {
    Lock();
    // Tested under the lock, so of two threads disconnecting at once the second finds a null
    // handle and does not close it again.
    if (IsConnected() != 0) {
        tsl::service::ipc_imports().close(connection());
        set_connection(nullptr);
    }
    Unlock();
}

void CInterfaceIPCServer::Lock() {
    EnterCriticalSection(&m_csLock);
}

void CInterfaceIPCServer::Unlock() {
    LeaveCriticalSection(&m_csLock);
}

int CInterfaceIPCServer::SendCommand(DWORD code, DWORD timeout) {
    // The smart pointer keeps the record alive through the send and releases it afterwards,
    // whether or not the send worked.
    const tsl::PolicyPtr record(PolicyClose(PolicyCreate(code, 0, 0)));
    return record != nullptr ? SendRequest(record.get(), timeout) : 0;
}

int CInterfaceIPCServer::SendRequest(POLICY* record, DWORD timeout) {
    if (IsConnected() == 0 || record == nullptr) {
        return 0;
    }
    return tsl::service::send_request(connection(), record, timeout, tsl::service::kFrameTimeout);
}

int CInterfaceIPCServer::SendCommandLocked(DWORD code, DWORD timeout) {
    Lock();
    const int sent = SendCommand(code, timeout);
    Unlock();
    return sent;
}

int CInterfaceIPCServer::SendRequestLocked(POLICY* record, DWORD timeout) {
    Lock();
    const int sent = SendRequest(record, timeout);
    Unlock();
    return sent;
}

POLICY* CInterfaceIPCServer::SendCommandAndReceive(DWORD code, DWORD timeout) {
    Lock();
    POLICY* reply = SendCommand(code, timeout) != 0 ? ReceivePolicy(timeout) : nullptr;
    Unlock();
    return reply;
}

POLICY* CInterfaceIPCServer::SendRequestAndReceive(POLICY* record, DWORD timeout) {
    Lock();
    // A failed send skips the receive, which would otherwise wait for an answer to an incomplete
    // request. Time-outs apply per step: with 1000, the type word gets 1000 ms, the size word and
    // record 60000 ms each, then the reply's size word and body 1000 ms each.
    POLICY* reply = SendRequest(record, timeout) != 0 ? ReceivePolicy(timeout) : nullptr;
    Unlock();
    return reply;
}

int CInterfaceIPCServer::SendPolicy(POLICY* record, DWORD /*timeout*/) {
    if (IsConnected() == 0) {
        return 0;
    }
    return IPCSendPolicy(connection(), record, 0, tsl::service::kFrameTimeout);
}

POLICY* CInterfaceIPCServer::ReceivePolicy(DWORD timeout) {
    return IsConnected() != 0 ? IPCRecvPolicy(connection(), timeout) : nullptr;
}

DWORD CInterfaceIPCServer::ReceivePolicyStatus(POLICY** out, DWORD timeout) {
    if (out == nullptr || IsConnected() == 0) {
        return tsl::service::kStatusInvalidArgument;
    }
    *out = IPCRecvPolicy(connection(), timeout);
    // Read straight after the receive, before another call can overwrite it. A malformed reply can
    // leave a successful raw result with no record, so callers must check the record too.
    return GetLastError();
}

int CInterfaceIPCServer::IsConnected() {
    // Loaded once, so both comparisons see the same handle even if another thread replaces it.
    void* handle = connection();
    return handle != nullptr && handle != IpcRefusedHandle() ? 1 : 0;
}
