// Tests of object files and images: their exact bytes, loading what was made elsewhere, refusing
// damaged files or another kind, and keeping the previous file whole when a store fails.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/literal_codec.h"
#include "support/fault_loop.h"
#include "tessaline/core/base.h"
#include "tessaline/platform/byte_order.h"
#include "tessaline/platform/file.h"
#ifndef _WIN32
#include "tessaline/platform/paths.h"
#endif

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The record of a CBase, laid out by hand.
Bytes base_record(const std::string& name, std::uint32_t type, std::uint32_t record_type) {
    // Room for the header, filled in last because the total size is known only once the entries
    // are appended. For the name "abc" the header takes 16 bytes and the name entry, the type
    // entry and the terminator 12 each, 52 in all.
    Bytes r(16);
    const auto put32 = [&r](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            r.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    put32(1001);
    // An entry is an id, the length of its data and the data. The length counts the closing NUL,
    // so "abc" gives 4 and an empty name gives 1.
    put32(static_cast<std::uint32_t>(name.size() + 1));
    r.insert(r.end(), name.begin(), name.end());
    r.push_back(0);
    put32(1002);
    put32(4);
    put32(type);
    // The terminator is an entry with id 0 and a 4-byte value. It fills the last 12 bytes, which
    // is where the damage tests look for it.
    put32(0);
    put32(4);
    put32(0);
    tsl::store_le32(r.data(), record_type);
    tsl::store_le32(r.data() + 4, 0);
    tsl::store_le32(r.data() + 8, static_cast<std::uint32_t>(r.size()));
    tsl::store_le32(r.data() + 12, 3);
    return r;
}

// An object file and an object image made without the library.
Bytes object_image(const Bytes& record) {
    // The header stands in front unpacked, and the stream packs the whole record, header included.
    // A test can therefore alter the type word at offset 0 or the total at offset 8 while the
    // packed copy stays as it was.
    Bytes image(record.begin(), record.begin() + 16);
    const Bytes stream = oracle::compress(record);
    image.insert(image.end(), stream.begin(), stream.end());
    return image;
}
Bytes object_file(const Bytes& record) {
    Bytes file(4);
    // The checksum covers the unpacked record, not the stream. Its 4 bytes push the image along,
    // so in a file the type word is at offset 4, the total at 12 and the stream at 20.
    tsl::store_le32(file.data(), oracle::crc32_bitwise(record.data(), record.size(), 0));
    const Bytes image = object_image(record);
    file.insert(file.end(), image.begin(), image.end());
    return file;
}

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}
void write_file(const std::string& path, const Bytes& b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Makes a name of exactly n characters from folder-like pieces, cutting the last piece where it
// passes n. The fixed seed gives the same name in every run, and the random numbers keep long
// names from compressing to almost nothing.
std::string long_name(std::size_t n) {
    std::mt19937 rng(42);
    std::string s;
    while (s.size() < n)
        s += "Folder" + std::to_string(rng() % 500) + "\\";
    s.resize(n);
    return s;
}

#ifndef _WIN32
// Runs `body` in a child process: its exit code, or minus the signal that ended it.
int in_child(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        // _exit skips the exit handlers and static destructors inherited from the parent, so the
        // child does not write the test runner's buffered output a second time.
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}
#endif

#ifdef _WIN32
// On Windows the files are in the machine's own C:\objects, which the tests make and remove: only
// on a machine that is there for the tests.
class ObjectFile : public ::testing::Test {
protected:
    void SetUp() override {
        const char* machine = std::getenv("TESSALINE_TEST_MACHINE");
        ASSERT_TRUE(machine != nullptr && std::string(machine) == "1")
            << "not a test machine (TESSALINE_TEST_MACHINE)";
        std::error_code ec;
        fs::remove_all(folder(), ec);
        // create_directories returns true only when it made a folder, so a leftover folder that
        // could not be removed fails the setup instead of mixing old files into the test.
        ASSERT_TRUE(fs::create_directories(folder()));
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(folder(), ec);
    }
    std::string folder() const { return "C:/objects"; }
    std::vector<std::string> folder_entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder()))
            names.push_back(e.path().filename().string());
        return names;
    }
};
#else
// Points the library's drive C at a drive_c folder below a temporary root. What a test stores as
// C:\objects\settings.obj is then read back by the checks from root_ +
// "/drive_c/objects/settings.obj".
class ObjectFile : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tsl_objfile_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ + "/drive_c/objects");
        tsl::platform::set_root_folder(root_);
    }
    void TearDown() override {
        tsl::platform::set_root_folder("");
        std::error_code ec;
        // One test takes the write permission from the objects folder. Unless it is given back, an
        // ordinary user cannot delete the files inside and the temporary root stays behind.
        fs::permissions(folder(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root_, ec);
    }
    std::string folder() const { return root_ + "/drive_c/objects"; }
    std::vector<std::string> folder_entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder()))
            names.push_back(e.path().filename());
        return names;
    }
    std::string root_;
};
#endif

