// Power cuts replayed at every point (support/power_cut.h) of the service's stores: settings sets
// (a member of the aggregate, a record of its own file, the aggregate, two at once; over earlier
// ones and as the first, and the first after the state folder was made), a quarantine add,
// restore and remove (within one file system and across two), and an object file stored over an
// older one and as the first in a folder it makes. At every point, under the extreme states a cut
// there may leave (only the durable names or all of them; data as last flushed, all but its last
// write, or all written), the store is started again on the rebuilt folders and must show:
// nothing a query had shown lost or torn, nothing reported done lost, nothing half-done taken for
// done. Each operation makes at most a few dozen calls; the whole file replays some 370 states
// (155 points) in well under a second.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ccservice/quarantine/quarantine_store.h"
#include "ccservice/settings/settings_store.h"
#include "ccservice/state/state_folder.h"
#include "support/power_cut.h"
#include "support/temp_root.h"
#include "tessaline/platform/fault_seam.h"
#include "tessaline/records/settings_report.h"
#include "tessaline/records/settings_rtp.h"
#include "tessaline/records/user_settings.h"
#include "tools/common/quarantine_index.h"

namespace {

namespace fs = std::filesystem;
using tsl::ccservice::MemoryLog;
using tsl::ccservice::PutResult;
using tsl::ccservice::QuarantineStore;
using tsl::ccservice::SettingsStore;
using tsl::test::PowerCut;

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string bytes_of(POLICY* record) {
    const tsl::PolicyPtr owned(record);
    if (record == nullptr) {
        return {};
    }
    return {reinterpret_cast<const char*>(record), PolicyGetSize(record)};
}

tsl::PolicyPtr stored(CBase& object) {
    POLICY* out = nullptr;
    object.Store(&out);
    return tsl::PolicyPtr(out);
}

std::string stored_bytes(CBase& object) {
    const tsl::PolicyPtr record = stored(object);
    const POLICY* r = record.get();
    return r == nullptr ? std::string()
                        : std::string(reinterpret_cast<const char*>(r), PolicyGetSize(r));
}

bool damaged_kept_aside(const std::string& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().find(".damaged") != std::string::npos) {
            return true;
        }
    }
    return false;
}

class PowerCuts : public ::testing::Test {
protected:
    PowerCuts() { fs::create_directories(world_); }

    tsl::test::TempRoot root_;
    std::string world_ = root_.path() + "/world";  // the tree a cut is replayed on
    MemoryLog log_;
};

// The replay itself, on stores made of the seam's calls: one that flushes its data before the
// rename and the folder after it shows the old file or the new one at every point; each missing
// or misplaced flush is caught.
TEST_F(PowerCuts, TheReplayCatchesEveryMissingOrLateFlush) {
    namespace platform = tsl::platform;
    struct Case {
        const char* name;
        bool flush_before_rename;
        bool flush_after_rename;
        bool flush_folder;
        bool sound;
    };
    const Case cases[] = {
        {"flushed, renamed, folder flushed", true, false, true, true},
        {"renamed before the data's flush", false, true, true, false},
        {"never flushed", false, false, true, false},
        {"no folder flush", true, false, false, false},
    };
    const std::string target = world_ + "/file";
    const std::string old_bytes(3000, 'o');
    const std::string new_bytes = std::string(3000, 'n') + "end";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(world_);
        fs::create_directories(world_);
        std::ofstream(target, std::ios::binary) << old_bytes;
        PowerCut cut(world_);
        cut.record([&] {
            const std::string temporary = world_ + "/file.tmp";
            const int fd =
                ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(platform::seam_write(fd, new_bytes.data(), 1000), 1000);
            ASSERT_EQ(platform::seam_write(fd, new_bytes.data() + 1000, new_bytes.size() - 1000),
                      static_cast<ssize_t>(new_bytes.size() - 1000));
            if (c.flush_before_rename) {
                ASSERT_EQ(platform::seam_fsync(fd), 0);
            }
            ASSERT_EQ(platform::seam_rename(temporary.c_str(), target.c_str()), 0);
            if (c.flush_after_rename) {
                ASSERT_EQ(platform::seam_fsync(fd), 0);
            }
            ::close(fd);
            if (c.flush_folder) {
                const int folder = ::open(world_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                ASSERT_EQ(platform::seam_fsync_folder(folder), 0);
                ::close(folder);
            }
        });
        std::size_t faults = 0;
        const std::size_t states = cut.replay([&](const PowerCut::Cut& at) {
            const std::string now = contents(target);
            if ((now != old_bytes && now != new_bytes) || (at.after() && now != new_bytes)) {
                ++faults;
            }
        });
        EXPECT_GE(states, cut.points());
        EXPECT_EQ(faults == 0, c.sound) << faults << " of " << states << " states";
    }
}

