// CInterfaceCCServiceIPCServer: the connection of a client process to the control-centre service
// (server "IPCSERVER_CCSERVICE"), on which the service operations are built. A client constructs
// one, connects it, and calls its operations from any of its threads (rules of ipc_server.h). The
// operations call only SendCommandLocked, SendRequestLocked and SendRequestAndReceive, through
// the virtual table, so a derived class can redirect them.
#pragma once

#include "tessaline/export.h"
#include "tessaline/service/ipc_server.h"

class TSL_EXPORT CInterfaceCCServiceIPCServer : public CInterfaceIPCServer {
public:
    CInterfaceCCServiceIPCServer();
    CInterfaceCCServiceIPCServer(const CInterfaceCCServiceIPCServer& other);
    CInterfaceCCServiceIPCServer& operator=(const CInterfaceCCServiceIPCServer& other);
    // Leaves an open connection open: call Disconnect first.
    ~CInterfaceCCServiceIPCServer() override;

    void Disconnect() override;
    int IsConnected() override;

protected:
    // Connects to the service with the time-out and keeps the handle the IPC library returns,
    // whatever it is; no lock, and an open connection is not closed first. Result: IsConnected().
    virtual int Connect(DWORD timeout);
};