const char* const kPath = "C:\\objects\\settings.obj";

}  // namespace

// Checks the stored bytes and the loaded values for an empty, a short and a 40000-character name.
// The three stores go to one path, so the final listing also shows that no temporary is left
// beside the file.
TEST_F(ObjectFile, StoresExactlyTheIndependentBytesAndLoadsThemBack) {
    const std::string names[] = {"", "abc", long_name(40000)};
    for (const std::string& name : names) {
        SCOPED_TRACE(name.size());
        CBase stored(name.c_str(), 7);
        ASSERT_EQ(stored.StoreToFile(kPath), 0);
        const Bytes record = base_record(name, 7, 0x10000001u);
        EXPECT_EQ(read_file(folder() + "/settings.obj"), object_file(record));

        CBase loaded;
        loaded.m_dwType = 99;
        EXPECT_EQ(loaded.LoadFromFile(kPath), 0);
        EXPECT_EQ(loaded.GetNameStdStr(), name);
        EXPECT_EQ(loaded.m_dwType, 7u);
    }
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"settings.obj"});
}

TEST_F(ObjectFile, LoadsFilesAndImagesMadeIndependently) {
    for (const std::string& name : {std::string("task"), long_name(30000)}) {
        const Bytes record = base_record(name, 0x55, 0x10000001u);
        write_file(folder() + "/made.obj", object_file(record));
        CBase from_file;
        EXPECT_EQ(from_file.LoadFromFile("C:\\objects\\made.obj"), 0);
        EXPECT_EQ(from_file.GetNameStdStr(), name);
        EXPECT_EQ(from_file.m_dwType, 0x55u);

        const Bytes image = object_image(record);
        // The last argument 1 makes LoadFromMemory release the buffer, so it gets a block from
        // malloc. The vector frees its own storage, which would then be released twice.
        void* copy = std::malloc(image.size());
        std::memcpy(copy, image.data(), image.size());
        CBase from_memory;
        EXPECT_EQ(from_memory.LoadFromMemory(copy, static_cast<DWORD>(image.size()), 1), 0);
        EXPECT_EQ(from_memory.GetNameStdStr(), name);
        EXPECT_EQ(from_memory.m_dwType, 0x55u);
    }
}

