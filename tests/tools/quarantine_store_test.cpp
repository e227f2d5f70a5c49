// The service's quarantine on a real folder: files moved aside and back with their mode, only
// regular files inside the scope taken and only to the recorded place restored, a file swapped
// under the store or a crash at any step leaving every file once and whole, a damaged index
// rebuilt, planted files and files of more than one name ignored, moves across file systems and
// indexes of the earlier version.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "ccservice/quarantine/quarantine_store.h"
#include "support/temp_root.h"
#include "tessaline/platform/paths.h"

namespace {

namespace fs = std::filesystem;
namespace qc = tsl::service::quarantine_op;
using tsl::ccservice::QuarantineRequest;
using tsl::ccservice::QuarantineStore;

class QuarantineTest : public ::testing::Test {
protected:
    QuarantineTest() {
        fs::create_directories(files_);
        fs::create_directories(outside_);
    }

    std::string write(const std::string& path, const std::string& text) {
        std::ofstream(path) << text;
        return path;
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static tsl::ccservice::QuarantineResult run_on(QuarantineStore& store, DWORD command,
                                                   std::vector<std::string> paths,
                                                   std::vector<int> ids = {}) {
        QuarantineRequest r;
        r.command = command;
        r.paths = std::move(paths);
        r.ids = std::move(ids);
        return store.run(r);
    }
    tsl::ccservice::QuarantineResult run(DWORD command, std::vector<std::string> paths,
                                         std::vector<int> ids = {}) {
        return run_on(*store_, command, std::move(paths), std::move(ids));
    }
    int only_id() const {
        EXPECT_EQ(store_->index().items.size(), 1u);
        return store_->index().items.empty() ? 0 : static_cast<int>(store_->index().items[0].id);
    }
    // A new store over the folder, as after a restart.
    void reopen() {
        store_.reset();
        store_ = std::make_unique<QuarantineStore>(folder_, root_.path() + "/scope", log_);
        store_->load();
    }
    std::string item_file(DWORD id) const { return folder_ + "/" + tsl::tools::item_file_name(id); }
    static mode_t mode_of(const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

    tsl::test::TempRoot root_;
    std::string files_ = root_.path() + "/scope/files";
    std::string outside_ = root_.path() + "/outside";
    std::string folder_ = root_.path() + "/scope/quarantine";
    tsl::ccservice::MemoryLog log_;
    std::unique_ptr<QuarantineStore> store_ = [this] {
        fs::create_directories(folder_);
        auto store = std::make_unique<QuarantineStore>(folder_, root_.path() + "/scope", log_);
        store->load();
        return store;
    }();
};

TEST_F(QuarantineTest, MovesAFileAsideAndBackWithItsMode) {
    const std::string file = write(files_ + "/eicar.txt", "not a virus");
    ::chmod(file.c_str(), 0640);
    EXPECT_EQ(run(qc::kAddFiles, {file}).done, 1u);
    EXPECT_FALSE(fs::exists(file));
    const int id = only_id();
    const std::string stored = folder_ + "/" + tsl::tools::item_file_name(static_cast<DWORD>(id));
    EXPECT_EQ(read(stored), "not a virus");
    EXPECT_EQ(fs::status(stored).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    // Another store over the same folder waits its turn: the folder is kept by one at a time.
    QuarantineStore again(folder_, root_.path() + "/scope", log_);
    again.load();
    EXPECT_FALSE(again.available());
    EXPECT_EQ(run_on(again, qc::kRestore, {}, {id}).refused, 1u);
    EXPECT_TRUE(log_.contains("another service keeps the quarantine"));
    reopen();  // a new store sees the item
    ASSERT_EQ(store_->index().items.size(), 1u);
    EXPECT_EQ(store_->index().items[0].host_path, file);

    EXPECT_EQ(run(qc::kRestore, {}, {id}).done, 1u);
    EXPECT_EQ(read(file), "not a virus");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_TRUE(store_->index().items.empty());
}

TEST_F(QuarantineTest, AddsOnlyRegularFilesInsideTheScope) {
    const std::string file = write(files_ + "/a.txt", "a");
    write(outside_ + "/b.txt", "b");
    fs::create_symlink(file, files_ + "/link");
    fs::create_symlink(outside_, files_ + "/away");
    write(folder_ + "/inside.txt", "q");
    const std::string windows = tsl::platform::windows_path(files_ + "/a.txt");
    const std::vector<std::string> refused = {
        "a.txt",                               // relative
        "C:a.txt",                             // relative to a drive's current folder
        "\\a.txt",                             // relative to the current drive's root
        files_ + "/missing.txt",               // no such file
        files_,                                // a folder
        files_ + "/link",                      // a symbolic link
        files_ + "/away/b.txt",                // its folder resolves outside the scope
        outside_ + "/b.txt",                   // outside the scope
        files_ + "/../quarantine/inside.txt",  // inside the quarantine
        files_ + "/nofolder/x.txt",            // a folder that does not exist
        files_ + "/..",                        // not a file name
    };
    for (const std::string& path : refused) {
        EXPECT_EQ(run(qc::kAddFiles, {path}).refused, 1u) << path;
    }
    EXPECT_TRUE(store_->index().items.empty());
    EXPECT_TRUE(fs::exists(outside_ + "/b.txt"));
    EXPECT_TRUE(fs::exists(file));
    // The Windows form of a path inside the scope is taken.
    EXPECT_EQ(run(qc::kAddFiles, {windows}).done, 1u) << windows;
    EXPECT_EQ(store_->index().items[0].named_path, windows);
    EXPECT_EQ(store_->index().items[0].host_path, file);
}

TEST_F(QuarantineTest, RestoresOnlyToTheRecordedLocation) {
    const std::string file = write(files_ + "/doc.txt", "original");
    ASSERT_EQ(run(qc::kAddFiles, {file}).done, 1u);
    const int id = only_id();

    // Another destination, or one path too many, is refused and the item stays.
    EXPECT_EQ(run(qc::kRestore, {outside_ + "/doc.txt"}, {id}).refused, 1u);
    EXPECT_EQ(run(qc::kForcedRestore, {file, file}, {id}).refused, 1u);
    EXPECT_EQ(run(qc::kRestore, {outside_ + "/doc.txt"}).refused, 1u);  // no item from there
    EXPECT_FALSE(fs::exists(outside_ + "/doc.txt"));

    // A file in the way stays unless the restore is forced.
    write(file, "newer");
    EXPECT_EQ(run(qc::kRestore, {file}, {id}).refused, 1u);
    EXPECT_EQ(read(file), "newer");
    EXPECT_EQ(run(qc::kForcedRestore, {file}).done, 1u);  // chosen by its location
    EXPECT_EQ(read(file), "original");
}

TEST_F(QuarantineTest, RefusesARestoreThroughAFolderThatChanged) {
    const std::string file = write(files_ + "/doc.txt", "original");
    ASSERT_EQ(run(qc::kAddFiles, {file}).done, 1u);
    const int id = only_id();
    fs::remove_all(files_);
    fs::create_directory_symlink(outside_, files_);  // the folder now leads elsewhere
    EXPECT_EQ(run(qc::kForcedRestore, {}, {id}).refused, 1u);
    EXPECT_FALSE(fs::exists(outside_ + "/doc.txt"));
    EXPECT_EQ(store_->index().items.size(), 1u);

    fs::remove(files_);
    fs::create_directory(files_);
    fs::create_directory(file);  // a folder where the file was: not even a forced restore
    EXPECT_EQ(run(qc::kForcedRestore, {}, {id}).refused, 1u);
}

TEST_F(QuarantineTest, RemovesAndFlagsItems) {
    ASSERT_EQ(run(qc::kAddFiles, {write(files_ + "/1", "1"), write(files_ + "/2", "2")}).done, 2u);
    const auto items = store_->index().items;
    const int first = static_cast<int>(items[0].id);
    const int second = static_cast<int>(items[1].id);
    EXPECT_EQ(run(qc::kMarkAsSent, {}, {first, 999}).done, 1u);
    EXPECT_EQ(store_->index().items[0].flags, tsl::tools::kItemSentForAnalysis);
    EXPECT_EQ(run(qc::kRemove, {}, {first, 0, -1}).done, 1u);
    EXPECT_FALSE(fs::exists(folder_ + "/" + tsl::tools::item_file_name(items[0].id)));
    ASSERT_EQ(store_->index().items.size(), 1u);
    EXPECT_EQ(static_cast<int>(store_->index().items[0].id), second);
    // Ids are not handed out again.
    ASSERT_EQ(run(qc::kAddFiles, {write(files_ + "/3", "3")}).done, 1u);
    EXPECT_GT(store_->index().items.back().id, items[1].id);
}

// The moment between the checks and the move, when another user swaps what was checked: the
// service acts only on what it opened.
TEST_F(QuarantineTest, ASwapBetweenTheCheckAndTheMoveTouchesNothingElse) {
    const std::string victim = write(outside_ + "/victim", "secret");
    ::chmod(victim.c_str(), 0644);
    const std::string file = write(files_ + "/f.txt", "mine");
    fs::create_symlink(victim, files_ + "/lure");
    store_->set_step_hook([&](std::string_view step) {
        if (step == "move") {  // the file becomes a link to the victim, atomically
            ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, (files_ + "/lure").c_str(),
                        RENAME_EXCHANGE);
        }
    });
    EXPECT_EQ(run(qc::kAddFiles, {file}).refused, 1u);
    EXPECT_EQ(mode_of(victim), 0644u);
    EXPECT_TRUE(fs::is_symlink(file));  // what was swapped in went back where it was
    EXPECT_EQ(read(files_ + "/lure"), "mine");
    EXPECT_TRUE(store_->index().items.empty());
    EXPECT_TRUE(fs::is_empty(folder_));

    // A restore whose folder is swapped for a link after it was opened goes into the folder
    // that was checked, never through the link.
    store_->set_step_hook(nullptr);
    const std::string doc = write(files_ + "/doc.txt", "original");
    ::chmod(doc.c_str(), 0640);
    ASSERT_EQ(run(qc::kAddFiles, {doc}).done, 1u);
    write(outside_ + "/doc.txt", "theirs");
    store_->set_step_hook([&](std::string_view step) {
        if (step == "move") {
            fs::rename(files_, files_ + "-moved");
            fs::create_directory_symlink(outside_, files_);
        }
    });
    EXPECT_EQ(run(qc::kForcedRestore, {}, {only_id()}).done, 1u);
    EXPECT_EQ(read(outside_ + "/doc.txt"), "theirs");
    EXPECT_EQ(mode_of(outside_ + "/doc.txt"), mode_of(outside_ + "/victim"));
    EXPECT_EQ(read(files_ + "-moved/doc.txt"), "original");
    EXPECT_EQ(mode_of(files_ + "-moved/doc.txt"), 0640u);
}

// A crash at every step of every change: the store a restart makes has each file exactly once,
// whole, at its origin or as an item; and the next add works.
TEST_F(QuarantineTest, ACrashAtAnyStepLeavesEveryFileOnceAndWhole) {
    struct Crash {};
    const std::string file = files_ + "/c.txt";
    const std::vector<DWORD> commands = {qc::kAddFiles, qc::kRestore, qc::kRemove, qc::kMarkAsSent};
    for (const DWORD command : commands) {
        for (int crash_at = 1;; ++crash_at) {
            // A fresh start: the file at its origin, or quarantined for the other commands.
            fs::remove_all(folder_);
            fs::create_directories(folder_);
            write(file, "contents");
            reopen();
            if (command != qc::kAddFiles) {
                ASSERT_EQ(run(qc::kAddFiles, {file}).done, 1u);
            }
            const int id = command == qc::kAddFiles ? 0 : only_id();
            int steps = 0;
            store_->set_step_hook([&](std::string_view) {
                if (++steps == crash_at) {
                    throw Crash{};
                }
            });
            bool crashed = false;
            try {
                if (command == qc::kAddFiles) {
                    run(qc::kAddFiles, {file});
                } else {
                    run(command, {}, {id});
                }
            } catch (const Crash&) {
                crashed = true;
            }
            reopen();
            const std::string at = "command " + std::to_string(command) + ", crash at step " +
                                   std::to_string(crash_at);
            const auto& items = store_->index().items;
            ASSERT_LE(items.size(), 1u) << at;
            const bool at_origin = fs::exists(file);
            if (command == qc::kRemove && items.empty()) {
                EXPECT_FALSE(at_origin) << at;  // removed, as asked
            } else {
                EXPECT_NE(at_origin, items.size() == 1) << at;
                EXPECT_EQ(read(at_origin ? file : item_file(items[0].id)), "contents") << at;
            }
            // The folder holds the index, and the file and record of each item: nothing else.
            std::set<std::string> names;
            for (const auto& e : fs::directory_iterator(folder_)) {
                names.insert(e.path().filename().string());
            }
            std::set<std::string> expected = {tsl::tools::kQuarantineIndexName};
            for (const auto& item : items) {
                expected.insert(tsl::tools::item_file_name(item.id));
                expected.insert(tsl::tools::item_record_name(item.id));
                EXPECT_EQ(item.host_path, file) << at;
            }
            if (!names.count(tsl::tools::kQuarantineIndexName)) {
                expected.erase(tsl::tools::kQuarantineIndexName);  // never written yet
            }
            EXPECT_EQ(names, expected) << at;
            const std::string next = write(files_ + "/next.txt", "next");
            EXPECT_EQ(run(qc::kAddFiles, {next}).done, 1u) << at;
            fs::remove(file);
            if (!crashed) {
                break;
            }
        }
    }
}

// A write that fails (here: a folder where the index or the record must go) is a refusal with
// everything as it was before.
TEST_F(QuarantineTest, AFailedWriteIsARefusalWithNothingChanged) {
    const std::string file = write(files_ + "/w.txt", "written");
    ::chmod(file.c_str(), 0604);
    const std::string index = folder_ + "/" + tsl::tools::kQuarantineIndexName;
    std::string in_the_way;
    store_->set_step_hook([&](std::string_view step) {
        if (step == in_the_way) {
            const std::string name =
                step == "index"
                    ? index
                    : folder_ + "/" + tsl::tools::item_record_name(store_->index().next_id);
            fs::remove(name);
            fs::create_directory(name);
        }
    });
    for (const std::string step : {"record", "index"}) {
        in_the_way = step;
        EXPECT_EQ(run(qc::kAddFiles, {file}).refused, 1u) << step;
        EXPECT_EQ(read(file), "written") << step;
        EXPECT_EQ(mode_of(file), 0604u) << step;
        EXPECT_TRUE(store_->index().items.empty()) << step;
        fs::remove_all(step == "index"
                           ? index
                           : folder_ + "/" + tsl::tools::item_record_name(store_->index().next_id));
    }
    in_the_way.clear();
    ASSERT_EQ(run(qc::kAddFiles, {file}).done, 1u);
    const int id = only_id();
    in_the_way = "index";
    EXPECT_EQ(run(qc::kRestore, {}, {id}).refused, 1u);
    EXPECT_EQ(run(qc::kRemove, {}, {id}).refused, 1u);
    EXPECT_EQ(run(qc::kMarkAsSent, {}, {id}).refused, 1u);
    EXPECT_FALSE(fs::exists(file));
    fs::remove_all(index);
    in_the_way.clear();
    reopen();
    ASSERT_EQ(only_id(), id);
    EXPECT_EQ(store_->index().items[0].flags, 0u);
    EXPECT_EQ(read(item_file(static_cast<DWORD>(id))), "written");
}

// On start the folder and the index are reconciled: a damaged index is kept aside and rebuilt
// from the items' records; a file with no record is taken in only when it is the service's own.
TEST_F(QuarantineTest, ADamagedIndexIsKeptAsideAndRebuilt) {
    const std::string a = write(files_ + "/a.txt", "a");
    const std::string b = write(files_ + "/b.txt", "b");
    ASSERT_EQ(run(qc::kAddFiles, {a, b}).done, 2u);
    const DWORD second = store_->index().items[1].id;
    store_.reset();
    const std::string index = folder_ + "/" + tsl::tools::kQuarantineIndexName;
    std::string bytes = read(index);
    bytes[bytes.size() / 2] ^= 0x5A;
    bytes[bytes.size() / 2 + 1] ^= 0x5A;
    std::ofstream(index, std::ios::binary | std::ios::trunc) << bytes;
    fs::remove(folder_ + "/" + tsl::tools::item_record_name(second));  // b's record is lost too
    reopen();
    EXPECT_TRUE(log_.contains("is damaged; it is kept as QMng.idx.damaged"));
    EXPECT_EQ(read(index + ".damaged"), bytes);
    ASSERT_EQ(store_->index().items.size(), 2u);
    EXPECT_EQ(store_->index().items[0].host_path, a);  // from its record
    EXPECT_EQ(store_->index().items[1].flags, tsl::tools::kItemOriginUnknown);
    EXPECT_EQ(run(qc::kRestore, {}, {static_cast<int>(second)}).refused, 1u);
    EXPECT_EQ(run(qc::kRestore, {a}).done, 1u);
    EXPECT_EQ(run(qc::kRemove, {}, {static_cast<int>(second)}).done, 1u);
    EXPECT_EQ(read(a), "a");

    // What tslctl reads says the same.
    tsl::tools::QuarantineIndex seen;
    ASSERT_TRUE(tsl::tools::load_quarantine_index(index, seen));
    EXPECT_TRUE(seen.items.empty());
    EXPECT_GT(seen.next_id, second);
}

// A file the index does not list, with its record, beside a whole copy of it where the record says
// it belongs, is what an add or a restore across file systems left when it broke off between
// the copy and the removal of the other file: the copy goes. Any other difference, or an index
// that did not check out (every item is then rebuilt from its record), and it is taken back in.
TEST_F(QuarantineTest, AnUnlistedCopyOfAFileWholeWhereItBelongsGoesOnlyBesideAWholeIndex) {
    struct Case {
        const char* name;
        const char* at_origin;
        bool damage_index;
        bool removed;
    };
    const Case cases[] = {
        {"the same bytes, a whole index", "payload", false, true},
        {"other bytes", "payloaD", false, false},
        {"the same bytes, a damaged index", "payload", true, false},
    };
    const std::string index = folder_ + "/" + tsl::tools::kQuarantineIndexName;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write(files_ + "/copied.txt", "payload");
        reopen();
        ASSERT_EQ(run(qc::kAddFiles, {path}).done, 1u);
        const DWORD id = store_->index().items.back().id;
        store_.reset();
        write(path, c.at_origin);  // a file of its own, as a copy would be
        tsl::tools::QuarantineIndex without;
        without.next_id = id + 1;
        ASSERT_TRUE(tsl::tools::store_quarantine_index(index, without));
        if (c.damage_index) {
            std::string bytes = read(index);
            bytes[bytes.size() / 2] ^= 0x5A;
            std::ofstream(index, std::ios::binary | std::ios::trunc) << bytes;
        }
        const std::size_t from = log_.lines().size();
        reopen();
        const auto lines = log_.lines();
        const bool said =
            std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end(),
                        [](const std::string& line) {
                            return line.find("an add or a restore broke off") != std::string::npos;
                        });
        EXPECT_EQ(said, c.removed);
        EXPECT_EQ(fs::exists(item_file(id)), !c.removed);
        EXPECT_EQ(fs::exists(folder_ + "/" + tsl::tools::item_record_name(id)), !c.removed);
        EXPECT_EQ(store_->index().items.size(), c.removed ? 0u : 1u);
        EXPECT_EQ(read(path), c.at_origin);
        // Clean for the next case.
        if (!c.removed) {
            EXPECT_EQ(run(qc::kRemove, {}, {static_cast<int>(id)}).done, 1u);
        }
        fs::remove(path);
        fs::remove(index + ".damaged");
    }
}

// Files of another user in the folder (which only the service's user should be able to write) are
// never loaded nor taken in, and new ids go around them.
TEST_F(QuarantineTest, FilesAnotherUserPlantedAreIgnored) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give files to another user";
    }
    const uid_t other = 54321;
    const std::string victim = write(outside_ + "/victim", "victim");
    // An index and an item with its record, all made by another user, sending a restore to the
    // victim.
    tsl::tools::QuarantineItem planted;
    planted.id = 1;
    planted.named_path = planted.host_path = victim;
    const std::string index = folder_ + "/" + tsl::tools::kQuarantineIndexName;
    tsl::tools::QuarantineIndex fake;
    fake.items.push_back(planted);
    fake.next_id = 2;
    store_.reset();
    ASSERT_TRUE(tsl::tools::store_quarantine_index(index, fake));
    ASSERT_TRUE(tsl::tools::store_quarantine_item(folder_ + "/" + tsl::tools::item_record_name(1),
                                                  planted));
    write(item_file(1), "planted");
    write(item_file(2), "planted too");  // no record
    for (const std::string& name :
         {index, item_file(1), item_file(2), folder_ + "/" + tsl::tools::item_record_name(1)}) {
        ASSERT_EQ(::chown(name.c_str(), other, other), 0);
    }
    tsl::tools::QuarantineIndex seen;
    EXPECT_FALSE(tsl::tools::load_quarantine_index(index, seen));  // tslctl does not trust it

    reopen();
    EXPECT_TRUE(store_->index().items.empty());
    EXPECT_TRUE(log_.contains("is not a regular file of the service's own user or root"));
    EXPECT_TRUE(log_.contains("never taken in"));
    EXPECT_EQ(run(qc::kForcedRestore, {}, {1}).refused, 1u);
    EXPECT_EQ(read(victim), "victim");
    const std::string file = write(files_ + "/new.txt", "new");
    ASSERT_EQ(run(qc::kAddFiles, {file}).done, 1u);
    EXPECT_EQ(only_id(), 3);  // past the names in use
    EXPECT_EQ(read(item_file(1)), "planted");

    // A symbolic link as the index is not followed either.
    store_.reset();
    fs::remove(index);
    fs::create_symlink(victim, index);
    reopen();
    EXPECT_EQ(read(victim), "victim");
    EXPECT_FALSE(fs::is_symlink(index));  // the rebuilt index took its place
    EXPECT_EQ(only_id(), 3);

    // A quarantine folder of another user is not used at all.
    store_.reset();
    ASSERT_EQ(::chown(folder_.c_str(), other, other), 0);
    reopen();
    EXPECT_FALSE(store_->available());
    EXPECT_EQ(run(qc::kAddFiles, {write(files_ + "/x", "x")}).refused, 1u);
}

