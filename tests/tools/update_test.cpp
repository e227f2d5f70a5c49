// The engine's bases folder and the updates of the bases: where the first bases come from and
// which folders are refused; an update from a folder, file:// and HTTP that swaps the bases while
// the engine serves; damaged sources, a refusing engine, a stalled server and the built-in
// addresses, none of which changes the bases in force.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "ccservice/update/bases_folder.h"
#include "ccservice/update/manifest.h"
#include "ccservice/update/sha256.h"
#include "ccservice/update/update_work.h"
#include "ccservice/update/updater.h"
#include "support/temp_folder.h"
#include "support/temp_root.h"
#include "tessaline/records/settings_updater.h"

namespace {

namespace fs = std::filesystem;
using namespace tsl::ccservice;
using namespace tsl::ccservice::update;

// Path of the real scanner that is handed to the updater in config_.clamscan. Tests in which an
// update has to pass its check, or fail at it, skip themselves where have_clamscan() says it
// cannot be run.
constexpr char kClamscan[] = "/usr/bin/clamscan";

// Remembers every line, for the assertions on what was logged.
class Lines final : public ServiceLog {
public:
    // The severity is dropped, so the tests can assert on the wording of a line but not on its
    // level.
    void write(DWORD, const std::string& text) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(text);
    }
    // A substring search over every line since the fixture was built. Nothing clears the lines, so
    // a test with several steps must look for text that no earlier step could have logged.
    bool has(const std::string& part) const {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (const std::string& line : lines_) {
            if (line.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// An engine that "loads" the names of the files its bases folder holds when told to reload, and
// keeps judging files all the while.
class FakeEngine final : public scan::Engine {
public:
    // Tests pass the path of `current` here. The path is kept and followed anew at each reload, so
    // the names loaded are those of whatever folder the link leads to at that moment.
    explicit FakeEngine(std::string folder) : folder_(std::move(folder)) {}

    // The descriptor and the stop token are ignored: the verdict depends on loaded_ alone. Sharing
    // the mutex with reload() means that a scan sees the old set or the new one, never a
    // half-filled one.
    scan::Verdict scan(int, std::stop_token) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++scans_;
        return loaded_.empty() ? scan::Verdict{scan::Verdict::Kind::failed, "no bases"}
                               : scan::Verdict{};
    }
    void configure(const scan::EngineOptions&) override {}
    // A refusal returns before the folder is read, so loaded_ and generation_ stay as they were
    // and the old bases go on serving. Refused calls are counted in reloads_ too.
    bool reload(std::string& why) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++reloads_;
        if (refusals_ > 0) {
            --refusals_;
            why = "refused by the test";
            return false;
        }
        std::set<std::string> names;
        // With an error code, a folder that cannot be opened gives an empty range instead of an
        // exception. The reload then succeeds with no names, and scan() answers "failed" from
        // there on.
        std::error_code error;
        for (const auto& e : fs::directory_iterator(folder_, error)) {
            names.insert(e.path().filename().string());
        }
        // Replaced whole, not merged: a name that is gone from the folder must also be gone from
        // loaded().
        loaded_ = names;
        ++generation_;
        return true;
    }
    // Fills in readiness and the generation and leaves the other fields at their defaults, so no
    // signature count comes from here.
    scan::EngineStatus status() const override {
        const std::lock_guard<std::mutex> lock(mutex_);
        scan::EngineStatus s;
        s.ready = !loaded_.empty();
        s.bases_generation = generation_;
        return s;
    }
    unsigned concurrency() const override { return 1; }

    std::set<std::string> loaded() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return loaded_;
    }
    int reloads() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return reloads_;
    }
    // Sets the number of refusals rather than adding to it. After refuse_next(1) the next reload
    // fails and the one after it works again.
    void refuse_next(int n) {
        const std::lock_guard<std::mutex> lock(mutex_);
        refusals_ = n;
    }

private:
    const std::string folder_;
    mutable std::mutex mutex_;
    std::set<std::string> loaded_;
    std::uint64_t generation_ = 0;
    int reloads_ = 0;
    int refusals_ = 0;
    int scans_ = 0;
};

// Uses the same Sha256 class that is under test, so a wrong digest could agree with itself here.
// Sha256MatchesKnownDigests is what ties the class to the real algorithm.
std::string sha256_of(const std::string& bytes) {
    Sha256 h;
    h.add(bytes.data(), bytes.size());
    return to_hex(h.finish());
}

void write_file(const std::string& path, const std::string& bytes) {
    // Binary, so that the sizes and digests in a list match the bytes on disk. Truncated, because
    // a test may write a source folder again over an earlier one.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string hex_of(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const char ch : bytes) {
        // char may be signed: without the cast a byte such as 0xE9 would be negative and its shift
        // would index before kDigits. 'T' (0x54) gives '5' (0x54 >> 4) and then '4' (0x54 & 15).
        const auto c = static_cast<unsigned char>(ch);
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 15]);
    }
    return out;
}