// A refused load must return 1 and leave the object as it was. The object starts with a name and
// type that differ from the file's, so a load that fails after taking over a part would show.
TEST_F(ObjectFile, RefusesDamagedFiles) {
    const Bytes record = base_record("abc", 7, 0x10000001u);
    const Bytes good = object_file(record);
    const auto with = [&good](std::size_t offset, std::uint32_t value) {
        Bytes b = good;
        tsl::store_le32(b.data() + offset, value);
        return b;
    };
    Bytes other_content = record;
    // Index 52 - 20 = 32 is the low byte of the type entry's length, which turns from 4 into 5.
    other_content[other_content.size() - 20] ^= 0x01;  // a byte of the type entry
    // The first 20 bytes, checksum and plain header, still belong to the good record. The new
    // stream unpacks to the right size, but its content no longer matches the checksum.
    Bytes altered_stream(good.begin(), good.begin() + 20);
    const Bytes stream = oracle::compress(other_content);
    altered_stream.insert(altered_stream.end(), stream.begin(), stream.end());
    Bytes flipped_checksum = good;
    flipped_checksum[0] ^= 0x80;
    // A record whose checksum and sizes check out but whose entries run on past its terminator.
    Bytes unterminated = record;
    // Offset 52 - 12 = 40 holds the terminator's id. With 5 in place of 0 it becomes an ordinary
    // entry ending exactly at byte 52, so a walk looking for id 0 finds the record used up.
    tsl::store_le32(unterminated.data() + unterminated.size() - 12, 5);

    // The first 20 bytes are checksum and header with no stream, and 21 add a single stream byte.
    // The smallest record is a header and a terminator, 16 + 12 = 28 bytes, so a total of 27 falls
    // just below it. A total of 56 is plausible by itself and is wrong only against the 52 bytes
    // that unpack.
    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {
        {"20 bytes", Bytes(good.begin(), good.begin() + 20)},
        {"21 bytes", Bytes(good.begin(), good.begin() + 21)},
        {"checksum altered", flipped_checksum},
        {"stream altered", altered_stream},
        {"another record type", with(4, 0x1008)},
        {"total below the smallest record", with(12, 27)},
        {"total beyond what the stream can hold", with(12, 0xFFFFFFF0u)},
        {"total differs from the record's",
         with(12, static_cast<std::uint32_t>(record.size() + 4))},
        {"stream cut short", Bytes(good.begin(), good.end() - 1)},
        {"entries without a terminator", object_file(unterminated)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(folder() + "/bad.obj", c.file);
        CBase object("keep", 5);
        EXPECT_EQ(object.LoadFromFile("C:\\objects\\bad.obj"), 1);
        EXPECT_EQ(object.GetNameStdStr(), "keep");
        EXPECT_EQ(object.m_dwType, 5u);
    }
    CBase object("keep", 5);
    EXPECT_EQ(object.LoadFromFile(nullptr), 1);
    EXPECT_EQ(object.LoadFromFile(""), 1);
    EXPECT_EQ(object.LoadFromFile("C:\\objects\\missing.obj"), 1);
    EXPECT_EQ(object.GetNameStdStr(), "keep");
}

// An image carries no checksum, so altered content has no case here. The offsets are 4 lower than
// in a file: the type word is at 0 and the total at 8.
TEST_F(ObjectFile, RefusesDamagedImagesAndReleasesThemWhenAsked) {
    const Bytes record = base_record("abc", 7, 0x10000001u);
    const Bytes good = object_image(record);
    Bytes unterminated = record;
    tsl::store_le32(unterminated.data() + unterminated.size() - 12, 5);
    const auto with = [&good](std::size_t offset, std::uint32_t value) {
        Bytes b = good;
        tsl::store_le32(b.data() + offset, value);
        return b;
    };
    struct Case {
        const char* name;
        Bytes image;
    } cases[] = {
        {"16 bytes", Bytes(good.begin(), good.begin() + 16)},
        {"another record type", with(0, 0x1008)},
        {"total below the smallest record", with(8, 27)},
        {"total beyond what the stream can hold", with(8, 0xFFFFFFF0u)},
        {"total differs from the record's", with(8, static_cast<std::uint32_t>(record.size() + 4))},
        {"stream cut short", Bytes(good.begin(), good.end() - 1)},
        {"entries without a terminator", object_image(unterminated)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CBase object("keep", 5);
        // Released by the call (a leak or a double release shows under the sanitizers).
        void* owned = std::malloc(c.image.size());
        std::memcpy(owned, c.image.data(), c.image.size());
        EXPECT_EQ(object.LoadFromMemory(owned, static_cast<DWORD>(c.image.size()), 1), 1);
        // Left alone.
        Bytes kept = c.image;
        EXPECT_EQ(object.LoadFromMemory(kept.data(), static_cast<DWORD>(kept.size()), 0), 1);
        // With 0 as the last argument the buffer stays the caller's and must be unchanged even
        // after a failed load.
        EXPECT_EQ(kept, c.image);
        EXPECT_EQ(object.GetNameStdStr(), "keep");
        EXPECT_EQ(object.m_dwType, 5u);
    }
    CBase object;
    EXPECT_EQ(object.LoadFromMemory(nullptr, 100, 1), 1);
}

// A store makes the folder for its file when just that one level is missing. For
// C:\objects\gone\deeper\a.obj two levels are missing, so it returns 1 and must not leave gone
// behind. Forward slashes and a host path follow the same rule.
TEST_F(ObjectFile, CreatesOnlyTheLastFolderLevel) {
    struct Case {
        std::string path;
        int result;
        std::string created;  // host folder that must exist afterwards, or empty
        std::string absent;   // host folder that must not exist afterwards, or empty
    } cases[] = {
        {"C:\\objects\\new\\a.obj", 0, folder() + "/new", ""},
        {"C:\\objects\\gone\\deeper\\a.obj", 1, "", folder() + "/gone"},
        {"C:/objects/slashed/a.obj", 0, folder() + "/slashed", ""},
        {folder() + "/host/a.obj", 0, folder() + "/host", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CBase object("x", 1);
        EXPECT_EQ(object.StoreToFile(c.path.c_str()), c.result);
        if (!c.created.empty()) {
            EXPECT_TRUE(fs::is_regular_file(c.created + "/a.obj"));
        }
        if (!c.absent.empty()) {
            EXPECT_FALSE(fs::exists(c.absent));
        }
    }
    // A bare name goes to the working folder and creates nothing.
    const fs::path before = fs::current_path();
    fs::current_path(folder());
    CBase object("x", 1);
    EXPECT_EQ(object.StoreToFile("bare.obj"), 0);
    // The working folder belongs to the whole process and TearDown deletes this one, so the former
    // folder is put back before the test ends.
    fs::current_path(before);
    EXPECT_TRUE(fs::is_regular_file(folder() + "/bare.obj"));
}

TEST_F(ObjectFile, ReplacesThePreviousFileWhole) {
    CBase first("first", 1);
    ASSERT_EQ(first.StoreToFile(kPath), 0);
    // The sizes go small, large, small. Writing the third object over the second without
    // shortening the file would leave old bytes behind the new ones.
    CBase second(long_name(20000).c_str(), 2);
    ASSERT_EQ(second.StoreToFile(kPath), 0);
    CBase third("third", 3);
    ASSERT_EQ(third.StoreToFile(kPath), 0);
    CBase loaded;
    EXPECT_EQ(loaded.LoadFromFile(kPath), 0);
    EXPECT_EQ(loaded.GetNameStdStr(), "third");
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"settings.obj"});
    // A folder in the way is no file to replace.
    fs::create_directory(folder() + "/taken.obj");
    EXPECT_EQ(third.StoreToFile("C:\\objects\\taken.obj"), 1);
    EXPECT_TRUE(fs::is_directory(folder() + "/taken.obj"));
}

TEST_F(ObjectFile, StoreThatCannotCompleteKeepsThePreviousFile) {
#ifdef _WIN32
    GTEST_SKIP() << "file size limits and child processes of Linux";
#else
    CBase previous("previous", 1);
    ASSERT_EQ(previous.StoreToFile(kPath), 0);
    const Bytes before = read_file(folder() + "/settings.obj");

    // A record big enough that its stream goes out in several pieces.
    CBase next(long_name(200000).c_str(), 2);
    // The probe is stored without a limit to learn the size of the complete file, then removed so
    // that it does not appear in the folder listings.
    ASSERT_EQ(next.StoreToFile("C:\\objects\\probe.obj"), 0);
    const auto full = static_cast<rlim_t>(fs::file_size(folder() + "/probe.obj"));
    fs::remove(folder() + "/probe.obj");

    // A full disk at every stage of the write: the header, the stream, its last byte.
    const rlim_t limits[] = {0, 10, 20, 21, full / 3, full / 2, full - 1};
    for (rlim_t limit : limits) {
        SCOPED_TRACE(limit);
        // The limit is set in a child because it would otherwise bind the test process too, and an
        // ordinary user cannot raise a lowered hard limit again. Ignoring SIGXFSZ turns a write
        // past the limit into an error return instead of the end of the process. With a 20-byte
        // header, a limit of 10 stops inside it, 20 right behind it and 21 one byte into the
        // stream.
        const int result = in_child([&] {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit l{limit, limit};
            setrlimit(RLIMIT_FSIZE, &l);
            return next.StoreToFile(kPath);
        });
        EXPECT_EQ(result, 1);
        EXPECT_EQ(read_file(folder() + "/settings.obj"), before);
        EXPECT_EQ(folder_entries(), std::vector<std::string>{"settings.obj"});
    }

    // A store killed in the middle of its write leaves the previous file whole.
    const int killed = in_child([&] {
        const rlimit l{full / 2, full / 2};
        setrlimit(RLIMIT_FSIZE, &l);
        return next.StoreToFile(kPath);
    });
    // SIGXFSZ keeps its default action in this child and ends it, so the store gets no chance to
    // clean up.
    EXPECT_EQ(killed, -SIGXFSZ);
    EXPECT_EQ(read_file(folder() + "/settings.obj"), before);
    // Its temporary is left; once it is old, the next store that succeeds removes it.
    ASSERT_EQ(folder_entries().size(), 2u);
    for (const auto& e : fs::directory_iterator(folder())) {
        // Both files are set back an hour, because a store judges by age whether a temporary may
        // still be in use.
        fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
    ASSERT_EQ(previous.StoreToFile(kPath), 0);
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"settings.obj"});

    // A folder the storing process may not write to.
    fs::permissions(folder(), fs::perms::owner_write, fs::perm_options::remove);
    // The root made by mkdtemp can be entered by its owner alone. A child that changes its user
    // must still pass through it, or the store would fail there and not at the write-protected
    // folder.
    fs::permissions(root_, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    const int refused = in_child([&] {
        // Root is not held back by permission bits, so the child gives up root first. The group
        // goes before the user, because after setuid the process may no longer change it. The 99
        // keeps a failure here apart from the store's own 1.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            return 99;
        }
        return next.StoreToFile(kPath);
    });
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(read_file(folder() + "/settings.obj"), before);
#endif
}

