// The service connection and the record framing through the installed package.
#include <tessaline/tessaline.h>

#include <cstdlib>
#include <string>

#include "check.h"

namespace {

class Connection : public CInterfaceCCServiceIPCServer {
public:
    using CInterfaceCCServiceIPCServer::Connect;
};

}  // namespace

TSL_CHECK_CASE(service_connection_without_a_service) {
    std::string root = "/tmp/tsl-consumer-XXXXXX";
    TSL_EXPECT(::mkdtemp(root.data()) != nullptr);
    ::setenv("TESSALINE_ROOT", root.c_str(), 1);
    Connection connection;
    TSL_EXPECT(connection.IsConnected() == 0);
    TSL_EXPECT(connection.Connect(100) == 0);  // nothing listens in a fresh root
    Connection copy(connection);
    TSL_EXPECT(copy.SendCommandLocked(0xF0000203, 100) == 0);
    POLICY* out = nullptr;
    TSL_EXPECT(copy.ReceivePolicyStatus(&out, 100) == 0x80070057u && out == nullptr);
    connection.Disconnect();
    ::unsetenv("TESSALINE_ROOT");
}

TSL_CHECK_CASE(framing_without_a_connection) {
    TSL_EXPECT(IPCSendCmd(nullptr, 0xF0000205, 10) == 0);
    TSL_EXPECT(IPCRecvPolicy(nullptr, 10) == nullptr);
    TSL_EXPECT(IPCSendPolicy(nullptr, PolicyClose(PolicyCreate(1, 0, 0)), 1, 10) == 0);
}
