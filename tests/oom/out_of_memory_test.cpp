// Out of memory: every allocation an operation makes, through the global operator new or the
// library's heap blocks, is failed in turn, for storing, marshalling and loading records, object
// files, the registry classes and a round trip with a service peer. Each round gives a failure
// result or the right answer, never an exception, and leaves nothing behind (the leak checker
// of the sanitizer build sees every block).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "support/fault_loop.h"
#include "support/protocol_peer.h"
#include "support/record_bytes.h"
#include "support/temp_root.h"
#include "tessaline/core/container.h"
#include "tessaline/core/policy.h"
#include "tessaline/env/registry_location.h"
#include "tessaline/records/task_state.h"
#include "tessaline/records/user_settings.h"
#include "tessaline/service/cc_service_ipc_server.h"
#include "tessaline/service/service_protocol.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using tsl::test::TempRoot;

// Loops over allocations stay within a few seconds on a small machine.
const tsl::test::LoopBounds kBounds{20000, std::chrono::milliseconds(8000)};

// The record an object stores, as bytes; empty when it stores none.
Bytes stored(CBase& object) {
    POLICY* record = nullptr;
    if (object.Store(&record) == 0 || record == nullptr) {
        return {};
    }
    const auto* begin = reinterpret_cast<const std::uint8_t*>(record);
    Bytes out(begin, begin + PolicyGetSize(record));
    PolicyFree(record);
    return out;
}

// Runs the operation and reports an exception that crossed the interface. The objects an
// operation works on are made before the round and reset after it, with no fault armed: a
// constructor that cannot get its memory can only throw.
template <typename Operation>
auto without_exceptions(Operation operation) {
    return [operation]() mutable {
        struct Outcome {
            decltype(operation()) result{};
            bool threw = false;
        } outcome;
        try {
            outcome.result = operation();
        } catch (...) {
            outcome.threw = true;
        }
        return outcome;
    };
}

// Settings with something in every kind of field: lists, wide and narrow strings, members.
Private::CUserSettings_v1 sample_settings() {
    Private::CUserSettings_v1 s;
    s.RTPSettings.Mode = 2;
    s.RTPSettings.ExcludeList = {u"C:\\Temp\\*.tmp", u"D:\\Images", std::u16string(300, u'x')};
    s.RTPSettings.ExtraString = "extra";
    s.m_strName = "all settings";
    return s;
}

}  // namespace

TEST(OutOfMemory, StoringAndLoadingRecords) {
    Private::CUserSettings_v1 source = sample_settings();
    const Bytes expected = stored(source);
    ASSERT_FALSE(expected.empty());

    // Store: no record, or the whole record.
    POLICY* record = nullptr;
    EXPECT_GE(tsl::test::for_each_allocation_fault(
                  without_exceptions([&] { return source.Store(&record); }),
                  [&](std::uint64_t n, bool struck, const auto& outcome) {
                      SCOPED_TRACE(n);
                      EXPECT_FALSE(outcome.threw);
                      EXPECT_TRUE(struck || (outcome.result != 0))
                          << "a round without a fault failed";
                      if (outcome.result != 0) {
                          ASSERT_NE(record, nullptr);
                          const auto* begin = reinterpret_cast<const std::uint8_t*>(record);
                          EXPECT_EQ(Bytes(begin, begin + PolicyGetSize(record)), expected);
                      } else {
                          EXPECT_EQ(record, nullptr);
                      }
                      PolicyFree(record);
                      record = nullptr;
                  },
                  kBounds),
              3u);

    // Load: 0 and the source's fields, or 1.
    std::optional<Private::CUserSettings_v1> target(std::in_place);
    auto* image = reinterpret_cast<POLICY*>(const_cast<std::uint8_t*>(expected.data()));
    EXPECT_GE(tsl::test::for_each_allocation_fault(
                  without_exceptions([&] { return target->Load(image); }),
                  [&](std::uint64_t n, bool struck, const auto& outcome) {
                      SCOPED_TRACE(n);
                      EXPECT_FALSE(outcome.threw);
                      EXPECT_TRUE(struck || (outcome.result == 0))
                          << "a round without a fault failed";
                      EXPECT_TRUE(outcome.result == 0 || outcome.result == 1);
                      if (outcome.result == 0) {
                          EXPECT_EQ(stored(*target), expected);
                      }
                      target.emplace();
                  },
                  kBounds),
              5u);
}