// A hard link is another name of a file that may be anyone's (even root's, with protected
// hard links, when it is writable by all): a file of more than one name is never added, taken in
// at start or changed, so its bits stay whatever name it is reached by.
TEST_F(QuarantineTest, AFileWithASecondNameIsNeitherTakenNorChanged) {
    const std::string shared = write(outside_ + "/shared", "shared");
    ASSERT_EQ(::chmod(shared.c_str(), 0666), 0);
    const std::string named = files_ + "/named";
    ASSERT_EQ(::link(shared.c_str(), named.c_str()), 0);
    EXPECT_EQ(run(qc::kAddFiles, {named}).refused, 1u);
    EXPECT_TRUE(
        log_.contains("it has 2 hard links; the quarantine takes only a file with one name"));
    EXPECT_TRUE(store_->index().items.empty());
    EXPECT_EQ(mode_of(shared), 0666u);
    EXPECT_EQ(read(named), "shared");

    // At start: an item file that is another name of it (no record), and a file of one name
    // whose record is another name of a file outside.
    const std::string record_outside =
        write(outside_ + "/record", "not a record");  // whatever it holds, it is not read
    store_.reset();
    ASSERT_EQ(::link(shared.c_str(), item_file(7).c_str()), 0);
    write(item_file(8), "eight");
    const std::string record8 = folder_ + "/" + tsl::tools::item_record_name(8);
    ASSERT_EQ(::link(record_outside.c_str(), record8.c_str()), 0);
    reopen();
    EXPECT_TRUE(store_->index().items.empty());
    EXPECT_EQ(mode_of(shared), 0666u);
    EXPECT_EQ(read(item_file(7)), "shared");
    EXPECT_TRUE(fs::exists(record8));  // left where it is, not removed as a stray
    EXPECT_EQ(read(record_outside), "not a record");
    EXPECT_TRUE(log_.contains(tsl::tools::item_file_name(7) +
                              " in the folder is left alone: it has 3 hard links"));
    EXPECT_TRUE(log_.contains(tsl::tools::item_file_name(8) + " and its record are left alone"));

    // A listed item whose file got a second name stays listed, unchanged, and is not restored
    // through it.
    const std::string file = write(files_ + "/mine.txt", "mine");
    ASSERT_EQ(run(qc::kAddFiles, {file}).done, 1u);
    const int id = only_id();
    const std::string second = outside_ + "/second";
    ASSERT_EQ(::link(item_file(static_cast<DWORD>(id)).c_str(), second.c_str()), 0);
    ASSERT_EQ(::chmod(second.c_str(), 0644), 0);
    reopen();
    EXPECT_EQ(only_id(), id);
    EXPECT_EQ(mode_of(second), 0644u);
    EXPECT_TRUE(log_.contains("is left as it is: it has 2 hard links"));
    EXPECT_EQ(run(qc::kRestore, {}, {id}).refused, 1u);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(mode_of(second), 0644u);
}

