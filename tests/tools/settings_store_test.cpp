// The service's settings store on disk: a record is visible only once it is written, files that
// are damaged are set aside, files the service did not write are never loaded, the aggregate's
// members change together, and temporaries of interrupted stores are swept.
#include "ccservice/settings/settings_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "support/encoder.h"
#include "support/record_bytes.h"
#include "support/temp_root.h"
#include "tessaline/records/schedule.h"
#include "tessaline/records/settings_gui.h"
#include "tessaline/records/settings_report.h"
#include "tessaline/records/settings_rtp.h"
#include "tessaline/records/user_settings.h"

namespace {

namespace fs = std::filesystem;
using tsl::ccservice::PutResult;
using tsl::ccservice::SettingsStore;

// Holds one store on one folder under a temporary root. Tests put records through the store, touch
// the files behind its back, then call restart() to see what a fresh store makes of the disk. The
// order of the fields matters: root_ is made before folder_, which is built from its path, and
// store_ comes last so that it is destroyed before the log it was given.
class SettingsStoreTest : public ::testing::Test {
protected:
    SettingsStoreTest() : folder_(root_.path() + "/policy") {
        fs::create_directories(folder_);
        restart();
    }

    void restart() {
        // Destroys the old store before the new one is built. With the assignment alone the new
        // store would be constructed first, and two stores would briefly share the folder. Nothing
        // held in memory survives this, so a value seen after restart() came from a file or is a
        // default.
        store_.reset();
        store_ = std::make_unique<SettingsStore>(folder_, log_);
        store_->load();
    }

    PutResult put(CBase& record) {
        POLICY* stored = nullptr;
        // Store() allocates the packed record and returns a non-zero value on success. The copy
        // belongs to this helper, which frees it whatever the store answered, so the refused puts
        // below do not leak.
        EXPECT_NE(record.Store(&stored), 0);
        const PutResult result = store_->put(stored);
        PolicyFree(stored);
        return result;
    }

    // Loads `into` from what the store answers for its type.
    void get(CBase& into) {
        // The type number that the object's constructor set picks the record, so callers choose by
        // the class they pass in. A failed ASSERT here leaves only this helper: the caller goes on
        // with the object's default values.
        POLICY* stored = store_->get(into.m_dwRecordType);
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(into.Load(stored), 0);
        PolicyFree(stored);
    }

    DWORD rtp_option() {
        Private::CUserSettingsRTP_v1 rtp;
        get(rtp);
        return rtp.NumericOption;
    }

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder_)) {
            out.push_back(e.path().filename().string());
        }
        // A directory iterator gives no particular order, so the names are sorted to compare with
        // a fixed list.
        std::sort(out.begin(), out.end());
        return out;
    }

    tsl::test::TempRoot root_;
    std::string folder_;
    tsl::ccservice::MemoryLog log_;
    std::unique_ptr<SettingsStore> store_;
};

TEST_F(SettingsStoreTest, ARecordThatCannotBeWrittenNeverShowsAndTheOldOneStays) {
    Private::CCODSReportSettings_v1 report;
    report.m_strName = "first";
    ASSERT_EQ(put(report), PutResult::stored);
    // A folder where the file should go: no store can replace it.
    const std::string file = store_->file_for(report.m_dwRecordType);
    // A file cannot be renamed over a folder or opened for writing as one, even by root, so this
    // failure does not depend on which user runs the test, as removed write permission would.
    fs::remove(file);
    fs::create_directory(file);
    report.m_strName = "second";
    EXPECT_EQ(put(report), PutResult::not_saved);
    Private::CCODSReportSettings_v1 answered;
    get(answered);
    EXPECT_EQ(answered.m_strName, "first");

    // The same for the members, which share the aggregate's file.
    fs::create_directory(store_->file_for(128));
    // The RTP record has a type and a file name of its own, yet it is saved inside record 128.
    // Blocking that one file is therefore enough to make this put fail.
    Private::CUserSettingsRTP_v1 rtp;
    rtp.NumericOption = 4242;
    EXPECT_EQ(put(rtp), PutResult::not_saved);
    EXPECT_NE(rtp_option(), 4242u);
    // The refused value must be missing from memory and from disk alike. This load also meets the
    // folders standing where files should be, and has to log them and carry on.
    restart();
    EXPECT_NE(rtp_option(), 4242u);
    EXPECT_TRUE(log_.contains("is not a regular file"));
}