// A temporary named by adding to the target's name would pass the limit before the target does,
// and the store would fail. On Windows the folder part takes 11 characters, so the longest name
// has 260 - 1 - 11 = 248.
TEST_F(ObjectFile, NamesUpToTheLongestTheFolderTakesStore) {
    // Linux limits a name to 255 bytes; Windows a whole path to MAX_PATH - 1 characters.
#ifdef _WIN32
    const std::size_t longest = MAX_PATH - 1 - std::strlen("C:\\objects\\");
#else
    const std::size_t longest = 255;
#endif
    for (const std::size_t length :
         {std::size_t{200}, std::size_t{239}, std::size_t{245}, longest}) {
        SCOPED_TRACE(length);
        const std::string name = std::string(length - 4, 'n') + ".obj";
        const std::string path = std::string("C:\\objects\\") + name;
        CBase stored("long", 3);
        ASSERT_EQ(stored.StoreToFile(path.c_str()), 0);
        CBase loaded;
        EXPECT_EQ(loaded.LoadFromFile(path.c_str()), 0);
        EXPECT_EQ(loaded.GetNameStdStr(), "long");
        fs::remove(folder() + "/" + name);
    }
    EXPECT_TRUE(folder_entries().empty());
}

// One store must remove just the first of these files. A leftover goes when its name is .tsl-,
// twelve lower-case hexadecimal digits and .tmp, when it is old, and when nobody holds it open.
// Each of the other files fails one of these conditions.
TEST_F(ObjectFile, AStoreRemovesOnlyTheTemporariesKilledStoresLeft) {
    const auto make = [this](const std::string& name, bool old) {
        write_file(folder() + "/" + name, Bytes(10, 1));
        if (old) {
            fs::last_write_time(folder() + "/" + name,
                                fs::file_time_type::clock::now() - std::chrono::hours(1));
        }
    };
    make(".tsl-0123456789ab.tmp", true);   // abandoned
    make(".tsl-00000000cafe.tmp", false);  // a store may be writing it right now
    make(".tsl-aaaaaaaaaaaa.tmp", true);   // held open by a live store, below
    make(".tsl-ABCDEF012345.tmp", true);   // not a name a store makes (nor another's spelling)
    make(".tsl-0123.tmp", true);
    make("notes.tmp", true);
    // Share mode 0 asks for exclusive use. The handle must stay open across the store, since it is
    // all that protects this old and properly named file.
    HANDLE held = CreateFileA("C:\\objects\\.tsl-aaaaaaaaaaaa.tmp", GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    CBase object("x", 1);
    ASSERT_EQ(object.StoreToFile(kPath), 0);
    CloseHandle(held);
    auto left = folder_entries();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".tsl-00000000cafe.tmp", ".tsl-0123.tmp",
                                              ".tsl-ABCDEF012345.tmp", ".tsl-aaaaaaaaaaaa.tmp",
                                              "notes.tmp", "settings.obj"}));
}