// A body signature of the test's own, that the scratch engine takes.
std::string signature(const std::string& name) {
    // ClamAV's extended form: name, target type (0 is any file), offset (* is anywhere), then the
    // pattern in hexadecimal. The name is part of the pattern too, so signatures of different
    // names look for different bytes.
    return name + ":0:*:" + hex_of("tessaline-update-sample-" + name) + "\n";
}

// True when the file exists and this user may execute it. A mere existence check would let tests
// run and fail on a file without the execute bit.
bool have_clamscan() {
    return ::access(kClamscan, X_OK) == 0;
}

// The files of a source: name to bytes, and its list.
using Files = std::map<std::string, std::string>;

// Builds a correct list: a comment, a date, then name, size and digest for each file, in name
// order as the map keeps them. {"a.ndb", "abc"} gives "a.ndb 3 ba7816bf..." with the digest in
// full. The date is the one the folder update later expects in bases_date.
std::string list_of(const Files& files) {
    std::string list = "# test source\ndate 1767225600\n";
    for (const auto& [name, bytes] : files) {
        list += name + " " + std::to_string(bytes.size()) + " " + sha256_of(bytes) + "\n";
    }
    return list;
}

// The list is passed apart from the files so that a test can make the two disagree. The mode is
// set explicitly because a loose umask could leave the folder writable by its group, which gets it
// refused. Files from an earlier call stay in the folder, though the new list no longer names
// them.
void make_source(const std::string& folder, const Files& files, const std::string& list) {
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0755);
    for (const auto& [name, bytes] : files) {
        write_file((fs::path(folder) / name).string(), bytes);
    }
    write_file(folder + "/bases.lst", list);
}

// Gives each test its own tree under top_: first/ with one signature, state/bases for the bases
// folder and state/update for the updater. After construction `current` leads nowhere and the
// engine has nothing loaded; tests that need bases in force call start_on_first() and then
// updater(). Changes to config_ must come before updater(), which hands it over.
class UpdateTest : public ::testing::Test {
protected:
    UpdateTest()
        : top_(tsl::test::make_temp_folder("tsl-update")),
          bases_(top_ + "/state/bases"),
          engine_(bases_.current()) {
        ::chmod(top_.c_str(), 0755);
        fs::create_directories(top_ + "/state");
        ::chmod((top_ + "/state").c_str(), 0700);
        // EXPECT rather than ASSERT: the ASSERT macros return from the function on failure, which
        // a constructor does not allow. An empty string is the answer for success here, as it is
        // in choose_bases().error.
        EXPECT_EQ(bases_.open(), "");
        // The bases in force before any update: a folder of the test's.
        first_ = top_ + "/first";
        fs::create_directories(first_);
        ::chmod(first_.c_str(), 0755);
        write_file(first_ + "/first.ndb", signature("Tsl.First"));
        config_.folder = top_ + "/state/update";
        config_.clamscan = kClamscan;
        // Short limits, so that a server that hangs costs seconds. The stall limit is also part of
        // what is asserted: the HTTP test looks for "stalled for 2 s".
        config_.limits.connect = std::chrono::milliseconds(3000);
        config_.limits.stall = std::chrono::seconds(2);
        // Counts how often an update asks for old verdicts to be dropped: once for an update that
        // took effect, not at all for the damaged sources.
        config_.drop_verdicts = [this] { ++dropped_; };
    }
    ~UpdateTest() override {
        // The error code keeps a failed clean-up from throwing out of the destructor, which would
        // end the whole test program.
        std::error_code ignored;
        fs::remove_all(top_, ignored);
    }

    // `current` leads to the first bases, and the engine has them.
    void start_on_first() {
        // Two steps in this order: choose_bases() points `current` at the folder, then the reload
        // makes the engine read through it. A failed ASSERT leaves this function only; the calling
        // test carries on.
        BasesOrigins origins;
        origins.given = first_;
        ASSERT_EQ(choose_bases(bases_, origins, log_).error, "");
        std::string why;
        ASSERT_TRUE(engine_.reload(why));
    }

    // load() reads the facts that were kept earlier, so calling this a second time in one test
    // stands for a restart of the service.
    std::unique_ptr<Updater> updater() {
        auto u = std::make_unique<Updater>(bases_, engine_, config_, log_);
        u->load();
        return u;
    }

    // Members are built in the order of declaration, not in that of the initialiser list. top_
    // must stay ahead of bases_, which is built from it, and bases_ ahead of engine_, which takes
    // its `current` path.
    std::string top_;
    std::string first_;
    BasesFolder bases_;
    FakeEngine engine_;
    Lines log_;
    UpdaterConfig config_;
    std::atomic<int> dropped_{0};
};