TEST_F(SettingsStoreTest, DamagedFilesAreKeptAsideAndAnsweredWithDefaults) {
    const DWORD defaults = rtp_option();
    Private::CUserSettingsRTP_v1 rtp;
    // Differs from the default on purpose, so a damaged file that was loaded after all cannot pass
    // for a default answer.
    rtp.NumericOption = defaults + 7;
    const std::string file = store_->file_for(128);
    const auto damage = std::vector<std::pair<const char*, void (*)(const std::string&)>>{
        {"a flipped byte",
         [](const std::string& f) {
             // Opened for reading and writing so that the contents stay and one byte is replaced
             // in place. Opening for output alone would empty the file, which is another case in
             // this table.
             std::fstream s(f, std::ios::in | std::ios::out | std::ios::binary);
             s.seekp(30);
             s.put('\x5A');
         }},
        {"cut short", [](const std::string& f) { fs::resize_file(f, fs::file_size(f) / 2); }},
        {"empty", [](const std::string& f) { fs::resize_file(f, 0); }},
    };
    std::vector<std::string> asides;
    for (const auto& [what, hurt] : damage) {
        // Stored anew in each round, because the round before moved the file away and left the
        // store with defaults.
        ASSERT_EQ(put(rtp), PutResult::stored) << what;
        hurt(file);
        restart();
        EXPECT_EQ(rtp_option(), defaults) << what;
        EXPECT_FALSE(fs::exists(file)) << what;
        // The first file set aside ends in .damaged and later ones are numbered from 1, so the
        // three rounds give .damaged, .damaged.1 and .damaged.2.
        asides.push_back(
            file + (asides.empty() ? ".damaged" : ".damaged." + std::to_string(asides.size())));
        EXPECT_TRUE(fs::exists(asides.back())) << what;
    }
    EXPECT_TRUE(log_.contains("is damaged; kept aside as " + asides[0]));
    // Each damaged file is its own: none was overwritten by the next.
    EXPECT_EQ(fs::file_size(asides[2]), 0u);
    // The whole file with one changed byte is longer than the one cut to half, which shows that
    // each name still holds the file of its own round.
    EXPECT_GT(fs::file_size(asides[0]), fs::file_size(asides[1]));
}

// Symbolic links, pipes and other users' files are made the POSIX way here.
#ifndef _WIN32
TEST_F(SettingsStoreTest, OnlyRegularFilesOfTheServicesOwnUserAreLoaded) {
    Private::CUserSettingsRTP_v1 rtp;
    rtp.NumericOption = 99;
    const std::string file = store_->file_for(128);
    ASSERT_EQ(put(rtp), PutResult::stored);
    // A valid copy of a stored record. Since its contents would load, a refusal below can only
    // come from the kind of file or from its owner.
    const std::string planted = root_.path() + "/planted.dat";
    fs::copy_file(file, planted);
    const DWORD defaults = [] {
        Private::CUserSettingsRTP_v1 d;
        return d.NumericOption;
    }();
    struct Case {
        const char* what;
        void (*plant)(const std::string& file, const std::string& good);
        const char* logged;
    };
    const Case cases[] = {
        {"a link to a good file",
         [](const std::string& f, const std::string& good) { fs::create_symlink(good, f); },
         "is a symbolic link"},
        {"a file of another user",
         [](const std::string& f, const std::string& good) {
             fs::copy_file(good, f);
             ASSERT_EQ(::chown(f.c_str(), 54321, 54321), 0);
         },
         "belongs to another user (uid 54321)"},
        {"a pipe",
         [](const std::string& f, const std::string&) { ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0); },
         "is not a regular file"},
    };
    for (const Case& c : cases) {
        if (::geteuid() != 0 && std::string(c.what) == "a file of another user") {
            continue;  // only the administrator can give a file away
        }
        // Clears what the previous case left. For a symbolic link this removes the link and not
        // its target, so the planted copy is still there for the next case.
        fs::remove(file);
        c.plant(file, planted);
        restart();
        EXPECT_EQ(rtp_option(), defaults) << c.what;
        EXPECT_TRUE(log_.contains(c.logged)) << c.what;
        // Looks at the directory entry itself without following a link. Unlike a damaged file, a
        // refused one stays under its own name and gets no .damaged copy.
        EXPECT_TRUE(fs::exists(fs::symlink_status(file))) << c.what << ": left alone";
        EXPECT_FALSE(fs::exists(file + ".damaged")) << c.what;
    }
}
#endif