// Across file systems the file is copied (the original goes only once the copy is listed) and
// copied back on restore, with its permission bits.
TEST_F(QuarantineTest, MovesAcrossFileSystemsByCopying) {
    struct stat shm {};
    struct stat here {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(folder_.c_str(), &here) != 0 ||
        shm.st_dev == here.st_dev) {
        GTEST_SKIP() << "needs /dev/shm on a file system of its own";
    }
    std::string away = "/dev/shm/tessaline-test-XXXXXX";
    ASSERT_NE(::mkdtemp(away.data()), nullptr);
    const std::unique_ptr<std::string, void (*)(std::string*)> gone(&away, [](std::string* p) {
        std::error_code ignored;
        fs::remove_all(*p, ignored);
    });
    const std::string file = write(away + "/far.txt", "far away");
    ::chmod(file.c_str(), 0640);
    QuarantineStore store(folder_ + "2", "/", log_);
    store.load();
    ASSERT_EQ(run_on(store, qc::kAddFiles, {file}).done, 1u);
    EXPECT_FALSE(fs::exists(file));
    const DWORD id = store.index().items[0].id;
    const std::string stored = folder_ + "2/" + tsl::tools::item_file_name(id);
    EXPECT_EQ(read(stored), "far away");
    EXPECT_EQ(mode_of(stored), 0600u);
    EXPECT_EQ(run_on(store, qc::kRestore, {}, {static_cast<int>(id)}).done, 1u);
    EXPECT_EQ(read(file), "far away");
    EXPECT_EQ(mode_of(file), 0640u);
    EXPECT_FALSE(fs::exists(stored));
    EXPECT_EQ(std::distance(fs::directory_iterator(away), fs::directory_iterator()), 1);
}