TEST(UpdateManifest, Sha256MatchesKnownDigests) {
    // The texts cover the padding cases: nothing at all, less than a block, 56 bytes (where the
    // end mark and the length no longer fit in the same 64-byte block) and a million bytes over
    // many blocks.
    const std::pair<std::string, std::string> cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}};
    for (const auto& [text, digest] : cases) {
        // Fed in uneven pieces, as transfers deliver them.
        Sha256 h;
        std::size_t at = 0;
        // Pieces of 1, 4, 13, 40, 121... bytes end at offsets 1, 5, 18, 58, 179..., so they
        // straddle the 64-byte blocks and the class has to carry a partial block over. The empty
        // text never enters the loop, which tests finish() without any add().
        for (std::size_t piece = 1; at < text.size(); piece = piece * 3 + 1) {
            const std::size_t n = std::min(piece, text.size() - at);
            h.add(text.data() + at, n);
            at += n;
        }
        EXPECT_EQ(to_hex(h.finish()), digest) << text.substr(0, 20);
    }
}

TEST(UpdateManifest, NamesAndLinesOutsideTheFormAreRefused) {
    // Well formed, though the digest of no file here: parsing a list checks its form, and the
    // contents are compared only when files are fetched.
    const std::string hash(64, 'a');
    const struct {
        std::string list;
        bool taken;
    } cases[] = {
        {"main.cvd 10 " + hash + "\n", true},
        {"daily.cld 10 " + hash + "\r\nlocal.hdb 5 " + hash + "\n", true},
        {"../main.cvd 10 " + hash + "\n", false},
        {"/etc/passwd.ndb 10 " + hash + "\n", false},
        {"sub/main.cvd 10 " + hash + "\n", false},
        {".hidden.ndb 10 " + hash + "\n", false},
        {"main.exe 10 " + hash + "\n", false},
        {"main..cvd 10 " + hash + "\n", false},
        {"main.cvd -1 " + hash + "\n", false},
        {"main.cvd 10 " + hash.substr(1) + "\n", false},
        {"main.cvd 10 " + hash + " extra\n", false},
        {"main.cvd 10 " + hash + "\nmain.cvd 10 " + hash + "\n", false},
        {"date 5\ndate 6\nmain.cvd 10 " + hash + "\n", false},
        {"# nothing\n", false},
        // Bytecode alone is nothing to take.
        {"bytecode.cvd 10 " + hash + "\n", false},
        {"bytecode.cvd 10 " + hash + "\nrules.cbc 3 " + hash + "\nmain.cvd 10 " + hash + "\n",
         true},
    };
    for (const auto& c : cases) {
        Manifest m;
        // parse_manifest() returns the reason for a refusal and an empty string when the list is
        // taken, hence empty() against `taken`.
        EXPECT_EQ(parse_manifest(c.list, m).empty(), c.taken) << c.list;
        for (const BasesEntry& e : m.files) {
            EXPECT_FALSE(bytecode_name(e.name)) << e.name;
        }
    }
    Manifest m;
    ASSERT_EQ(parse_manifest("bytecode.cvd 1 " + hash + "\nmain.cvd 2 " + hash + "\n", m), "");
    // A bytecode entry does not spoil the list: it is left out of `files` and its name is kept in
    // `skipped`. The sizes 1 and 2 differ so that a mix-up of the two entries would show.
    EXPECT_EQ(m.skipped, std::vector<std::string>{"bytecode.cvd"});
    ASSERT_EQ(m.files.size(), 1u);
    EXPECT_EQ(m.files[0].name, "main.cvd");
    EXPECT_EQ(m.files[0].size, 2u);
}

TEST(UpdateFactsFile, RoundTripsAndSurvivesDamage) {
    UpdateFacts facts;
    // The three times all differ, so a field written or read under another's key would fail the
    // comparison.
    facts.last_attempt = 1767225601;
    facts.last_success = 1767225600;
    facts.bases_date = 1767000000;
    facts.signatures = 42;
    facts.source = "http://mirror.test/bases";
    facts.last_error = "line one\nline two";  // kept on one line
    const UpdateFacts back = parse_facts(format_facts(facts));
    EXPECT_EQ(back.last_attempt, facts.last_attempt);
    EXPECT_EQ(back.last_success, facts.last_success);
    EXPECT_EQ(back.bases_date, facts.bases_date);
    EXPECT_EQ(back.signatures, 42u);
    EXPECT_EQ(back.source, facts.source);
    EXPECT_EQ(back.last_error, "line one line two");
    // The length of 43 keeps the zero byte and the "zz" after it inside the string; without it the
    // literal would end at the zero. A count that is too large and a time that is not a number
    // must both read back as 0, not as a partial value.
    const UpdateFacts damaged =
        parse_facts(std::string("signatures 99999999999999\nlast_success x\0zz", 43));
    EXPECT_EQ(damaged.signatures, 0u);
    EXPECT_EQ(damaged.last_success, 0);
}