TEST_F(PowerCuts, ARecordingNotesEachCallWithTheIdentityOfItsFile) {
    namespace faults = tsl::platform::faults;
    const std::string from = world_ + "/a";
    std::ofstream(from) << "x";
    struct stat file {};
    struct stat folder {};
    ASSERT_EQ(::stat(from.c_str(), &file), 0);
    ASSERT_EQ(::stat(world_.c_str(), &folder), 0);
    std::size_t observed = 0;
    faults::record_file_calls([&](const faults::FileEvent&) { ++observed; });
    const int fd = ::open(from.c_str(), O_WRONLY | O_CLOEXEC);
    tsl::platform::seam_write(fd, "y", 1);
    tsl::platform::seam_fsync(fd);
    ::close(fd);
    tsl::platform::seam_rename(from.c_str(), (world_ + "/b").c_str());
    faults::stop_recording_file_calls();
    tsl::platform::seam_rename((world_ + "/b").c_str(), from.c_str());  // not noted

    const auto calls = faults::recorded_file_calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(observed, 3u);
    const faults::FileIdentity id{file.st_dev, file.st_ino};
    const faults::FileIdentity in{folder.st_dev, folder.st_ino};
    EXPECT_EQ(calls[0].call, faults::kWrite);
    EXPECT_EQ(calls[0].size, 1u);
    EXPECT_EQ(calls[1].call, faults::kFlush);
    EXPECT_EQ(calls[2].call, faults::kRename);
    for (const auto& call : calls) {
        EXPECT_EQ(call.file, id);
    }
    EXPECT_EQ(calls[2].from_folder, in);
    EXPECT_EQ(calls[2].to_folder, in);
    EXPECT_EQ(calls[2].from, "a");
    EXPECT_EQ(calls[2].to, "b");
}

