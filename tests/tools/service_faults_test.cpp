// The service's settings and quarantine on a failing disk: every write, flush, rename and folder
// flush that goes through the library's file calls is failed in turn, once or for good (a disk
// that stays full). After each round the store, and a store started afresh on the same folders
// (a restart), hold the old state or the new one whole, a failure is said and logged, and no
// temporary file is left.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ccservice/quarantine/quarantine_store.h"
#include "ccservice/settings/settings_store.h"
#include "support/fault_loop.h"
#include "support/temp_root.h"
#include "tessaline/records/settings_rtp.h"
#include "tessaline/records/user_settings.h"
#include "tessaline/service/service_replies.h"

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

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The quarantine's own moves (renames, and across file systems the copy's writes and flush) and
// the folder flushes after them, failed in turn like the stores' files above. After each round,
// and after a restart, every file is in exactly one place, whole: where it was and in no index,
// or in the quarantine and in the index, with its record beside it and nothing else left over.
// A refusal is logged, and a request that went through though a call failed (a folder flush,
// which only guards against a crash) logged that.
class QuarantineFaults : public ::testing::Test {
protected:
    QuarantineFaults() {
        fs::create_directories(files_);
        fs::create_directories(folder_);
    }
    ~QuarantineFaults() override {
        if (!other_fs_.empty()) {
            std::error_code ignored;
            fs::remove_all(other_fs_, ignored);
        }
    }
    // A folder on a file system other than the quarantine's, so that the store copies; empty
    // when this machine has none to offer.
    std::string other_file_system() {
        char pattern[] = "/dev/shm/tsl-faults-XXXXXX";
        struct stat here {};
        struct stat there {};
        if (::mkdtemp(pattern) == nullptr) {
            return {};
        }
        other_fs_ = pattern;
        if (::stat(folder_.c_str(), &here) != 0 || ::stat(pattern, &there) != 0 ||
            here.st_dev == there.st_dev) {
            return {};
        }
        return other_fs_;
    }
    std::string make_file(const std::string& folder, const std::string& name) {
        std::string path = folder + "/" + name;
        std::ofstream(path) << std::string(5000, 'q') << name;
        return path;
    }
    tsl::ccservice::QuarantineResult add(QuarantineStore& store, const std::string& path) {
        tsl::ccservice::QuarantineRequest r;
        r.command = tsl::service::quarantine_op::kAddFiles;
        r.paths = {path};
        return store.run(r);
    }
    tsl::ccservice::QuarantineResult restore(QuarantineStore& store, DWORD id) {
        tsl::ccservice::QuarantineRequest r;
        r.command = tsl::service::quarantine_op::kRestore;
        r.ids = {static_cast<int>(id)};
        return store.run(r);
    }
    void restart(std::unique_ptr<QuarantineStore>& store) {
        store.reset();  // the folder is locked while one is open
        store = std::make_unique<QuarantineStore>(folder_, "/", log_);
        store->load();
    }
    // The item the index lists for the path, whose file is in the quarantine; none otherwise.
    const tsl::tools::QuarantineItem* held(const QuarantineStore& store, const std::string& path) {
        for (const auto& item : store.index().items) {
            if (item.host_path == path && fs::exists(item_file(item.id))) {
                return &item;
            }
        }
        return nullptr;
    }
    std::string item_file(DWORD id) const { return folder_ + "/" + tsl::tools::item_file_name(id); }
    // The path in exactly one place, whole, now and after a restart.
    void expect_in_one_place(std::unique_ptr<QuarantineStore>& store, const std::string& path,
                             const std::string& bytes) {
        for (const bool restarted : {false, true}) {
            SCOPED_TRACE(restarted ? "after a restart" : "at once");
            if (restarted) {
                restart(store);
            }
            const tsl::tools::QuarantineItem* item = held(*store, path);
            EXPECT_NE(item != nullptr, fs::exists(path));
            EXPECT_EQ(contents(item != nullptr ? item_file(item->id) : path), bytes);
        }
    }
    // The quarantine folder holds the index and, per item, its file and its record, nothing
    // else; the folder the files came from holds no partial copy.
    void expect_nothing_left_over(const QuarantineStore& store, const std::string& files) {
        std::size_t items = 0;
        std::size_t records = 0;
        std::size_t others = 0;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            DWORD id = 0;
            switch (tsl::tools::parse_quarantine_name(entry.path().filename().c_str(), id)) {
                case tsl::tools::QuarantineName::item_file:
                    ++items;
                    break;
                case tsl::tools::QuarantineName::item_record:
                    ++records;
                    break;
                case tsl::tools::QuarantineName::other:
                    others += entry.path() != store.index_file() ? 1u : 0u;
                    break;
            }
        }
        EXPECT_EQ(items, store.index().items.size());
        EXPECT_EQ(records, items);
        EXPECT_EQ(others, 0u);
        for (const auto& entry : fs::directory_iterator(files)) {
            EXPECT_NE(entry.path().extension(), ".part") << entry.path();
        }
    }
    // Whether a warning or an error that holds `part` (and `also`) was logged since line `from`.
    bool trouble_logged(std::size_t from, const std::string& part,
                        const std::string& also = "") const {
        const auto lines = log_.lines();
        for (std::size_t i = from; i < lines.size(); ++i) {
            if ((lines[i].rfind("1 ", 0) == 0 || lines[i].rfind("2 ", 0) == 0) &&
                lines[i].find(part) != std::string::npos &&
                lines[i].find(also) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    // Whether the refusal logged since `from` came from a move: its reason is the failed call's
    // own error, not a record or an index that could not be written.
    bool move_refused(std::size_t from, const char* refusal) const {
        return trouble_logged(from, refusal, std::strerror(EIO)) ||
               trouble_logged(from, refusal, std::strerror(ENOSPC));
    }

    // Each round quarantines one more file from `files`.
    void add_in_turn(const std::string& files) {
        auto store = std::make_unique<QuarantineStore>(folder_, "/", log_);
        store->load();
        int counter = 0;
        for (const Plan& plan : kPlans) {
            SCOPED_TRACE(::testing::Message() << "fault " << static_cast<int>(plan.fault)
                                              << (plan.persists ? " for good" : " once"));
            std::string path;
            std::size_t from = 0;
            bool move_failed = false;
            tsl::test::for_each_file_fault(
                {.fault = plan.fault, .persists = plan.persists},
                [&] {
                    path = make_file(files, "file" + std::to_string(++counter));
                    from = log_.lines().size();
                    return add(*store, path).done;
                },
                [&](std::uint64_t n, bool struck, std::size_t done) {
                    SCOPED_TRACE(n);
                    // Refused, the file is back where it was; or, when it could not be moved
                    // back either, it stays in the quarantine, kept by its record, and says so.
                    const bool in = held(*store, path) != nullptr;
                    if (done == 0) {
                        EXPECT_TRUE(in ? trouble_logged(from, "stays in the quarantine")
                                       : trouble_logged(from, "not adding"));
                    } else {
                        EXPECT_TRUE(in);
                        EXPECT_TRUE(!struck || trouble_logged(from, "could not be flushed"));
                    }
                    move_failed = move_failed || move_refused(from, "not adding");
                    expect_in_one_place(
                        store, path, std::string(5000, 'q') + fs::path(path).filename().string());
                    expect_nothing_left_over(*store, files);
                    EXPECT_EQ(add(*store, make_file(files, "next" + std::to_string(counter))).done,
                              1u);
                });
            EXPECT_TRUE(move_failed) << "no round failed the file's move";
        }
    }

    // Each round quarantines a file from `files` and then, failing, restores it.
    void restore_in_turn(const std::string& files) {
        auto store = std::make_unique<QuarantineStore>(folder_, "/", log_);
        store->load();
        int counter = 0;
        for (const Plan& plan : kPlans) {
            SCOPED_TRACE(::testing::Message() << "fault " << static_cast<int>(plan.fault)
                                              << (plan.persists ? " for good" : " once"));
            std::string path;
            DWORD id = 0;
            // The next file to restore, quarantined while no fault is armed.
            const auto quarantine_one = [&] {
                path = make_file(files, "back" + std::to_string(++counter));
                ASSERT_EQ(add(*store, path).done, 1u);
                const tsl::tools::QuarantineItem* item = held(*store, path);
                ASSERT_NE(item, nullptr);
                id = item->id;
            };
            quarantine_one();
            std::size_t from = 0;
            bool move_failed = false;
            tsl::test::for_each_file_fault(
                {.fault = plan.fault, .persists = plan.persists},
                [&] {
                    from = log_.lines().size();
                    return restore(*store, id).done;
                },
                [&](std::uint64_t n, bool struck, std::size_t done) {
                    SCOPED_TRACE(n);
                    EXPECT_EQ(fs::exists(path), done == 1);
                    if (done == 0) {
                        EXPECT_TRUE(trouble_logged(from, "not restoring"));
                    } else if (struck) {
                        EXPECT_TRUE(trouble_logged(from, "could not be flushed"));
                    }
                    move_failed = move_failed || move_refused(from, "not restoring");
                    expect_in_one_place(
                        store, path, std::string(5000, 'q') + fs::path(path).filename().string());
                    expect_nothing_left_over(*store, files);
                    quarantine_one();
                });
            EXPECT_TRUE(move_failed) << "no round failed the file's move";
        }
    }

    tsl::test::TempRoot root_;
    std::string files_ = root_.path() + "/files";
    std::string folder_ = root_.path() + "/quarantine";
    std::string other_fs_;
    tsl::ccservice::MemoryLog log_;
};

TEST_F(QuarantineFaults, AFailedAddLeavesTheFileInOnePlace) {
    add_in_turn(files_);
}

TEST_F(QuarantineFaults, AFailedRestoreLeavesTheFileInOnePlace) {
    restore_in_turn(files_);
}

// Across file systems the file is copied: the copy's writes and flush fail in turn too.
TEST_F(QuarantineFaults, AFailedCopyLeavesTheFileInOnePlace) {
    const std::string files = other_file_system();
    if (files.empty()) {
        GTEST_SKIP() << "no second file system to copy across";
    }
    add_in_turn(files);
    restore_in_turn(files);
}

}  // namespace