TEST_F(UpdateTest, GivenBasesAreTakenOnlyFromFoldersNobodyElseCanWrite) {
    // Taken: the service's own folder (reached through a link, recorded as where it leads).
    const std::string link = top_ + "/link-to-first";
    fs::create_directory_symlink(first_, link);
    BasesOrigins origins;
    origins.given = link;
    BasesChoice choice = choose_bases(bases_, origins, log_);
    EXPECT_EQ(choice.error, "");
    EXPECT_EQ(choice.origin, "given");
    // The target is compared in canonical form because the link is resolved before it is recorded.
    // Repointing the link later would therefore not move the bases in force.
    EXPECT_EQ(bases_.target(), fs::canonical(first_).string());

    struct Refusal {
        const char* name;
        mode_t folder_mode;
        mode_t parent_mode;
        const char* named;  // the folder the message names: "folder" or "parent"
        const char* why;
    };
    const Refusal cases[] = {
        {"open to all", 0777, 0755, "folder", "every user"},
        {"open to its group", 0775, 0755, "folder", "its group"},
        {"under a folder open to all", 0755, 0777, "parent", "every user"},
        // Sticky, but the test's, not root's: its owner could still swap what is in it.
        {"under a sticky folder of a user", 0755, 01777, "parent", "every user"},
    };
    for (const Refusal& c : cases) {
        if (std::string(c.name) == "under a sticky folder of a user" && ::geteuid() == 0) {
            continue;  // root's own sticky folder is fine
        }
        // The modes are printed in decimal, so 0777 over 0755 becomes "p-511-493". Each pair of
        // modes in the table is different, which gives every case a fresh parent folder.
        const std::string parent =
            top_ + "/p-" + std::to_string(c.folder_mode) + "-" + std::to_string(c.parent_mode);
        const std::string folder = parent + "/bases";
        fs::create_directories(folder);
        // The file goes in first and the modes are set last, by chmod: the modes of newly made
        // folders pass through the umask, which would usually strip the very write bits the case
        // is about.
        write_file(folder + "/x.ndb", signature("Tsl.X"));
        ::chmod(folder.c_str(), c.folder_mode);
        ::chmod(parent.c_str(), c.parent_mode);
        origins.given = folder;
        choice = choose_bases(bases_, origins, log_);
        // The option always names the inner folder, but the message must name the one at fault. In
        // the "parent" cases the bases folder itself is 0755, so they show that the folders above
        // it are checked as well.
        const std::string named = std::string(c.named) == "folder" ? folder : parent;
        EXPECT_NE(choice.error.find("--bases " + folder + " is refused"), std::string::npos)
            << c.name << ": " << choice.error;
        EXPECT_NE(choice.error.find("the folder " + named + " may be written by " + c.why),
                  std::string::npos)
            << c.name << ": " << choice.error;
        // Nothing changed.
        EXPECT_EQ(bases_.target(), fs::canonical(first_).string()) << c.name;
    }
}

TEST_F(UpdateTest, GivenBasesOfAnotherUserAreRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a folder to another user";
    }
    const std::string folder = top_ + "/nobody";
    fs::create_directories(folder + "/bases");
    write_file(folder + "/bases/x.ndb", signature("Tsl.X"));
    // Just the parent changes hands; bases/ inside it stays root's. The owner of the parent could
    // rename bases/ and put another folder in its place, so this must be refused too.
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    BasesOrigins origins;
    origins.given = folder + "/bases";
    const BasesChoice choice = choose_bases(bases_, origins, log_);
    EXPECT_NE(choice.error.find("the folder " + folder + " belongs to uid 65534"),
              std::string::npos)
        << choice.error;
    // This test never calls start_on_first(), so "nothing changed" means that there is still no
    // target.
    EXPECT_EQ(bases_.target(), "");
}