// Sets over earlier ones and as the first: a member of the aggregate (kept in the aggregate's
// file), a record of its own file, the aggregate, and a member and a record of its own file sent
// at once (written side by side when they meet in one round). For each set the restarted store
// answers the old record or the new, whole (the aggregate's members all old or all new); the new
// once the set returned or a query had shown it; and never a damaged file (which would be kept
// aside and answered with defaults).
TEST_F(PowerCuts, ASettingsSetIsLostOnlyWhileNobodySawIt) {
    const std::string folder = world_ + "/state/settings";
    Private::CUserSettingsRTP_v1 old_rtp;
    old_rtp.Mode = 1;
    old_rtp.ExcludeList = {std::u16string(2000, u'e')};  // a file of several writes
    Private::CUserSettingsRTP_v1 new_rtp = old_rtp;
    new_rtp.Mode = 2;
    Private::CCODSReportSettings_v1 old_report;
    old_report.m_strName = "old";
    Private::CCODSReportSettings_v1 new_report;
    new_report.m_strName = "new";
    Private::CUserSettings_v1 old_all;
    old_all.RTPSettings.Mode = 1;
    Private::CUserSettings_v1 new_all;
    new_all.RTPSettings.Mode = 2;
    new_all.GUISettings.m_strName = "changed";
    const DWORD rtp_type = Private::CUserSettingsRTP_v1::kTag;
    const DWORD report_type = Private::CCODSReportSettings_v1::kTag;
    const DWORD all_type = Private::CUserSettings_v1::kTag;
    const DWORD gui_type = new_all.GUISettings.m_dwRecordType;

    // Each set of a case, and the types whose answers change with it, together.
    struct Set {
        CBase* before;  // none: the first set
        CBase* after;
        std::vector<DWORD> answered;
    };
    struct Case {
        const char* name;
        std::vector<Set> sets;  // sent at once
    };
    const Case cases[] = {
        {"a member over another", {{&old_rtp, &new_rtp, {rtp_type}}}},
        {"a member, the first", {{nullptr, &new_rtp, {rtp_type}}}},
        {"a record of its own file over another", {{&old_report, &new_report, {report_type}}}},
        {"a record of its own file, the first", {{nullptr, &new_report, {report_type}}}},
        {"the aggregate over another", {{&old_all, &new_all, {all_type, rtp_type, gui_type}}}},
        {"the aggregate, the first", {{nullptr, &new_all, {all_type, rtp_type, gui_type}}}},
        {"a member and a record of its own file at once",
         {{&old_rtp, &new_rtp, {rtp_type}}, {&old_report, &new_report, {report_type}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(world_);
        fs::create_directories(folder);
        const auto answers = [&](SettingsStore& store) {
            std::vector<std::string> out;
            for (const Set& set : c.sets) {
                std::string bytes;
                for (const DWORD type : set.answered) {
                    bytes += bytes_of(store.get(type)) + '|';
                }
                out.push_back(bytes);
            }
            return out;
        };
        std::vector<std::string> old_answers;
        std::vector<std::string> new_answers;
        std::vector<std::vector<std::string>> shown;  // what a query showed at each point
        PowerCut cut(world_);
        {
            SettingsStore store(folder, log_);
            store.load();
            for (const Set& set : c.sets) {
                if (set.before != nullptr) {
                    ASSERT_EQ(store.put(stored(*set.before).get()), PutResult::stored);
                }
            }
            old_answers = answers(store);
            std::vector<tsl::PolicyPtr> records;
            for (const Set& set : c.sets) {
                records.push_back(stored(*set.after));
            }
            cut.record(
                [&] {
                    std::vector<PutResult> results(records.size());
                    std::vector<std::thread> senders;
                    for (std::size_t i = 0; i < records.size(); ++i) {
                        senders.emplace_back([&, i] { results[i] = store.put(records[i].get()); });
                    }
                    for (std::thread& t : senders) {
                        t.join();
                    }
                    for (const PutResult result : results) {
                        EXPECT_EQ(result, PutResult::stored);
                    }
                },
                [&] {
                    shown.push_back(answers(store));
                    return std::string();
                });
            new_answers = answers(store);
        }
        ASSERT_EQ(shown.size(), cut.points());
        cut.replay([&](const PowerCut::Cut& at) {
            SCOPED_TRACE(at.describe());
            MemoryLog log;
            SettingsStore again(folder, log);
            again.load();
            const std::vector<std::string> now = answers(again);
            for (std::size_t i = 0; i < now.size(); ++i) {
                SCOPED_TRACE(i);
                EXPECT_NE(old_answers[i], new_answers[i]);
                EXPECT_TRUE(now[i] == old_answers[i] || now[i] == new_answers[i]);
                if (at.after() || shown[at.point][i] == new_answers[i]) {
                    EXPECT_EQ(now[i], new_answers[i]);
                }
            }
            EXPECT_FALSE(damaged_kept_aside(folder));
        });
        EXPECT_GE(cut.points(), 4u);
    }
}

// The first start makes the state folder and its two folders, and a set follows: the set lasts
// with the folders it was stored in (a folder just made is a name in its parent, durable only
// once the parent is flushed).
TEST_F(PowerCuts, TheFoldersOfAFirstStartLastWithTheSetStoredInThem) {
    const std::string state = world_ + "/state";
    const DWORD type = Private::CUserSettingsRTP_v1::kTag;
    Private::CUserSettingsRTP_v1 rtp;
    const std::string defaults = stored_bytes(rtp);
    rtp.Mode = 2;
    const tsl::PolicyPtr record = stored(rtp);
    const std::string wanted = stored_bytes(rtp);
    PowerCut cut(world_);
    cut.record([&] {
        tsl::ccservice::StateFolder opened;
        ASSERT_EQ(tsl::ccservice::open_state_folder(state, opened), "");
        SettingsStore store(opened.settings, log_);
        store.load();
        ASSERT_EQ(store.put(record.get()), PutResult::stored);
    });
    cut.replay([&](const PowerCut::Cut& at) {
        SCOPED_TRACE(at.describe());
        tsl::ccservice::StateFolder opened;
        ASSERT_EQ(tsl::ccservice::open_state_folder(state, opened), "");
        MemoryLog log;
        SettingsStore again(opened.settings, log);
        again.load();
        const std::string now = bytes_of(again.get(type));
        EXPECT_TRUE(now == defaults || now == wanted);
        if (at.after()) {
            EXPECT_EQ(now, wanted);
        }
    });
}

// The library's object file stored over an older one, and as the first in a folder the store
// makes: the old object (or none) or the new, whole, and the new once the store returned.
TEST_F(PowerCuts, AnObjectFileIsTheOldOneOrTheNewOne) {
    for (const bool first : {false, true}) {
        SCOPED_TRACE(first ? "the first, in a folder made for it" : "over an older one");
        fs::remove_all(world_);
        fs::create_directories(world_);
        const std::string file = world_ + "/objects/rtp.dat";
        Private::CUserSettingsRTP_v1 object;
        object.Mode = 1;
        object.ExcludeList = {std::u16string(3000, u'x')};
        if (!first) {
            ASSERT_EQ(object.StoreToFile(file.c_str()), 0);
        }
        PowerCut cut(world_);
        object.Mode = 2;
        cut.record([&] { ASSERT_EQ(object.StoreToFile(file.c_str()), 0); });
        cut.replay([&](const PowerCut::Cut& at) {
            SCOPED_TRACE(at.describe());
            Private::CUserSettingsRTP_v1 read;
            read.Mode = 0;
            const bool loaded = read.LoadFromFile(file.c_str()) == 0;
            EXPECT_TRUE(loaded ? read.Mode == 2 || (read.Mode == 1 && !first) : first);
            if (at.after()) {
                EXPECT_TRUE(loaded);
                EXPECT_EQ(read.Mode, 2u);
            }
        });
    }
}

// Add, restore and remove of one file, from a folder on the quarantine's file system (renames)
// and on another one where there is (copies, flushed before they take their name). After the
// cut the restarted quarantine lists an item only while its file is in the folder, whole; the
// file is in exactly one place (where it was, or in the quarantine and listed once); what the
// request reported done holds.
class QuarantinePowerCuts : public PowerCuts, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        if (GetParam()) {
            char pattern[] = "/dev/shm/tsl-power-XXXXXX";
            struct stat here {};
            struct stat there {};
            if (::mkdtemp(pattern) == nullptr) {
                GTEST_SKIP() << "no second file system to copy across";
            }
            other_fs_ = pattern;
            if (::stat(world_.c_str(), &here) != 0 || ::stat(pattern, &there) != 0 ||
                here.st_dev == there.st_dev) {
                GTEST_SKIP() << "no second file system to copy across";
            }
            files_ = other_fs_ + "/home";
            victim_ = files_ + "/victim.bin";
        }
        fs::create_directories(files_);
        fs::create_directories(folder_);
        std::ofstream(victim_, std::ios::binary) << bytes_;
    }
    void TearDown() override {
        if (!other_fs_.empty()) {
            std::error_code ignored;
            fs::remove_all(other_fs_, ignored);
        }
    }
    std::vector<std::string> roots() const {
        return other_fs_.empty() ? std::vector<std::string>{world_}
                                 : std::vector<std::string>{world_, other_fs_};
    }
    tsl::ccservice::QuarantineResult run(QuarantineStore& store, DWORD command, DWORD id = 0) {
        tsl::ccservice::QuarantineRequest r;
        r.command = command;
        if (id == 0) {
            r.paths = {victim_};
        } else {
            r.ids = {static_cast<int>(id)};
        }
        return store.run(r);
    }
    // Where the file is after a restart: in the quarantine (listed), where it was, or both.
    struct Places {
        std::size_t listed = 0;
        bool at_origin = false;
    };
    Places restart() {
        MemoryLog log;
        QuarantineStore again(folder_, "/", log);
        again.load();
        Places places;
        std::size_t files = 0;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            DWORD id = 0;
            if (tsl::tools::parse_quarantine_name(entry.path().filename().c_str(), id) ==
                tsl::tools::QuarantineName::item_file) {
                ++files;
            }
        }
        for (const auto& item : again.index().items) {
            EXPECT_EQ(item.host_path, victim_) << "item " << item.id << " taken for another";
            EXPECT_EQ(contents(folder_ + "/" + tsl::tools::item_file_name(item.id)), bytes_)
                << "item " << item.id << " is listed without its whole file";
            ++places.listed;
        }
        EXPECT_EQ(files, places.listed) << "an item's file the quarantine does not list";
        places.at_origin = fs::exists(victim_);
        if (places.at_origin) {
            EXPECT_EQ(contents(victim_), bytes_) << "the file is back, but not whole";
        }
        return places;
    }

    std::string other_fs_;
    std::string files_ = world_ + "/home";
    std::string folder_ = world_ + "/state/quarantine";
    std::string victim_ = files_ + "/victim.bin";
    std::string bytes_ = std::string(20000, 'v') + "tail";
};

