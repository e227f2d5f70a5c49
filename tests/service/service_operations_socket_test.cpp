// The service operations over the real IPC library and a real socket, against a small peer
// thread that keeps the settings it is sent and answers queries the way the service does.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "support/encoder.h"
#include "support/protocol_peer.h"
#include "support/record_bytes.h"
#include "support/temp_root.h"
#include "tessaline/records/quarantine_command.h"
#include "tessaline/records/scan_objects.h"
#include "tessaline/records/task_state.h"
#include "tessaline/service/cc_service_ipc_server.h"
#include "tessaline/service/task_descriptors.h"

namespace {

using tsl::test::RecordBytes;
using tsl::test::Request;
using Bytes = std::vector<std::uint8_t>;

// The data of the request's first entry `id`, or empty.
Bytes entry_of(const Request& r, DWORD id) {
    // PolicyFindEntry needs a mutable record, so the const request is copied. The returned bytes
    // are a second copy, made before the local record goes away.
    Bytes record = r.record;
    POLICY_ENTRY* e = PolicyFindEntry(reinterpret_cast<POLICY*>(record.data()), id);
    return e == nullptr ? Bytes()
                        : Bytes(PolicyEntryData(e), PolicyEntryData(e) + PolicyEntryLength(e));
}

// Loads a record from stored bytes.
template <typename Record>
bool load(Record& record, Bytes bytes) {
    // 28 bytes is the smallest possible record. Checking that first keeps Load from reading a
    // header that is not there when the entry was missing.
    return bytes.size() >= 28 && record.Load(reinterpret_cast<POLICY*>(bytes.data())) == 0;
}

class Peer {
public:
    static constexpr DWORD kLyingType = 999;  // asked for, it answers a record claiming too much

    // The handler runs on the peer's threads and reads requests from one connection until reading
    // fails. It uses the mutex, the log and the settings through this, so those members must be
    // constructed before peer_.
    Peer()
        : peer_("IPCSERVER_CCSERVICE", [this](void* c) {
              Request r;
              while (tsl::test::read_request(c, &r)) {
                  answer(c, r);
              }
          }) {}

    bool listening() const { return peer_.listening(); }

