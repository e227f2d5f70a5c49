// The service connection and the record framing through the installed package.
#include <tessaline/tessaline.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "check.h"

namespace {

// The using-declaration makes Connect public, so that a check can call it directly with a timeout.
// The class adds no state or behaviour of its own.
class Connection : public CInterfaceCCServiceIPCServer {
public:
    using CInterfaceCCServiceIPCServer::Connect;
};

}  // namespace

TSL_CHECK_CASE(service_connection_without_a_service) {
    // Declared before the connections, so the root is restored and its folder removed only after
    // they are destroyed.
    const consumer::ScopedRoot root;
    TSL_EXPECT(!root.path().empty());
    Connection connection;
    TSL_EXPECT(connection.IsConnected() == 0);
    TSL_EXPECT(connection.Connect(100) == 0);  // nothing listens in a fresh root
    // Copying a client that never connected is allowed, and calls on the copy report failure.
    Connection copy(connection);
    TSL_EXPECT(copy.SendCommandLocked(0xF0000203, 100) == 0);
    POLICY* out = nullptr;
    // 0x80070057 is E_INVALIDARG; the output pointer stays null, so there is nothing to free.
    TSL_EXPECT(copy.ReceivePolicyStatus(&out, 100) == 0x80070057u && out == nullptr);
    connection.Disconnect();
}

TSL_CHECK_CASE(framing_without_a_connection) {
    // A null connection is an accepted argument: sending gives 0 and receiving gives a null
    // record.
    TSL_EXPECT(IPCSendCmd(nullptr, 0xF0000205, 10) == 0);
    TSL_EXPECT(IPCRecvPolicy(nullptr, 10) == nullptr);
    TSL_EXPECT(IPCSendPolicy(nullptr, PolicyClose(PolicyCreate(1, 0, 0)), 1, 10) == 0);
}

TSL_CHECK_CASE(service_operations_without_a_connection) {
    CInterfaceCCServiceIPCServer client;
    CBase settings;
    TSL_EXPECT(client.SendUserSettingsToService(settings, 10) == 0);
    TSL_EXPECT(client.GetUserSettingsFromService(settings, 10) == 0);
    Private::CCTaskStateInfo_v1 info;
    // The 7 here and the 3 below are markers: a failed call must leave the caller's variables
    // untouched.
    info.State = 7;
    TSL_EXPECT(client.GetTaskState("CCT_FullScan", info, 10) == 0 && info.State == 7);
    DWORD param = 3;
    TSL_EXPECT(client.GetTaskState("CCT_FullScan", &param, 10) == 0 && param == 3);
    TSL_EXPECT(!client.IsTaskStarted("CCT_FullScan"));
    TSL_EXPECT(client.GetAVSLoadPercent(10) == 0);
    // This one signals failure with -1, unlike its neighbours, which return 0 or false.
    TSL_EXPECT(client.GetTaskReportID("CCT_FullScan", 10) == -1);
    TSL_EXPECT(!client.DeleteAllReportManagerRecords(10));
    CUpdaterTask updater;
    TSL_EXPECT(client.ManageTask(updater, CCTMC_Start, nullptr) == 0);
    TSL_EXPECT(!client.AddFilesToQuarantine(std::vector<std::string>{"C:\\x"}, true, 10));
    TSL_EXPECT(!client.RestoreFromQuarantine(std::vector<int>{1}, {}, 10));
}

TSL_CHECK_CASE(task_descriptors_and_the_quarantine_command) {
    CRemovableObjectsScanTask removable;
    DWORD size = 0;
    // CreateParamBuffer sets size through its reference parameter and returns a record block,
    // which the caller releases with PolicyFree.
    void* buffer = removable.CreateParamBuffer(size);
    TSL_EXPECT(buffer != nullptr && size == 121);
    PolicyFree(static_cast<POLICY*>(buffer));
    Private::CCODSScanObjects_v1 list;
    CObjectsScanTask scan(list);
    // The 42 characters are the four of CCT_ and the 38 of a GUID in braces.
    TSL_EXPECT(std::strlen(scan.Name()) == 42 && std::strncmp(scan.Name(), "CCT_{", 5) == 0);

    Private::CQuarantineCommand_v1 command;
    command.Command = 6;
    TSL_EXPECT(command.Store(nullptr) == 114);
}