TEST_F(UpdateTest, SignaturePlantedInAFolderOthersCanWriteIsIgnored) {
    // A signature that would find the system's shell, in folders every user may write: as the
    // system database and as the application's bases folder, neither is loaded.
    std::ifstream shell("/bin/sh", std::ios::binary);
    std::string head(32, '\0');
    shell.read(head.data(), static_cast<std::streamsize>(head.size()));
    const std::string planted = top_ + "/planted";
    fs::create_directories(planted);
    // The first 32 bytes of the shell, as 64 hexadecimal digits, at any offset: if this were
    // loaded, the shell itself would be reported as infected.
    write_file(planted + "/evil.ndb", "Tsl.Planted:0:*:" + hex_of(head) + "\n");
    ::chmod(planted.c_str(), 0777);

    BasesOrigins origins;
    origins.system = planted;
    origins.application = planted;
    const BasesChoice choice = choose_bases(bases_, origins, log_);
    // Unlike folder given by --bases, which ends in an error when refused, these two are passed
    // over with a line in the log. The result is no error and no source either.
    EXPECT_EQ(choice.error, "");
    EXPECT_EQ(choice.source, "");
    EXPECT_EQ(bases_.target(), "");
    EXPECT_TRUE(log_.has("the system database " + planted + " is ignored"));
    EXPECT_TRUE(log_.has("the application's bases folder " + planted + " is ignored"));
    EXPECT_TRUE(log_.has("no bases to load"));
}

TEST_F(UpdateTest, FirstBasesComeFromAKeptGenerationThenTheSystemThenTheApplication) {
    const std::string system = top_ + "/system";
    // The list is left empty: here the folder stands for a plain database folder, chosen for the
    // database files in it, and not for an update source.
    make_source(system, {{"sys.ndb", signature("Tsl.Sys")}}, "");
    const std::string application = top_ + "/application";
    make_source(application, {{"app.ndb", signature("Tsl.App")}}, "");
    BasesOrigins origins;
    origins.system = system;
    origins.application = application;

    BasesChoice choice = choose_bases(bases_, origins, log_);
    EXPECT_EQ(choice.origin, "system");
    EXPECT_EQ(bases_.target(), fs::canonical(system).string());

    // A system folder without databases is passed over; the application's then serves (when
    // only root can write it: as root here, else it is ignored).
    fs::remove(system + "/sys.ndb");
    choice = choose_bases(bases_, origins, log_);
    if (::geteuid() == 0) {
        EXPECT_EQ(choice.origin, "application");
    } else {
        EXPECT_EQ(choice.origin, "");
        EXPECT_TRUE(log_.has("the application's bases folder " + application + " is ignored"));
    }

    // Generations an earlier update left win over both: the newest.
    for (const char* name : {"gen-3", "gen-12", "gen-7"}) {
        fs::create_directories(bases_.path() + "/" + name);
    }
    choice = choose_bases(bases_, origins, log_);
    EXPECT_EQ(choice.origin, "generation");
    // A generation is recorded by its bare name, relative to the bases folder, whereas folders
    // outside it are recorded by their full path.
    EXPECT_EQ(bases_.target(), "gen-12");
    EXPECT_EQ(bases_.current_generation(), 12u);
}

TEST_F(UpdateTest, UpdateFromAFolderSwapsTheBasesWhileTheEngineServes) {
    if (!have_clamscan()) {
        GTEST_SKIP() << "clamscan is not installed";
    }
    start_on_first();
    ASSERT_EQ(engine_.loaded(), std::set<std::string>{"first.ndb"});
    const Files files = {{"one.ndb", signature("Tsl.One")}, {"two.ndb", signature("Tsl.Two")}};
    const std::string source = top_ + "/source";
    make_source(source, files, list_of(files));

    // Files are judged all through the update: never without bases.
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    // Scans without a pause until the update is over. The fake engine answers "failed" whenever it
    // holds no names, so even a short gap without bases has a chance to be counted. The -1 is
    // harmless because the fake never touches the descriptor.
    std::thread scanner([&] {
        while (!done) {
            if (engine_.scan(-1, {}).kind != scan::Verdict::Kind::clean) {
                ++failures;
            }
        }
    });
    auto u = updater();
    std::vector<UpdateProgress> seen;
    // The first source uses a protocol that is not accepted; the updater must go on to the second,
    // which is the one facts.source has to name.
    const bool ok = u->run({"ftp://nowhere.test", source}, {},
                           [&](const UpdateProgress& p) { seen.push_back(p); });
    // The thread is stopped and joined before the ASSERT below. If the ASSERT returned with it
    // still running, destroying a joinable std::thread would terminate the program.
    done = true;
    scanner.join();
    ASSERT_TRUE(ok) << u->facts().last_error;
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(engine_.loaded(), (std::set<std::string>{"one.ndb", "two.ndb"}));
    EXPECT_EQ(bases_.target(), "gen-1");
    EXPECT_EQ(dropped_, 1);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().files_done, 2u);
    EXPECT_EQ(seen.back().files_total, 2u);
    EXPECT_EQ(seen.back().bytes_done, seen.back().bytes_total);

    const UpdateFacts facts = u->facts();
    EXPECT_EQ(facts.source, source);
    EXPECT_EQ(facts.signatures, 2u);  // the scratch engine's count: the fake tells none
    EXPECT_EQ(facts.bases_date, 1767225600);
    EXPECT_EQ(facts.last_error, "");
    EXPECT_GT(facts.last_success, 0);
    // Kept across a restart.
    EXPECT_EQ(updater()->facts().source, source);

    // Two more updates (file:// this time): the one in force and the one before are kept.
    for (int round = 2; round <= 3; ++round) {
        const Files next = {{"r" + std::to_string(round) + ".ndb", signature("Tsl.R")}};
        make_source(source, next, list_of(next));
        ASSERT_TRUE(u->run({"file://" + source}, {})) << u->facts().last_error;
    }
    EXPECT_EQ(bases_.target(), "gen-3");
    EXPECT_EQ(bases_.generations(), (std::vector<std::uint64_t>{2, 3}));
    EXPECT_EQ(engine_.loaded(), std::set<std::string>{"r3.ndb"});
}