// Every write, flush, rename and folder flush of a store failed in turn, once or for good (a disk
// that stays full): the store reports it, the previous file stays whole, no temporary is left.
// Only a failing folder flush comes after the rename: the new file is in place then, but not
// known to be on disk, and the store still says it failed.
TEST_F(ObjectFile, EveryFailingFileCallLeavesThePreviousFile) {
#ifdef _WIN32
    GTEST_SKIP() << "the file calls are the system's, outside the fault seam";
#else
    CBase previous("previous", 1);
    ASSERT_EQ(previous.StoreToFile(kPath), 0);
    const Bytes before = read_file(folder() + "/settings.obj");
    CBase next(long_name(100000).c_str(), 2);
    ASSERT_EQ(next.StoreToFile("C:\\objects\\probe.obj"), 0);
    const Bytes after = read_file(folder() + "/probe.obj");
    fs::remove(folder() + "/probe.obj");

    using tsl::test::faults::Fault;
    for (const Fault fault : {Fault::io_error, Fault::no_space, Fault::short_write}) {
        for (const bool persists : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "fault " << static_cast<int>(fault)
                                              << (persists ? " for good" : " once"));
            const std::uint64_t rounds = tsl::test::for_each_file_fault(
                {.fault = fault, .persists = persists}, [&] { return next.StoreToFile(kPath); },
                [&](std::uint64_t n, bool struck, int result) {
                    SCOPED_TRACE(n);
                    const Bytes now = read_file(folder() + "/settings.obj");
                    EXPECT_EQ(folder_entries(), std::vector<std::string>{"settings.obj"});
                    // Success is accepted when no fault struck, or when a single short write was
                    // followed by the rest of the data. A failure is accepted only when a fault
                    // did strike.
                    if (result == 0) {
                        EXPECT_EQ(now, after);
                        // Only a write cut short and then completed may succeed.
                        EXPECT_TRUE(!struck || (fault == Fault::short_write && !persists));
                    } else {
                        EXPECT_TRUE(struck);
                        EXPECT_TRUE(now == before || now == after);
                    }
                    // If the new bytes stayed in place, the next round could not tell an untouched
                    // file from a replaced one.
                    if (now != before) {
                        ASSERT_EQ(previous.StoreToFile(kPath), 0);  // the next round's start
                    }
                });
            // A header, several pieces of stream, the flush, the rename, the folder's flush.
            EXPECT_GE(rounds, 6u);
        }
    }
#endif
}

// LoadFromFile compares the file's type word with the object's own m_dwRecordType. The file is
// intact and holds 0x10000001, but the object expects 0x1008, so it is refused and keeps its
// values.
TEST_F(ObjectFile, ObjectOfAnotherKindIsRefused) {
    CBase stored("abc", 7);
    ASSERT_EQ(stored.StoreToFile(kPath), 0);
    CBase other("keep", 5);
    other.m_dwRecordType = 0x1008;
    EXPECT_EQ(other.LoadFromFile(kPath), 1);
    EXPECT_EQ(other.GetNameStdStr(), "keep");
    EXPECT_EQ(other.m_dwType, 5u);
}