    // The requests seen, once `count` of them have come.
    std::vector<Request> seen(std::size_t count) {
        // Waits at most 2000 * 5 ms, about 10 seconds. When the time runs out it returns what has
        // arrived, so the caller must check the size itself.
        for (int i = 0; i < 2000; ++i) {
            {
                // The inner scope releases the lock before sleeping. Otherwise answer would be
                // blocked for most of the wait.
                std::lock_guard<std::mutex> lock(mutex_);
                if (seen_.size() >= count) {
                    return seen_;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

private:
    void answer(void* c, const Request& r) {
        std::lock_guard<std::mutex> lock(mutex_);
        // The request is logged before any reply goes out, so a client that has its reply can
        // count on the request being recorded.
        seen_.push_back(r);
        switch (r.code) {
            case 0xF0000110: {
                const Bytes settings = entry_of(r, 2001);
                if (settings.size() >= 4) {
                    // The first word of the settings record is its type and serves as the key.
                    // Sending the same type again replaces the earlier settings.
                    settings_[tsl::test::le32_at(settings, 0)] = settings;
                }
                break;
            }
            case 0xF0000111: {
                const DWORD type = tsl::test::le32_at(entry_of(r, 2001), 0);
                // An unknown type adds an empty entry to the map and is answered with an empty
                // record entry.
                Bytes stored = settings_[type];
                if (type == kLyingType) {
                    // The lookup above has just added an empty 999, and the map is ordered by key.
                    // So this finds real settings only if some with a lower type were sent before,
                    // and the write at offset 8 needs those bytes to exist.
                    stored = settings_.begin()->second;
                    RecordBytes::put(stored, 8, static_cast<std::uint32_t>(stored.size() + 1));
                }
                tsl::test::send_frame(c, RecordBytes(r.code).record(2001, stored).finish());
                break;
            }
            case 0xF0000106: {  // the full scan runs; every other task has stopped
                const Bytes name = entry_of(r, 1001);
                // Task names travel with their terminating zero, so the expected text needs it
                // too.
                const bool full_scan =
                    std::string(name.begin(), name.end()) == std::string("CCT_FullScan") + '\0';
                Private::CCTaskStateInfo_v1 state;
                state.State = full_scan ? 1 : 4;
                state.StateParam = 9;
                POLICY* p = nullptr;
                state.Store(&p);
                tsl::test::send_frame(
                    c, RecordBytes(r.code).record(1010, tsl::test::bytes_of(p)).finish());
                PolicyFree(p);
                break;
            }
            case 0xF0000112:
                tsl::test::send_frame(c, RecordBytes(r.code).dword(1001, 37).finish());
                break;
            case 0xF0000113:  // report ids: the length of the task name
                // The length includes the terminating zero: "CCT_FullScan" has 12 characters,
                // which gives the 13 expected by the test.
                tsl::test::send_frame(
                    c, RecordBytes(r.code)
                           .dword(1001, static_cast<std::uint32_t>(entry_of(r, 1001).size()))
                           .finish());
                break;
            // Requests that expect no answer end here. A reply to one of them would stay in the
            // stream and be taken for the answer to the next query.
            default:
                break;
        }
    }

    std::mutex mutex_;
    std::vector<Request> seen_;
    std::map<DWORD, Bytes> settings_;
    tsl::test::ProtocolPeer peer_;  // last: its threads stop before the members they use go
};

TEST(ServiceOperationsSocket, ASessionAgainstAPeerOverTheRealSocket) {
    tsl::test::TempRoot root;
    CInterfaceCCServiceIPCServer client;
    EXPECT_EQ(client.ReconnectToServicePart(100), 0);  // nothing listens yet
    EXPECT_EQ(client.IsConnected(), 0);

    Peer peer;
    ASSERT_TRUE(peer.listening());
    ASSERT_EQ(client.ReconnectToServicePart(1000), 1);

    Private::CCODSScanObjects_v1 list;
    list.m_strName = "chosen";
    list.Objects.emplace_back(1, u"C:\\data");
    list.Objects.emplace_back(4, u"\u00E9t\u00E9");
    EXPECT_EQ(client.SendUserSettingsToService(list, 1000), 1);
    Private::CCODSScanObjects_v1 fetched;
    EXPECT_EQ(client.GetUserSettingsFromService(fetched, 1000), 1);
    EXPECT_EQ(fetched.m_strName, "chosen");
    // The marshalled bytes cover the record's own fields but not the base part, which is why the
    // name is compared separately above.
    EXPECT_EQ(tsl::test::marshal(fetched), tsl::test::marshal(list));

    // A plain CBase with the special type triggers the reply whose nested size is one byte too
    // large. The fetch must fail and leave the object as it was.
    CBase liar;
    liar.m_dwRecordType = Peer::kLyingType;
    liar.m_strName = "kept";
    EXPECT_EQ(client.GetUserSettingsFromService(liar, 1000), 0);
    EXPECT_EQ(liar.m_strName, "kept");

    EXPECT_EQ(client.GetAVSLoadPercent(1000), 37);
    EXPECT_EQ(client.GetTaskReportID("CCT_FullScan", 1000), 13);
    // The peer reports state 1 for this task. The updater below gets state 4, and its parameter 9
    // comes back through the pointer.
    EXPECT_TRUE(client.IsTaskStarted("CCT_FullScan"));
    DWORD param = 0;
    EXPECT_EQ(client.GetTaskState("CCT_Updater", &param, 1000), 4u);
    EXPECT_EQ(param, 9u);

    CObjectsScanTask task(list);
    EXPECT_NE(client.ManageTask(task, CCTMC_Start, "by hand"), 0);
    EXPECT_TRUE(client.AddFilesToQuarantine({"C:\\infected.bin", "Z:\\tmp\\x"}, true, 1000));
    EXPECT_TRUE(client.DeleteReportManagerRecord(12, 1000));
    EXPECT_NE(client.SendQuitCommand(1000), 0);

    // Reconnecting sends one request of its own, 0xF0000203, and the 11 operations above send one
    // each. The last ones get no reply, so the client may be finished before the peer has read
    // them, hence the wait.
    const std::vector<Request> seen = peer.seen(12);
    ASSERT_EQ(seen.size(), 12u);
    EXPECT_EQ(seen[0].code, 0xF0000203u);

    // Index 8 follows from the order of the calls: reconnect, three settings requests, load
    // percentage, report id and two state queries take 0 to 7.
    const Request& manage = seen[8];
    ASSERT_EQ(manage.code, 0xF0000102u);
    Bytes name = entry_of(manage, 1002);
    EXPECT_EQ(std::string(name.begin(), name.end()), std::string(task.Name()) + '\0');
    Private::CCODSScanObjects_v1 carried;
    // Entry 1004 carries the task's settings as a complete nested record, so it can be loaded like
    // any stored record.
    ASSERT_TRUE(load(carried, entry_of(manage, 1004)));
    EXPECT_EQ(tsl::test::marshal(carried), tsl::test::marshal(list));

    const Request& quarantine = seen[9];
    ASSERT_EQ(quarantine.code, 0xF0000114u);
    Private::CQuarantineCommand_v1 command;
    ASSERT_TRUE(load(command, entry_of(quarantine, 1001)));
    EXPECT_EQ(command.Command, 1u);
    EXPECT_EQ(command.Paths, (std::vector<std::string>{"C:\\infected.bin", "Z:\\tmp\\x"}));
    EXPECT_TRUE(command.ItemIds.empty());
    // The true passed to AddFilesToQuarantine arrives as Option 1. Only paths were given, so the
    // id list stays empty.
    EXPECT_EQ(command.Option, 1);

    EXPECT_EQ(seen[10].code, 0xF0000115u);
    EXPECT_EQ(entry_of(seen[10], 1001), RecordBytes::le32(12));
    EXPECT_EQ(seen[11].code, 0xF0000205u);
    // Destroying the client does not close the connection, and peer is destroyed first because it
    // was declared later. Closing here ends the connection while the peer is still running.
    client.Disconnect();
}

}  // namespace