TEST_F(UpdateTest, DamagedSourceChangesNothing) {
    if (!have_clamscan()) {
        GTEST_SKIP() << "clamscan is not installed";
    }
    start_on_first();
    const Files good = {{"good.ndb", signature("Tsl.Good")}};
    const Files refused = {{"bad.ndb", "Tsl.Bad:0:*:zz\n"}};  // not hexadecimal
    // Each case breaks one thing. The flipped byte keeps the length, so only the digest can tell;
    // the next two change the length under a list made for the good file. The refused database has
    // a correct list, so it arrives intact and fails at the scanner's check.
    const struct {
        const char* name;
        Files files;
        std::string list;
        const char* why;
    } cases[] = {
        {"a flipped byte",
         {{"good.ndb", "X" + signature("Tsl.Good").substr(1)}},
         list_of(good),
         "SHA-256"},
        {"cut short", {{"good.ndb", signature("Tsl.Good").substr(5)}}, list_of(good), "cut short"},
        {"longer", {{"good.ndb", signature("Tsl.Good") + "more"}}, list_of(good), "longer"},
        {"a file missing", {}, list_of(good), "good.ndb cannot be opened"},
        {"a path for a name", good, "../good.ndb 1 " + std::string(64, '0') + "\n",
         "does not name a database"},
        {"a database the engine refuses", refused, list_of(refused), "refuses the bases"},
        {"larger than a file may be", good,
         "good.ndb 1000000000000 " + sha256_of(signature("Tsl.Good")) + "\n",
         "good.ndb is larger than"},
    };
    // One updater serves all the cases, so each failure must also replace the last_error of the
    // case before it.
    auto u = updater();
    for (const auto& c : cases) {
        // The distance from the start of the array is the index of the case: damaged-0, damaged-1
        // and so on, so no case sees files of another.
        const std::string source = top_ + "/damaged-" + std::to_string(&c - cases);
        make_source(source, c.files, c.list);
        // Taken before the run: the count must not move, which shows that a bad source is turned
        // down before the engine is told anything.
        const int reloads = engine_.reloads();
        EXPECT_FALSE(u->run({source}, {})) << c.name;
        EXPECT_NE(u->facts().last_error.find(c.why), std::string::npos)
            << c.name << ": " << u->facts().last_error;
        EXPECT_EQ(bases_.target(), fs::canonical(first_).string()) << c.name;
        EXPECT_EQ(engine_.reloads(), reloads) << c.name;
        EXPECT_EQ(engine_.loaded(), std::set<std::string>{"first.ndb"}) << c.name;
        // Nothing of it is left in the bases folder.
        for (const auto& e : fs::directory_iterator(bases_.path())) {
            // The link `current` is all that may be there: no generation folder and no partly
            // fetched files.
            EXPECT_EQ(e.path().filename(), "current") << c.name;
        }
    }
    EXPECT_EQ(dropped_, 0);
}

TEST_F(UpdateTest, BasesTheEngineCannotLoadAreTakenBack) {
    if (!have_clamscan()) {
        GTEST_SKIP() << "clamscan is not installed";
    }
    start_on_first();
    const Files files = {{"new.ndb", signature("Tsl.New")}};
    const std::string source = top_ + "/source";
    make_source(source, files, list_of(files));
    // Must come after start_on_first(), whose own reload would otherwise use up the one refusal.
    // The source is sound, so the update gets past the scanner's check and fails at the engine's
    // reload.
    engine_.refuse_next(1);
    auto u = updater();
    EXPECT_FALSE(u->run({source}, {}));
    EXPECT_NE(u->facts().last_error.find("the engine cannot load the new bases"), std::string::npos)
        << u->facts().last_error;
    // Both halves are undone: the link leads back to the first bases, and the new generation's
    // folder is removed, as the empty generations() below shows.
    EXPECT_EQ(bases_.target(), fs::canonical(first_).string());
    EXPECT_EQ(engine_.loaded(), std::set<std::string>{"first.ndb"});
    EXPECT_TRUE(bases_.generations().empty());
}