TEST_F(SettingsStoreTest, TheMembersChangeTogetherInTheAggregatesFile) {
    // A member's own file, as older runs kept it, is read, and goes once the aggregate has it.
    Private::CUserSettingsRTP_v1 old;
    old.NumericOption = 31;
    // Writes the member's file directly, past the store, because a put would save the value in the
    // aggregate's file instead.
    ASSERT_EQ(old.StoreToFile(store_->file_for(old.m_dwRecordType).c_str()), 0);
    restart();
    EXPECT_EQ(rtp_option(), 31u);

    Private::CUserSettings_v1 all;
    all.RTPSettings.NumericOption = 32;
    all.GUISettings.Value1 = 32;
    ASSERT_EQ(put(all), PutResult::stored);
    // Had the member's file stayed, the next load would find two values for the same option, 31
    // there and 32 in the aggregate.
    EXPECT_FALSE(fs::exists(store_->file_for(old.m_dwRecordType)));
    Private::CUserSettingsGUI_v1 gui;
    gui.Value1 = 33;
    // Storing one member replaces its part of the aggregate only: after the restart GUI reads 33
    // while RTP still reads the 32 saved before it.
    ASSERT_EQ(put(gui), PutResult::stored);
    restart();
    Private::CUserSettings_v1 back;
    get(back);
    EXPECT_EQ(back.RTPSettings.NumericOption, 32u);
    EXPECT_EQ(back.GUISettings.Value1, 33u);
    EXPECT_EQ(names(), std::vector<std::string>{"CUserSettings_v1.dat"});
}

std::vector<std::uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What is kept, answered and written is the record as the service's class stores it, whatever
// form it came in (fields left out, an older version), and the aggregate's file is made of the
// members as they are answered: the file a fresh aggregate of those members writes, byte for byte.
TEST_F(SettingsStoreTest, KeepsAnswersAndWritesARecordAsItsClassStoresIt) {
    using tsl::test::Encoder;
    using tsl::test::RecordBytes;
    const auto answer = [&](DWORD type) {
        const tsl::PolicyPtr r(store_->get(type));
        return r == nullptr ? std::vector<std::uint8_t>() : tsl::test::bytes_of(r.get());
    };
    const auto put_bytes = [&](std::vector<std::uint8_t> record) {
        return store_->put(reinterpret_cast<POLICY*>(record.data()));
    };
    // The bytes `record` stores as once loaded from `received`, and the object file it writes.
    const std::string scratch = root_.path() + "/expected.dat";
    const auto as_class_stores = [&](CBase& record, std::vector<std::uint8_t> received) {
        EXPECT_EQ(record.Load(reinterpret_cast<POLICY*>(received.data())), 0);
        POLICY* out = nullptr;
        EXPECT_NE(record.Store(&out), 0);
        const tsl::PolicyPtr stored(out);
        EXPECT_EQ(record.StoreToFile(scratch.c_str()), 0);
        return std::make_pair(tsl::test::bytes_of(stored.get()), file_bytes(scratch));
    };
    const auto aggregate_file = [&] {
        Private::CUserSettings_v1 all;
        CBase* const members[] = {&all.RTPSettings,        &all.UpdaterSettings,
                                  &all.UpdaterGUISettings, &all.ODSSettings,
                                  &all.GUISettings,        &all.SelectObjects,
                                  &all.ScheduleSettings,   &all.QuarantineSettings};
        for (CBase* member : members) {
            const tsl::PolicyPtr kept(store_->get(member->m_dwRecordType));
            EXPECT_EQ(member->Load(kept.get()), 0);
        }
        EXPECT_EQ(all.StoreToFile(scratch.c_str()), 0);
        return file_bytes(scratch);
    };
    const auto base_part = [](DWORD type, const std::string& name) {
        RecordBytes base(type);
        base.text(1001, name).dword(1002, 0);
        return base.finish();
    };

    // A record of its own file, with only its first field sent.
    const DWORD report_type = Private::CCODSReportSettings_v1::kTag;
    RecordBytes short_report(report_type);
    short_report.record(1001, base_part(report_type, "short"))
        .entry(1002, Encoder().envelope(report_type, 1).byte(1));
    const auto received = short_report.finish();
    ASSERT_EQ(put_bytes(received), PutResult::stored);
    Private::CCODSReportSettings_v1 report;
    const auto [report_bytes, report_file] = as_class_stores(report, received);
    EXPECT_NE(report_bytes, received);
    EXPECT_EQ(answer(report_type), report_bytes);
    EXPECT_EQ(file_bytes(store_->file_for(report_type)), report_file);

    // A member sent in the older version its type still reads.
    Private::CScheduleSettings_v1 old_schedule;
    old_schedule.m_strName = "older";
    POLICY* raw = nullptr;
    ASSERT_NE(old_schedule.Store(&raw), 0);
    const tsl::PolicyPtr old_record(raw);
    ASSERT_EQ(store_->put(old_record.get()), PutResult::stored);
    Private::CScheduleSettings_v2 schedule;
    EXPECT_EQ(answer(schedule.m_dwRecordType),
              as_class_stores(schedule, tsl::test::bytes_of(old_record.get())).first);
    const std::string members_file = store_->file_for(Private::CUserSettings_v1::kTag);
    EXPECT_EQ(file_bytes(members_file), aggregate_file());

    // The aggregate, then one member on top of it; and once more after a restart.
    Private::CUserSettings_v1 all;
    all.RTPSettings.NumericOption = 51;
    all.GUISettings.Value1 = 52;
    ASSERT_EQ(put(all), PutResult::stored);
    EXPECT_EQ(file_bytes(members_file), aggregate_file());
    Private::CUserSettingsRTP_v1 rtp;
    rtp.NumericOption = 53;
    rtp.m_strName = "named";
    ASSERT_EQ(put(rtp), PutResult::stored);
    EXPECT_EQ(file_bytes(members_file), aggregate_file());
    restart();
    Private::CUserSettingsGUI_v1 gui;
    gui.Value1 = 54;
    ASSERT_EQ(put(gui), PutResult::stored);
    EXPECT_EQ(file_bytes(members_file), aggregate_file());
    EXPECT_EQ(rtp_option(), 53u);
    EXPECT_EQ(file_bytes(store_->file_for(report_type)), report_file);
}