TEST(OutOfMemory, ObjectFilesAndCollections) {
    const TempRoot root;
    Private::CUserSettings_v1 source = sample_settings();
    const Bytes expected = stored(source);
    const char* const path = "C:\\oom\\settings.obj";
    std::filesystem::create_directories(root.path() + "/drive_c");
    std::optional<Private::CUserSettings_v1> loaded(std::in_place);
    EXPECT_GE(
        tsl::test::for_each_allocation_fault(
            without_exceptions([&] {
                const int stored_result = source.StoreToFile(path);
                return stored_result | (loaded->LoadFromFile(path) << 1);
            }),
            [&](std::uint64_t n, bool struck, const auto& outcome) {
                SCOPED_TRACE(n);
                EXPECT_FALSE(outcome.threw);
                EXPECT_TRUE(struck || (outcome.result == 0)) << "a round without a fault failed";
                if ((outcome.result & 2) == 0) {
                    EXPECT_EQ(stored(*loaded), expected);
                }
                std::filesystem::remove_all(root.path() + "/drive_c/oom");  // each round makes it
                loaded.emplace();
            },
            kBounds),
        10u);

    // A collection of named items, stored into a record and loaded back.
    CContainer items;
    items.m_strName = "items";
    for (int i = 0; i < 4; ++i) {
        items.AddAndInit(("item " + std::to_string(i)).c_str(), static_cast<DWORD>(i));
    }
    const Bytes collection = stored(items);
    std::optional<CContainer> copy(std::in_place);
    EXPECT_GE(tsl::test::for_each_allocation_fault(
                  without_exceptions([&] {
                      POLICY* record = nullptr;
                      int result = items.Store(&record) != 0 ? 0 : 1;
                      if (record != nullptr) {
                          result |= copy->Load(record) << 1;
                          PolicyFree(record);
                      }
                      return result;
                  }),
                  [&](std::uint64_t n, bool struck, const auto& outcome) {
                      SCOPED_TRACE(n);
                      EXPECT_FALSE(outcome.threw);
                      EXPECT_TRUE(struck || (outcome.result == 0))
                          << "a round without a fault failed";
                      if (outcome.result == 0) {
                          EXPECT_EQ(stored(*copy), collection);
                      }
                      copy.emplace();
                  },
                  kBounds),
              10u);
}

// An item that counts its destructions.
class CountedItem : public CBase {
public:
    explicit CountedItem(int* destroyed) : m_destroyed(destroyed) {}
    CountedItem(const CountedItem&) = delete;
    CountedItem& operator=(const CountedItem&) = delete;
    ~CountedItem() override { ++*m_destroyed; }

private:
    int* m_destroyed;
};

// Emptying a collection that holds one item at two indexes needs a little memory to find the
// second entry; without it the item is still destroyed exactly once.
TEST(OutOfMemory, CollectionHoldingAnItemTwiceIsEmptiedWithoutMemory) {
    int destroyed = 0;
    std::optional<CContainer> items;
    const auto fill = [&] {
        items.emplace();
        auto* twice = new CountedItem(&destroyed);
        items->Add(twice);
        items->AddAndInit("between", 0);
        items->Add(twice);
        destroyed = 0;
    };
    fill();
    EXPECT_GE(tsl::test::for_each_allocation_fault(
                  without_exceptions([&] {
                      items->RemoveAll();
                      return destroyed;
                  }),
                  [&](std::uint64_t n, bool, const auto& outcome) {
                      SCOPED_TRACE(n);
                      EXPECT_FALSE(outcome.threw);
                      EXPECT_EQ(outcome.result, 1);
                      EXPECT_EQ(items->GetSize(), 0);
                      fill();
                  },
                  kBounds),
              1u);
}