// An index of the earlier version (no inode, no records beside the files) is taken as it is: its
// items keep their origin and get their records, so that a later loss of the index loses nothing.
TEST_F(QuarantineTest, AnIndexOfTheEarlierVersionKeepsItsItems) {
    store_.reset();
    tsl::tools::QuarantineItem old;
    old.id = 7;
    old.named_path = old.host_path = files_ + "/old.txt";
    old.mode = 0644;
    tsl::tools::QuarantineIndex index;
    index.items.push_back(old);
    index.next_id = 8;
    ASSERT_TRUE(tsl::tools::store_quarantine_index(folder_ + "/" + tsl::tools::kQuarantineIndexName,
                                                   index));
    write(item_file(7), "old");
    reopen();
    ASSERT_EQ(only_id(), 7);
    EXPECT_NE(store_->index().items[0].inode, 0u);
    EXPECT_TRUE(fs::exists(folder_ + "/" + tsl::tools::item_record_name(7)));
    fs::remove(folder_ + "/" + tsl::tools::kQuarantineIndexName);
    reopen();
    ASSERT_EQ(only_id(), 7);
    EXPECT_EQ(run(qc::kRestore, {files_ + "/old.txt"}).done, 1u);
    EXPECT_EQ(read(files_ + "/old.txt"), "old");
    EXPECT_EQ(mode_of(files_ + "/old.txt"), 0644u);
}

}  // namespace
