// The connection to an IPC server: CIPCServerLock (the lock) and CInterfaceIPCServer (the
// connection handle and the request primitives every service operation is built on).
//
// Wire form of one exchange: the command code (4 bytes, the request record's type word), then the
// record frame (size word, record); for a query, the reply is one record frame. A bare command is
// an empty 28-byte record whose type word is the code.
//
// The connection is open exactly when the handle is neither 0 nor IPC_REFUSED_HANDLE, the state a
// refused connect leaves, and it stays until the next connect. Every primitive fails (0 or
// none) at once without calling the IPC library when the connection is not open. No primitive
// raises or disconnects on failure.
//
// Threads: the lock is held for a whole exchange (request and reply) by the Locked and AndReceive
// primitives and by Disconnect, so threads that share one object never interleave frames. The
// other primitives take no lock: callers that use them hold Lock() around a whole exchange. The
// lock may be entered again by its owner. Connecting is not locked: connect before sharing.
//
// Ownership: records passed in stay the caller's; reply records belong to the caller (PolicyFree).
// The object owns its lock, not the connection: the destructor leaves it open, a client calls
// Disconnect. A copy shares the connection handle and has a lock of its own.
#pragma once

#include <atomic>

#include "tessaline/core/policy.h"
#include "tessaline/export.h"
#include "tessaline/platform/sync.h"
#include "tessaline/platform/windows_types.h"

// The connection's lock: a critical section its owner may enter again.
class TSL_EXPORT CIPCServerLock {
public:
    CIPCServerLock();
    // The lock's state is never copied: a copy, and an object assigned to, keep a lock of their
    // own.
    CIPCServerLock(const CIPCServerLock& other);
    CIPCServerLock& operator=(const CIPCServerLock& other);
    virtual ~CIPCServerLock();

protected:
    CRITICAL_SECTION m_csLock;  // the lock
};

// The connection handle and the request primitives (see the file comment of ipc_server.h).
class TSL_EXPORT CInterfaceIPCServer : public CIPCServerLock {
public:
    // Not connected (handle 0). A copy shares the connection handle and has a lock of its own.
    CInterfaceIPCServer();
    CInterfaceIPCServer(const CInterfaceIPCServer& other);
    CInterfaceIPCServer& operator=(const CInterfaceIPCServer& other);
    ~CInterfaceIPCServer() override;

    // Connects to the named server and keeps whatever handle the IPC library returns (an open
    // connection is not closed first). Result: IsConnected().
    virtual int ConnectToServer(const char* server_name, DWORD timeout);
    // Under the lock: closes an open connection and sets the handle to 0.
    virtual void Disconnect();
    // Enters and leaves the connection's lock, for a caller that builds an exchange from the
    // primitives that take none.
    virtual void Lock();
    virtual void Unlock();

    // The empty request record of `code`, sent with SendRequest. 1 when it went.
    virtual int SendCommand(DWORD code, DWORD timeout);
    // The record's type word with `timeout`, then its frame with 60000 ms. 1 when all went.
    virtual int SendRequest(POLICY* record, DWORD timeout);
    // SendCommand and SendRequest under the lock.
    virtual int SendCommandLocked(DWORD code, DWORD timeout);
    virtual int SendRequestLocked(POLICY* record, DWORD timeout);
    // Under the lock: the request, then (when it went) one reply with the same time-out.
    virtual POLICY* SendCommandAndReceive(DWORD code, DWORD timeout);
    virtual POLICY* SendRequestAndReceive(POLICY* record, DWORD timeout);
    // The record's frame alone, with 60000 ms; `timeout` is not used.
    virtual int SendPolicy(POLICY* record, DWORD timeout);
    // One reply frame (IPCRecvPolicy).
    virtual POLICY* ReceivePolicy(DWORD timeout);
    // One reply frame stored through `out` (none when refused); the result is the IPC library's
    // raw result of the last receive. 0x80070057 (out untouched) without `out` or a connection.
    virtual DWORD ReceivePolicyStatus(POLICY** out, DWORD timeout);
    // 1 when the handle is neither 0 nor IPC_REFUSED_HANDLE (an open connection), else 0. It does
    // not notice a peer that went away.
    virtual int IsConnected();

protected:
    // The connection handle, and setting it.
    void* connection() const { return m_hConnection.load(std::memory_order_relaxed); }
    void set_connection(void* handle) { m_hConnection.store(handle, std::memory_order_relaxed); }

    // Atomic so that IsConnected may be asked on one thread while another connects.
    std::atomic<void*> m_hConnection;
};