TEST_P(QuarantinePowerCuts, AnAddIsInOnePlaceAndListedOnceReported) {
    using namespace tsl::service::quarantine_op;
    PowerCut cut(roots());
    {
        QuarantineStore store(folder_, "/", log_);
        store.load();
        cut.record([&] { ASSERT_EQ(run(store, kAddFiles).done, 1u); });
    }
    const std::size_t states = cut.replay([&](const PowerCut::Cut& at) {
        SCOPED_TRACE(at.describe());
        const Places places = restart();
        EXPECT_EQ(places.listed + (places.at_origin ? 1 : 0), 1u);
        if (at.after()) {
            EXPECT_EQ(places.listed, 1u);
        }
    });
    EXPECT_GE(states, cut.points());
}

TEST_P(QuarantinePowerCuts, ARestoreIsInOnePlaceAndBackOnceReported) {
    using namespace tsl::service::quarantine_op;
    PowerCut cut(roots());
    {
        QuarantineStore store(folder_, "/", log_);
        store.load();
        ASSERT_EQ(run(store, kAddFiles).done, 1u);
        const DWORD id = store.index().items.at(0).id;
        cut.record([&] { ASSERT_EQ(run(store, kRestore, id).done, 1u); });
    }
    cut.replay([&](const PowerCut::Cut& at) {
        SCOPED_TRACE(at.describe());
        const Places places = restart();
        EXPECT_EQ(places.listed + (places.at_origin ? 1 : 0), 1u);
        if (at.after()) {
            EXPECT_TRUE(places.at_origin);
        }
    });
}

TEST_P(QuarantinePowerCuts, ARemoveLeavesTheItemWholeOrGone) {
    using namespace tsl::service::quarantine_op;
    PowerCut cut(roots());
    {
        QuarantineStore store(folder_, "/", log_);
        store.load();
        ASSERT_EQ(run(store, kAddFiles).done, 1u);
        const DWORD id = store.index().items.at(0).id;
        cut.record([&] { ASSERT_EQ(run(store, kRemove, id).done, 1u); });
    }
    cut.replay([&](const PowerCut::Cut& at) {
        SCOPED_TRACE(at.describe());
        const Places places = restart();
        EXPECT_FALSE(places.at_origin);
        EXPECT_LE(places.listed, 1u);
        if (at.after()) {
            EXPECT_EQ(places.listed, 0u);
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Moves, QuarantinePowerCuts, ::testing::Values(false, true),
                         [](const auto& p) {
                             return p.param ? "AcrossFileSystems" : "WithinAFileSystem";
                         });

}  // namespace
