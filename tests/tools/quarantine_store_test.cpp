#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/temp_root.h"
#include "tessaline/platform/paths.h"
#include "tools/ccservice/quarantine_store.h"

namespace {

namespace fs = std::filesystem;
namespace qc = tsl::ccservice::quarantine_command;
using tsl::ccservice::QuarantineRequest;
using tsl::ccservice::QuarantineStore;

class QuarantineTest : public ::testing::Test {
protected:
    QuarantineTest() {
        fs::create_directories(files_);
        fs::create_directories(outside_);
        fs::create_directories(folder_);
        store_.load();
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
    tsl::ccservice::QuarantineResult run(DWORD command, std::vector<std::string> paths,
                                         std::vector<int> ids = {}) {
        QuarantineRequest r;
        r.command = command;
        r.paths = std::move(paths);
        r.ids = std::move(ids);
        return store_.run(r);
    }
    int only_id() const {
        EXPECT_EQ(store_.index().items.size(), 1u);
        return store_.index().items.empty() ? 0 : static_cast<int>(store_.index().items[0].id);
    }

    tsl::test::TempRoot root_;
    std::string files_ = root_.path() + "/scope/files";
    std::string outside_ = root_.path() + "/outside";
    std::string folder_ = root_.path() + "/scope/quarantine";
    tsl::ccservice::MemoryLog log_;
    QuarantineStore store_{folder_, root_.path() + "/scope", log_};
};

TEST_F(QuarantineTest, MovesAFileAsideAndBackWithItsMode) {
    const std::string file = write(files_ + "/eicar.txt", "not a virus");
    ::chmod(file.c_str(), 0640);
    EXPECT_EQ(run(qc::kAdd, {file}).done, 1u);
    EXPECT_FALSE(fs::exists(file));
    const int id = only_id();
    const std::string stored = folder_ + "/" + tsl::tools::item_file_name(static_cast<DWORD>(id));
    EXPECT_EQ(read(stored), "not a virus");
    EXPECT_EQ(fs::status(stored).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    // A new store over the same folder sees the item.
    QuarantineStore again(folder_, root_.path() + "/scope", log_);
    again.load();
    ASSERT_EQ(again.index().items.size(), 1u);
    EXPECT_EQ(again.index().items[0].host_path, file);

    EXPECT_EQ(run(qc::kRestore, {}, {id}).done, 1u);
    EXPECT_EQ(read(file), "not a virus");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_TRUE(store_.index().items.empty());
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
        EXPECT_EQ(run(qc::kAdd, {path}).refused, 1u) << path;
    }
    EXPECT_TRUE(store_.index().items.empty());
    EXPECT_TRUE(fs::exists(outside_ + "/b.txt"));
    EXPECT_TRUE(fs::exists(file));
    // The Windows form of a path inside the scope is taken.
    EXPECT_EQ(run(qc::kAdd, {windows}).done, 1u) << windows;
    EXPECT_EQ(store_.index().items[0].named_path, windows);
    EXPECT_EQ(store_.index().items[0].host_path, file);
}

TEST_F(QuarantineTest, RestoresOnlyToTheRecordedLocation) {
    const std::string file = write(files_ + "/doc.txt", "original");
    ASSERT_EQ(run(qc::kAdd, {file}).done, 1u);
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
    ASSERT_EQ(run(qc::kAdd, {file}).done, 1u);
    const int id = only_id();
    fs::remove_all(files_);
    fs::create_directory_symlink(outside_, files_);  // the folder now leads elsewhere
    EXPECT_EQ(run(qc::kForcedRestore, {}, {id}).refused, 1u);
    EXPECT_FALSE(fs::exists(outside_ + "/doc.txt"));
    EXPECT_EQ(store_.index().items.size(), 1u);

    fs::remove(files_);
    fs::create_directory(files_);
    fs::create_directory(file);  // a folder where the file was: not even a forced restore
    EXPECT_EQ(run(qc::kForcedRestore, {}, {id}).refused, 1u);
}

TEST_F(QuarantineTest, RemovesAndFlagsItems) {
    ASSERT_EQ(run(qc::kAdd, {write(files_ + "/1", "1"), write(files_ + "/2", "2")}).done, 2u);
    const auto items = store_.index().items;
    const int first = static_cast<int>(items[0].id);
    const int second = static_cast<int>(items[1].id);
    EXPECT_EQ(run(qc::kMarkSent, {}, {first, 999}).done, 1u);
    EXPECT_EQ(store_.index().items[0].flags, tsl::tools::kItemSentForAnalysis);
    EXPECT_EQ(run(qc::kRemove, {}, {first, 0, -1}).done, 1u);
    EXPECT_FALSE(fs::exists(folder_ + "/" + tsl::tools::item_file_name(items[0].id)));
    ASSERT_EQ(store_.index().items.size(), 1u);
    EXPECT_EQ(static_cast<int>(store_.index().items[0].id), second);
    // Ids are not handed out again.
    ASSERT_EQ(run(qc::kAdd, {write(files_ + "/3", "3")}).done, 1u);
    EXPECT_GT(store_.index().items.back().id, items[1].id);
}

}  // namespace