// An HTTP server of the test's own on 127.0.0.1: serves `files` by path; "/stall/..." sends the
// headers and a few bytes, then nothing; "/moved/..." redirects to an ftp:// address.
class TinyHttpServer {
public:
    explicit TinyHttpServer(Files files) : files_(std::move(files)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        const int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // The port is left at 0, so the system picks a free one and getsockname() reads it back
        // for base(). A fixed port could collide with another test run.
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen");
        }
        port_ = ntohs(address.sin_port);
        // Started last, once the listener is ready, because serve() uses it at once.
        thread_ = std::thread([this] { serve(); });
    }
    ~TinyHttpServer() {
        // The thread looks at stop_ between its short polls, so the join ends soon. The listener
        // is closed after the join; closed earlier, its number could be reused while serve() still
        // polls it.
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    // The prefix picks the behaviour: "/stall" and "/moved" are recognised by answer(), and any
    // other is ignored, since files are looked up by the last part of the path.
    std::string base(const std::string& prefix = "") const {
        return "http://127.0.0.1:" + std::to_string(port_) + prefix;
    }

private:
    void serve() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) {
                continue;
            }
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                answer(client);
                ::close(client);
            }
        }
    }

    void answer(int client) {
        std::string request;
        char buffer[1024];
        // A request may arrive in several reads, so this collects until the blank line that ends
        // the headers. The size limit and the 5 s wait keep a client that never finishes from
        // holding the thread for good.
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) {
                return;
            }
            const ssize_t n = ::read(client, buffer, sizeof buffer);
            if (n <= 0) {
                return;
            }
            request.append(buffer, static_cast<std::size_t>(n));
        }
        // The path lies between the first two spaces. In "GET /stall/bases.lst HTTP/1.1" they are
        // at 3 and 20, so 20 - 3 - 1 = 16 characters are taken from position 4.
        const std::size_t space = request.find(' ');
        const std::string path =
            request.substr(space + 1, request.find(' ', space + 1) - space - 1);
        if (path.rfind("/moved/", 0) == 0) {
            send(client,
                 "HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1/bases.lst\r\n"
                 "Content-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        const bool stall = path.rfind("/stall/", 0) == 0;
        // Only what follows the last slash counts: "/stall/web.ndb" and "/bases/web.ndb" both find
        // "web.ndb", so one set of files serves both behaviours.
        const auto found = files_.find(path.substr(path.rfind('/') + 1));
        if (found == files_.end()) {
            send(client,
                 "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        const std::string& body = found->second;
        // The full length is announced even when stalling. That is what makes the client wait for
        // the rest instead of taking three bytes as the whole file.
        send(client, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\nConnection: close\r\n\r\n");
        if (!stall) {
            send(client, body);
            return;
        }
        send(client, body.substr(0, 3));
        // Then nothing, until the client gives up (or the test ends).
        while (!stop_) {
            pollfd p{client, POLLIN, 0};
            // Readable with nothing to read means that the client has hung up. Any further bytes
            // it sends are read and dropped.
            if (::poll(&p, 1, 50) > 0 && ::read(client, buffer, sizeof buffer) <= 0) {
                return;
            }
        }
    }

    static void send(int client, const std::string& bytes) {
        std::size_t at = 0;
        while (at < bytes.size()) {
            // A send may take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a write
            // to a client that has hung up into an error; otherwise SIGPIPE would kill the test
            // program.
            const ssize_t n = ::send(client, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0) {
                return;
            }
            at += static_cast<std::size_t>(n);
        }
    }

    const Files files_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(UpdateTest, UpdateOverHttpAndAStalledServerThatTimesOut) {
    if (!have_clamscan()) {
        GTEST_SKIP() << "clamscan is not installed";
    }
    start_on_first();
    Files files = {{"web.ndb", signature("Tsl.Web")}};
    // The right side of an assignment is evaluated first since C++17, so the list is made before
    // "bases.lst" enters the map and does not name itself.
    files["bases.lst"] = list_of(files);
    TinyHttpServer server(files);
    auto u = updater();

    // Stalled, then redirected to a protocol that is not allowed: both fail and change nothing.
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(u->run({server.base("/stall")}, {}));
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_NE(u->facts().last_error.find("stalled for 2 s"), std::string::npos)
        << u->facts().last_error;
    EXPECT_LT(took, std::chrono::seconds(60));  // it gave up, rather than waiting forever
    EXPECT_FALSE(u->run({server.base("/moved")}, {}));
    // The redirect itself is followed no further than its target's protocol: the error has to
    // mention ftp, and nothing listens for it here.
    EXPECT_NE(u->facts().last_error.find("ftp"), std::string::npos) << u->facts().last_error;
    EXPECT_EQ(bases_.target(), fs::canonical(first_).string());

    // The same files served whole: in force.
    ASSERT_TRUE(u->run({server.base("/stall"), server.base("/bases/")}, {}))
        << u->facts().last_error;
    // The stalled address came first in that run too, so this also shows that a timeout moves on
    // to the next source instead of ending the update.
    EXPECT_EQ(engine_.loaded(), std::set<std::string>{"web.ndb"});
    EXPECT_EQ(u->facts().source, server.base("/bases/"));
}

TEST_F(UpdateTest, BuiltInAddressesFailFastWithAClearMessage) {
    const tsl::test::TempRoot root;  // a machine whose registry names no source
    const std::vector<std::string> sources = configured_update_sources();
    ASSERT_EQ(sources, tsl::records::builtin_update_sources());
    // No check for the scanner in this test: none of the sources gets far enough for bases to be
    // checked.
    start_on_first();
    auto u = updater();
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(u->run(sources, {}));
    const auto took = std::chrono::steady_clock::now() - began;
    const std::string error = u->facts().last_error;
    // rfind() from position 0 matches at the start of the text or nowhere. After that opening,
    // every address tried must be named, so that the reader of the message sees all that failed.
    EXPECT_EQ(error.rfind("no update source could be used: ", 0), 0u) << error;
    for (const std::string& source : sources) {
        EXPECT_NE(error.find(source), std::string::npos) << error;
    }
    EXPECT_NE(error.find("not a source the service can use"), std::string::npos) << error;
    // Three addresses, each given at most the connection timeout (3 s here).
    EXPECT_LT(took, std::chrono::seconds(60));
    EXPECT_EQ(bases_.target(), fs::canonical(first_).string());
}

TEST_F(UpdateTest, UpdateWorkReportsProgressAndStops) {
    if (!have_clamscan()) {
        GTEST_SKIP() << "clamscan is not installed";
    }
    // Set before updater() is called, and far above the 60 s and 120 s allowed below, so a hanging
    // transfer cannot end through the stall limit and pass for one that was stopped.
    config_.limits.stall = std::chrono::seconds(600);
    start_on_first();
    Files files = {{"a.ndb", signature("Tsl.A")}, {"b.ndb", signature("Tsl.B")}};
    const std::string source = top_ + "/source";
    make_source(source, files, list_of(files));
    auto u = updater();
    // Gives up after 120 s and returns the progress as it stands, so work that hangs shows up as a
    // failed check of `done` and not as an endless wait here.
    auto wait_done = [](const UpdateWork& work) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!work.progress().done && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return work.progress();
    };
    {
        // The work starts by itself when constructed. The block ends its life before the next one
        // uses the same updater.
        UpdateWork work(*u, {source});
        const WorkProgress p = wait_done(work);
        EXPECT_TRUE(p.done);
        EXPECT_FALSE(p.stopped);
        EXPECT_EQ(p.error, "");
        EXPECT_EQ(p.percent, 100u);
        EXPECT_EQ(work.counts().files_done, 2u);
        EXPECT_EQ(work.counts().bytes_done, work.counts().bytes_total);
    }
    // Stopped while a transfer hangs (paused or not): it ends at once, stopped, and nothing
    // changes. The server never sends the rest, so the work cannot have ended by itself.
    Files stalled = {{"c.ndb", signature("Tsl.C")}};
    stalled["bases.lst"] = list_of(stalled);
    TinyHttpServer server(stalled);
    for (const bool paused : {false, true}) {
        UpdateWork work(*u, {server.base("/stall")});
        if (paused) {
            work.pause();
        }
        const auto began = std::chrono::steady_clock::now();
        // Called right after construction, so it may land before the transfer begins or in the
        // middle of it; both must end the same way. For the paused round it must also wake the
        // work up.
        work.stop();
        const WorkProgress p = wait_done(work);
        EXPECT_TRUE(p.done);
        EXPECT_TRUE(p.stopped);
        // Being stopped is not a failure: `stopped` is set and the error stays empty, unlike the
        // missing source at the end, which leaves a reason.
        EXPECT_EQ(p.error, "");
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(60));
        // gen-1 is what the first block of this test installed; a stopped update must leave it in
        // force.
        EXPECT_EQ(bases_.target(), "gen-1");
    }
    // A failing update ends the work with the reason.
    {
        UpdateWork work(*u, {top_ + "/no-such-source"});
        const WorkProgress p = wait_done(work);
        EXPECT_TRUE(p.done);
        EXPECT_NE(p.error.find("cannot be opened"), std::string::npos) << p.error;
    }
}

}  // namespace