TEST(OutOfMemory, RegistryClasses) {
    const TempRoot root;
    CRegistryLocation location(HKEY_LOCAL_MACHINE, "Software\\OutOfMemory\\Values");
    ASSERT_EQ(location.SetString("before", "there"), 1);  // the database exists
    char buffer[64] = {};
    std::string text;
    CRegistryKey key;
    EXPECT_GE(
        tsl::test::for_each_allocation_fault(
            without_exceptions([&] {
                const int set = location.SetString("name", "a value of some length");
                const int queried = location.QueryValue("name", buffer, sizeof buffer);
                const bool read = location.ReadString("before", &text, 32);
                const int opened = key.Open(HKEY_LOCAL_MACHINE, "Software\\OutOfMemory", false);
                key.Close();
                return std::make_tuple(set, queried, read, opened);
            }),
            [&](std::uint64_t n, bool struck, const auto& outcome) {
                SCOPED_TRACE(n);
                EXPECT_FALSE(outcome.threw);
                EXPECT_TRUE(struck ||
                            (std::get<0>(outcome.result) == 1 && std::get<1>(outcome.result) == 1 &&
                             std::get<2>(outcome.result) && std::get<3>(outcome.result) == 1))
                    << "a round without a fault failed";
                const auto& [set, queried, read, opened] = outcome.result;
                if (queried == 1) {
                    EXPECT_EQ(set, 1);
                    EXPECT_STREQ(buffer, "a value of some length");
                }
                if (read) {
                    EXPECT_EQ(text, "there");
                }
                EXPECT_TRUE(opened == 0 || opened == 1);
                // Whatever failed, the registry answers afterwards; each round starts afresh.
                EXPECT_EQ(location.SetString("after", "x"), 1);
                location.DeleteValue("name");
                std::memset(buffer, 0, sizeof buffer);
                text.clear();
            },
            kBounds),
        30u);
}

namespace {

class Client : public CInterfaceCCServiceIPCServer {
public:
    using CInterfaceCCServiceIPCServer::Connect;
};

// The bytes a stored record of the object makes, for the peer's replies.
Bytes reply_record(std::uint32_t code, std::uint32_t entry, CBase& object) {
    return tsl::test::RecordBytes(code).record(entry, stored(object)).finish();
}

}  // namespace

// The client's operations against a peer on threads of its own (whose allocations never fail):
// a request sent, a settings query and a task-state query answered.
TEST(OutOfMemory, ServiceRoundTrip) {
    const TempRoot root;
    Private::CUserSettings_v1 settings = sample_settings();
    Private::CCTaskStateInfo_v1 state;
    state.State = 5;
    state.StateParam = 40;
    const Bytes settings_reply = reply_record(0xF0000111, 2001, settings);
    const Bytes state_reply = reply_record(0xF0000106, 1010, state);
    tsl::test::ProtocolPeer peer(tsl::service::kServiceServerName, [&](void* connection) {
        tsl::test::Request request;
        while (tsl::test::read_request(connection, &request, 2000)) {
            if (request.code == 0xF0000111) {
                tsl::test::send_frame(connection, settings_reply);
            } else if (request.code == 0xF0000106) {
                tsl::test::send_frame(connection, state_reply);
            }
        }
    });
    ASSERT_TRUE(peer.listening());
    const Bytes expected_settings = stored(settings);

    std::optional<Client> client(std::in_place);
    ASSERT_NE(client->Connect(2000), 0);
    std::optional<Private::CUserSettings_v1> answer(std::in_place);
    Private::CCTaskStateInfo_v1 info;
    EXPECT_GE(tsl::test::for_each_allocation_fault(
                  without_exceptions([&] {
                      const int sent = client->SendUserSettingsToService(settings, 2000);
                      const int got = client->GetUserSettingsFromService(*answer, 2000);
                      const int queried = client->GetTaskState("CCT_FullScan", info, 2000);
                      return std::make_tuple(sent, got, queried);
                  }),
                  [&](std::uint64_t n, bool struck, const auto& outcome) {
                      SCOPED_TRACE(n);
                      EXPECT_FALSE(outcome.threw);
                      EXPECT_TRUE(struck || (std::get<0>(outcome.result) != 0 &&
                                             std::get<1>(outcome.result) != 0 &&
                                             std::get<2>(outcome.result) != 0))
                          << "a round without a fault failed";
                      const auto& [sent, got, queried] = outcome.result;
                      if (got != 0) {
                          EXPECT_EQ(stored(*answer), expected_settings);
                      }
                      if (queried != 0) {
                          EXPECT_EQ(info.StateParam, 40u);
                      }
                      // Each round on a fresh connection: a failed request may leave the stream
                      // anywhere.
                      client->Disconnect();
                      client.emplace();
                      ASSERT_NE(client->Connect(2000), 0);
                      answer.emplace();
                      info.StateParam = 0;
                  },
                  kBounds),
              10u);
    client->Disconnect();
}
