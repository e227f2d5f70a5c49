// The service's settings and quarantine on a failing disk: every write, flush, rename and folder
// flush that goes through the library's file calls is failed in turn, once or for good (a disk
// that stays full). After each round the store, and a store started afresh on the same folders
// (a restart), hold the old state or the new one whole, a failure is said and logged, and no
// temporary file is left.
//
// The tests named  ask for what the stores do not do yet: a record that becomes visible
// only once it is on disk, an aggregate stored whole or not at all, a quarantined file that is
// recorded before it is moved. They are to be enabled with the stores that do it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/fault_loop.h"
#include "support/temp_root.h"
#include "tessaline/records/settings_rtp.h"
#include "tessaline/records/user_settings.h"
#include "tessaline/service/service_replies.h"
#include "tools/ccservice/quarantine_store.h"
#include "tools/ccservice/settings_store.h"

namespace {

namespace fs = std::filesystem;
using tsl::ccservice::PutResult;
using tsl::ccservice::QuarantineStore;
using tsl::ccservice::SettingsStore;
using tsl::test::faults::Fault;

using Record = tsl::PolicyPtr;

Record stored(CBase& object) {
    POLICY* out = nullptr;
    object.Store(&out);
    return Record(out);
}

// The record the store answers for the type, as bytes.
std::vector<std::uint8_t> answer(SettingsStore& store, DWORD type) {
    const Record r(store.get(type));
    if (r == nullptr) {
        return {};
    }
    const auto* begin = reinterpret_cast<const std::uint8_t*>(r.get());
    return {begin, begin + PolicyGetSize(r.get())};
}

std::vector<std::string> leftovers(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".tmp") {
            found.push_back(entry.path().filename());
        }
    }
    return found;
}

struct Plan {
    Fault fault;
    bool persists;
};
const Plan kPlans[] = {{Fault::io_error, false},
                       {Fault::no_space, false},
                       {Fault::short_write, true},
                       {Fault::no_space, true}};

class SettingsFaults : public ::testing::Test {
protected:
    SettingsFaults() { fs::create_directories(folder_); }

    Private::CUserSettingsRTP_v1 rtp(DWORD mode) {
        Private::CUserSettingsRTP_v1 r;
        r.Mode = mode;
        r.ExcludeList = {std::u16string(2000, u'e')};  // a file of several pieces
        return r;
    }
    PutResult put(SettingsStore& store, CBase& record) {
        const Record r = stored(record);
        return store.put(r.get());
    }
    // What a restarted service answers.
    std::vector<std::uint8_t> after_restart(DWORD type) {
        tsl::ccservice::MemoryLog log;
        SettingsStore again(folder_, log);
        again.load();
        return answer(again, type);
    }

    tsl::test::TempRoot root_;
    std::string folder_ = root_.path() + "/policy";
    tsl::ccservice::MemoryLog log_;
};

TEST_F(SettingsFaults, AFailedStoreLeavesTheOldFileOrTheNewOneWhole) {
    const DWORD type = Private::CUserSettingsRTP_v1::kTag;
    for (const Plan& plan : kPlans) {
        SCOPED_TRACE(::testing::Message() << "fault " << static_cast<int>(plan.fault)
                                          << (plan.persists ? " for good" : " once"));
        SettingsStore store(folder_, log_);
        store.load();
        Private::CUserSettingsRTP_v1 old_record = rtp(1);
        Private::CUserSettingsRTP_v1 new_record = rtp(2);
        ASSERT_EQ(put(store, old_record), PutResult::stored);
        const auto old_bytes = answer(store, type);
        ASSERT_EQ(put(store, new_record), PutResult::stored);
        const auto new_bytes = answer(store, type);
        ASSERT_EQ(put(store, old_record), PutResult::stored);

        const std::uint64_t rounds = tsl::test::for_each_file_fault(
            {.fault = plan.fault, .persists = plan.persists},
            [&] { return put(store, new_record); },
            [&](std::uint64_t n, bool struck, PutResult result) {
                SCOPED_TRACE(n);
                const auto restarted = after_restart(type);
                if (result == PutResult::stored) {
                    EXPECT_FALSE(struck && plan.persists);
                    EXPECT_EQ(restarted, new_bytes);
                } else {
                    EXPECT_TRUE(struck);
                    EXPECT_EQ(result, PutResult::not_saved);
                    EXPECT_TRUE(restarted == old_bytes || restarted == new_bytes);
                }
                EXPECT_EQ(leftovers(folder_), std::vector<std::string>{});
                ASSERT_EQ(put(store, old_record), PutResult::stored);
            });
        EXPECT_GE(rounds, 5u);
    }
}

TEST_F(SettingsFaults, AFailedStoreKeepsAnsweringTheOldRecord) {
    const DWORD type = Private::CUserSettingsRTP_v1::kTag;
    SettingsStore store(folder_, log_);
    store.load();
    Private::CUserSettingsRTP_v1 old_record = rtp(1);
    Private::CUserSettingsRTP_v1 new_record = rtp(2);
    ASSERT_EQ(put(store, old_record), PutResult::stored);
    const auto old_bytes = answer(store, type);
    for (const Plan& plan : kPlans) {
        SCOPED_TRACE(::testing::Message() << "fault " << static_cast<int>(plan.fault)
                                          << (plan.persists ? " for good" : " once"));
        std::size_t logged = 0;
        tsl::test::for_each_file_fault(
            {.fault = plan.fault, .persists = plan.persists},
            [&] {
                logged = log_.lines().size();
                return put(store, new_record);
            },
            [&](std::uint64_t n, bool, PutResult result) {
                SCOPED_TRACE(n);
                if (result != PutResult::stored) {
                    EXPECT_EQ(answer(store, type), old_bytes);
                    EXPECT_GT(log_.lines().size(), logged) << "the failure was not logged";
                }
                ASSERT_EQ(put(store, old_record), PutResult::stored);
            });
    }
}