TEST_F(SettingsStoreTest, SweepsOnlyItsOwnTemporaries) {
    // The object file store's temporaries, whatever their age: the folder is the service's.
    const std::vector<std::string> ours = {".tsl-0a1b2c3d0001.tmp", ".tsl-ffffffff0000.tmp"};
    // Each name misses the swept form in one way. That form is .tsl-, twelve lower-case
    // hexadecimal digits and .tmp, on a file. The first has another prefix, the second upper-case
    // digits, the third eleven digits, and the fourth fits but is a folder.
    const std::vector<std::string> kept = {"notes.dat.0a1b2c3d0001.tmp", ".tsl-0A1B2C3D0009.tmp",
                                           ".tsl-0a1b2c3d001.tmp", ".tsl-0a1b2c3d0002.tmp"};
    for (const std::string& name : ours) {
        std::ofstream(folder_ + "/" + name) << "half";
    }
    std::ofstream(folder_ + "/" + kept[0]) << "someone else's";
    // (upper-case digits: not a case variant of one of ours, which is the same name on Windows)
    std::ofstream(folder_ + "/" + kept[1]) << "not a name the store gives";
    std::ofstream(folder_ + "/" + kept[2]) << "one digit short";
    fs::create_directory(folder_ + "/" + kept[3]);
    restart();
    std::vector<std::string> expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names(), expected);
}

TEST_F(SettingsStoreTest, PutsFromManyThreadsAllLandAndTheLastOneOfEachClientShows) {
    constexpr int kThreads = 16;
    constexpr int kEach = 20;
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    // Atomic because all the threads add to it. They count failures here, and the main thread
    // checks the sum once they are done.
    std::atomic<int> failed{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < kEach; ++n) {
                Private::CUserSettingsGUI_v1 gui;
                gui.Value1 = static_cast<DWORD>(t);
                gui.Value2 = static_cast<DWORD>(n);
                if (put(gui) != PutResult::stored) {
                    ++failed;
                }
                Private::CUserSettingsGUI_v1 seen;
                get(seen);  // never a half-made record: one that some client sent
                // Thread numbers run from 0 to 15 and rounds from 0 to 19, so a larger value in
                // either field was sent by no client. Which client's record is seen is left open.
                if (seen.Value1 >= kThreads || seen.Value2 >= kEach) {
                    ++failed;
                }
            }
        });
    }
    // All threads must be done before restart() below, which destroys the store they use.
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(failed, 0);
    // Any thread may have won the last put, so no fixed value is expected. What must hold is that
    // memory and disk agree on the winner: if two puts reached the file in one order and memory in
    // the other, the values would differ after the restart.
    Private::CUserSettingsGUI_v1 last;
    get(last);
    restart();
    Private::CUserSettingsGUI_v1 after;
    get(after);
    EXPECT_EQ(after.Value1, last.Value1);
    EXPECT_EQ(after.Value2, last.Value2);
}

}  // namespace
