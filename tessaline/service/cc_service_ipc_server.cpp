/*
 * Ties the generic IPC connection to one fixed server name. Connecting goes through the import
 * table and stores the returned handle, while disconnecting and the connected test are passed on
 * to the base class.
 */
#include "tessaline/service/cc_service_ipc_server.h"

#include "tessaline/service/ipc_imports.h"
#include "tessaline/service/service_protocol.h"

CInterfaceCCServiceIPCServer::CInterfaceCCServiceIPCServer() = default;

CInterfaceCCServiceIPCServer::CInterfaceCCServiceIPCServer(
    const CInterfaceCCServiceIPCServer& other) = default;

CInterfaceCCServiceIPCServer& CInterfaceCCServiceIPCServer::operator=(
    const CInterfaceCCServiceIPCServer& other) = default;

CInterfaceCCServiceIPCServer::~CInterfaceCCServiceIPCServer() = default;

void CInterfaceCCServiceIPCServer::Disconnect() {
    CInterfaceIPCServer::Disconnect();
}

int CInterfaceCCServiceIPCServer::IsConnected() {
    return CInterfaceIPCServer::IsConnected();
}

int CInterfaceCCServiceIPCServer::Connect(DWORD timeout) {
    // A refused connect also stores a non-null handle, so success is read from IsConnected and not
    // from a null test.
    set_connection(tsl::service::ipc_imports().connect(tsl::service::kServiceServerName, timeout));
    return IsConnected();
}