// The aggregate's eight members after a failing store: all old or all new, now and after a
// restart.
TEST_F(SettingsFaults, TheAggregateIsStoredWholeOrNotAtAll) {
    const DWORD aggregate = Private::CUserSettings_v1::kTag;
    Private::CUserSettings_v1 old_all;
    Private::CUserSettings_v1 new_all;
    new_all.RTPSettings.Mode = 2;
    new_all.GUISettings.m_strName = "changed";
    new_all.QuarantineSettings.m_strName = "changed too";
    SettingsStore store(folder_, log_);
    store.load();
    ASSERT_EQ(put(store, old_all), PutResult::stored);
    const auto old_bytes = answer(store, aggregate);
    ASSERT_EQ(put(store, new_all), PutResult::stored);
    const auto new_bytes = answer(store, aggregate);
    ASSERT_EQ(put(store, old_all), PutResult::stored);
    for (const Plan& plan : kPlans) {
        SCOPED_TRACE(::testing::Message() << "fault " << static_cast<int>(plan.fault)
                                          << (plan.persists ? " for good" : " once"));
        tsl::test::for_each_file_fault(
            {.fault = plan.fault, .persists = plan.persists}, [&] { return put(store, new_all); },
            [&](std::uint64_t n, bool, PutResult result) {
                SCOPED_TRACE(n);
                const auto now = answer(store, aggregate);
                const auto restarted = after_restart(aggregate);
                EXPECT_EQ(now, result == PutResult::stored ? new_bytes : old_bytes);
                EXPECT_TRUE(restarted == old_bytes || restarted == new_bytes);
                EXPECT_EQ(leftovers(folder_), std::vector<std::string>{});
                ASSERT_EQ(put(store, old_all), PutResult::stored);
            });
    }
}

class QuarantineFaults : public ::testing::Test {
protected:
    QuarantineFaults() {
        fs::create_directories(files_);
        fs::create_directories(folder_);
    }
    std::string make_file(const std::string& name) {
        std::string path = files_ + "/" + name;
        std::ofstream(path) << std::string(5000, 'q');
        return path;
    }
    tsl::ccservice::QuarantineResult add(QuarantineStore& store, const std::string& path) {
        tsl::ccservice::QuarantineRequest r;
        r.command = tsl::service::quarantine_op::kAddFiles;
        r.paths = {path};
        return store.run(r);
    }
    // Restarts the store (the folder is locked while one is open) and tells whether its index
    // records the path and the item file is there.
    bool restarted_holds(std::unique_ptr<QuarantineStore>& store, const std::string& path,
                         std::size_t* items) {
        store.reset();
        store = std::make_unique<QuarantineStore>(folder_, root_.path(), log_);
        store->load();
        *items = store->index().items.size();
        for (const auto& item : store->index().items) {
            if (item.host_path == path) {
                return fs::exists(folder_ + "/" + tsl::tools::item_file_name(item.id));
            }
        }
        return false;
    }

    tsl::test::TempRoot root_;
    std::string files_ = root_.path() + "/files";
    std::string folder_ = root_.path() + "/quarantine";
    tsl::ccservice::MemoryLog log_;
};

// Each round quarantines one more file: the file is either where it was and in no index, or in
// the quarantine and in the index, now and after a restart; a later add never collides.
TEST_F(QuarantineFaults, AFailedAddLeavesNoOrphan) {
    auto store = std::make_unique<QuarantineStore>(folder_, root_.path(), log_);
    store->load();
    int counter = 0;
    for (const Plan& plan : kPlans) {
        SCOPED_TRACE(::testing::Message() << "fault " << static_cast<int>(plan.fault)
                                          << (plan.persists ? " for good" : " once"));
        std::string path;
        tsl::test::for_each_file_fault(
            {.fault = plan.fault, .persists = plan.persists},
            [&] {
                path = make_file("file" + std::to_string(++counter));
                return add(*store, path).done;
            },
            [&](std::uint64_t n, bool, std::size_t done) {
                SCOPED_TRACE(n);
                std::size_t items = 0;
                const bool held = restarted_holds(store, path, &items);
                const bool still_there = fs::exists(path);
                EXPECT_NE(held, still_there);
                if (done == 1) {
                    EXPECT_TRUE(held);
                }
                // The quarantine folder holds the index and, per item, its file and its
                // record, nothing else.
                std::size_t files = 0;
                std::size_t records = 0;
                std::size_t others = 0;
                for (const auto& entry : fs::directory_iterator(folder_)) {
                    DWORD id = 0;
                    switch (
                        tsl::tools::parse_quarantine_name(entry.path().filename().c_str(), id)) {
                        case tsl::tools::QuarantineName::item_file:
                            ++files;
                            break;
                        case tsl::tools::QuarantineName::item_record:
                            ++records;
                            break;
                        case tsl::tools::QuarantineName::other:
                            others += entry.path() != store->index_file() ? 1u : 0u;
                            break;
                    }
                }
                EXPECT_EQ(files, items);
                EXPECT_EQ(records, items);
                EXPECT_EQ(others, 0u);
                EXPECT_EQ(add(*store, make_file("next" + std::to_string(counter))).done, 1u);
            });
    }
}

}  // namespace
