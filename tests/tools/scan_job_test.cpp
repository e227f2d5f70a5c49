// The on-demand scan against an engine whose verdicts come from the files' text: which files the
// walk hands over and which it never opens, what it reports, progress, pause, resume and stop in
// the middle of a file, the verdict cache across scans, the workers and their priority.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "ccservice/scan/engine.h"
#include "ccservice/scan/scan_job.h"
#include "ccservice/scan/verdict_cache.h"

namespace {

namespace fs = std::filesystem;
using namespace tsl::ccservice::scan;
using Clock = std::chrono::steady_clock;

// Polls `condition` until it holds or a generous deadline passes (sanitizer builds are slow).
bool eventually(const std::function<bool()>& condition) {
    // A steady clock, so a change of the system time can neither cut the wait short nor stretch
    // it.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    // The condition is tried before the clock, so one that already holds returns at once, even on
    // an overloaded machine.
    while (!condition()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Judges by the file's text: "DETECT <name>" is a detection, "FAIL <why>" a failure, "BLOCK"
// waits until released or cancelled, anything else is clean. Records what it saw.
class FakeEngine final : public Engine {
public:
    // Several workers call this at the same time, so everything after the read happens under the
    // mutex. A call is recorded and counted as in flight before it may wait, and each way out
    // lowers the count again and wakes the others.
    Verdict scan(int fd, std::stop_token cancel) override {
        // One read of at most 4096 bytes is enough for the short texts that carry a verdict. pread
        // leaves the descriptor's own position alone.
        std::string text(4096, '\0');
        const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
        // A failed read becomes an empty text and is judged clean.
        text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        std::unique_lock lock(mutex_);
        seen_.push_back(text);
        ++in_flight_;
        most_in_flight_ = std::max(most_in_flight_, in_flight_);
        // On Linux the nice value belongs to a thread, so the thread's own id is asked for; the
        // process id would give the main thread's value.
        nice_ = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
        // Called by number because glibc has no wrapper. The 1 selects a single task and the 0
        // means the calling thread. The class sits above the low 13 bits: the idle class, 3 << 13
        // = 24576, comes back as 3.
        io_class_ = static_cast<int>(::syscall(SYS_ioprio_get, 1, 0)) >> 13;
        // The count has just grown, which may be what a scan waiting at the gate needs.
        changed_.notify_all();
        Verdict verdict;
        const bool blocks = text.rfind("BLOCK", 0) == 0;
        if (blocks || gate_ != 0) {
            // The wait gives up the mutex, so other scans can enter. It returns false only if
            // cancelled while the condition does not hold. With a gate of 3 the third arrival goes
            // straight through and lowers the count to 2, so the two before it wait for another
            // file; the last ones get out only when gate(0) is called.
            const bool go = changed_.wait(lock, cancel, [&] {
                return blocks ? released_ : (gate_ == 0 || in_flight_ >= gate_);
            });
            if (!go) {
                // The text stays in seen_ after a cancelled call, so a file that is paused and
                // judged again is counted twice there.
                ++cancelled_;
                --in_flight_;
                changed_.notify_all();
                return {Verdict::Kind::cancelled, {}};
            }
        }
        --in_flight_;
        changed_.notify_all();
        if (text.rfind("DETECT ", 0) == 0) {
            // 7 is the length of "DETECT " with its blank: "DETECT Bad.One" gives the name
            // "Bad.One".
            verdict = {Verdict::Kind::detected, text.substr(7)};
        } else if (text.rfind("FAIL ", 0) == 0) {
            verdict = {Verdict::Kind::failed, text.substr(5)};
        }
        return verdict;
    }
    void configure(const EngineOptions& options) override {
        std::lock_guard lock(mutex_);
        options_ = options;
    }
    // Moves only the generation number, which is enough to make earlier cached verdicts unusable.
    bool reload(std::string&) override {
        std::lock_guard lock(mutex_);
        ++generation_;
        return true;
    }
    EngineStatus status() const override {
        std::lock_guard lock(mutex_);
        EngineStatus status;
        status.ready = true;
        status.bases_generation = generation_;
        status.options = options_;
        return status;
    }
    unsigned concurrency() const override { return concurrency_; }

    // Read without the mutex, so a test sets it before the job starts and leaves it alone
    // afterwards.
    unsigned concurrency_ = 2;

    // Stays in force: a "BLOCK" file that arrives later passes at once.
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    // Every scan waits until `files` are in flight at once (0: none waits).
    void gate(unsigned files) {
        std::lock_guard lock(mutex_);
        gate_ = files;
        changed_.notify_all();
    }
    std::vector<std::string> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::size_t calls() const {
        std::lock_guard lock(mutex_);
        return seen_.size();
    }
    std::size_t times_seen(const std::string& text) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count(seen_.begin(), seen_.end(), text));
    }
    unsigned cancelled() const {
        std::lock_guard lock(mutex_);
        return cancelled_;
    }
    unsigned in_flight() const {
        std::lock_guard lock(mutex_);
        return in_flight_;
    }
    // A high-water mark that does not fall, so a test can poll for it without having to catch the
    // very moment.
    unsigned most_in_flight() const {
        std::lock_guard lock(mutex_);
        return most_in_flight_;
    }
    // The values of the most recent scan; each call overwrites those before it.
    std::pair<int, int> priority() const {
        std::lock_guard lock(mutex_);
        return {nice_, io_class_};
    }

private:
    mutable std::mutex mutex_;
    // The _any variant is needed because std::condition_variable has no wait that takes a stop
    // token.
    std::condition_variable_any changed_;
    std::vector<std::string> seen_;
    unsigned in_flight_ = 0;
    unsigned most_in_flight_ = 0;
    unsigned cancelled_ = 0;
    unsigned gate_ = 0;
    bool released_ = false;
    int nice_ = 0;
    int io_class_ = 0;
    std::uint64_t generation_ = 1;
    EngineOptions options_;
};

// Keeps findings in a set, so tests can compare them whatever order the workers report them in.
// Two equal findings merge into one row here, which is why some tests also check the progress
// counts.
class Recorder final : public ScanObserver {
public:
    void found(const Finding& finding) override {
        std::lock_guard lock(mutex_);
        findings_.emplace(finding.kind, finding.path, finding.detail);
    }
    void finished(bool stopped) override {
        std::lock_guard lock(mutex_);
        // Counted and not just flagged, so that a second report of the end would be noticed.
        ++finished_;
        stopped_ = stopped;
    }

    using Row = std::tuple<Finding::Kind, std::string, std::string>;
    std::set<Row> findings() const {
        std::lock_guard lock(mutex_);
        return findings_;
    }
    int finished_count() const {
        std::lock_guard lock(mutex_);
        return finished_;
    }
    bool stopped() const {
        std::lock_guard lock(mutex_);
        return stopped_;
    }

private:
    mutable std::mutex mutex_;
    std::set<Row> findings_;
    int finished_ = 0;
    bool stopped_ = false;
};

// A folder of the test's own, removed with everything in it (permissions put back first).
class Tree {
public:
    // mkdtemp replaces the X's in place. If it fails, root_ stays empty.
    Tree() {
        std::string pattern = (fs::temp_directory_path() / "tsl-scan-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            root_ = pattern;
        }
    }
    // Removing a folder's entries needs write and search permission on it, so modes are put back
    // before the removal. Errors are swallowed, since a throwing destructor would end the program.
    ~Tree() {
        std::error_code ignored;
        for (auto it = fs::recursive_directory_iterator(
                 root_, fs::directory_options::skip_permission_denied, ignored);
             it != fs::recursive_directory_iterator(); it.increment(ignored)) {
            // chmod follows links, so without this check a link would change the mode of its
            // target, which may lie in another tree.
            if (!it->is_symlink(ignored)) {
                ::chmod(it->path().c_str(), 0700);
            }
        }
        for (const std::string& locked : locked_) {
            ::chmod(locked.c_str(), 0700);
        }
        fs::remove_all(root_, ignored);
    }
    const std::string& root() const { return root_; }
    std::string path(const std::string& relative) const { return root_ + "/" + relative; }
    // Creates the folders on the way and replaces a file already there. The returned path has the
    // form in which findings under this root name the file.
    std::string write(const std::string& relative, const std::string& text) {
        std::string at = path(relative);
        fs::create_directories(fs::path(at).parent_path());
        std::ofstream(at, std::ios::binary | std::ios::trunc) << text;
        return at;
    }
    // Noted before the mode changes, so that the destructor can restore the path by name. Call it
    // after writing: a folder locked with 0 takes no more files from an ordinary user.
    void lock(const std::string& relative, mode_t mode) {
        locked_.push_back(path(relative));
        ::chmod(path(relative).c_str(), mode);
    }

private:
    std::string root_;
    std::vector<std::string> locked_;
};

// The job holds on to the engine, the cache and the recorder, so a job must be gone before its
// Scan is.
struct Scan {
    FakeEngine engine;
    VerdictCache cache{1000};
    Recorder recorder;

    std::unique_ptr<ScanJob> start(ScanRequest request) {
        return ScanJob::start(engine, cache, std::move(request), recorder);
    }
    // Runs a scan to its end.
    ScanProgress run(ScanRequest request) {
        auto job = start(std::move(request));
        EXPECT_TRUE(eventually([&] { return job->done(); }));
        EXPECT_EQ(recorder.finished_count(), 1);
        return job->progress();
    }
};

// Low priority is turned off, so the workers run at it only in the test that asks for it.
ScanRequest request_for(std::vector<std::string> roots) {
    ScanRequest request;
    request.roots = std::move(roots);
    request.low_priority = false;
    return request;
}

// Builds a row with its fields in the order kind, path and detail, as the recorder stores them.
Recorder::Row detected(const std::string& path, const std::string& name) {
    return {Finding::Kind::detected, path, name};
}

// Opens seen by inotify under a watched path.
class OpenWatch {
public:
    // Non-blocking, so that asking when nothing was opened returns at once and does not wait for
    // an event.
    OpenWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~OpenWatch() { ::close(fd_); }
    // Only opens after this call are seen, so the watch has to be set before the scan starts.
    void watch(const std::string& path) { ::inotify_add_watch(fd_, path.c_str(), IN_OPEN); }
    bool any_open() const {
        // The kernel writes inotify_event records into the buffer, which therefore needs their
        // alignment.
        alignas(inotify_event) char buffer[4096];
        // With no event queued, read fails and gives -1, which counts as no open. Events read here
        // are used up and not reported again.
        return ::read(fd_, buffer, sizeof buffer) > 0;
    }

private:
    int fd_;
};

TEST(ScanWalk, JudgesWhatTheRulesLeaveAndNeverOpensLinksOrSpecialFiles) {
    Tree tree;
    Tree outside;
    ASSERT_FALSE(tree.root().empty());
    tree.write("clean.txt", "nothing here");
    const std::string bad = tree.write("bad.txt", "DETECT Bad.One");
    const std::string deep = tree.write("sub/deep/bad2.bin", "DETECT Bad.Two");
    tree.write("skipme/bad.txt", "DETECT Excluded.Folder");
    // The name begins like the excluded folder, so a plain prefix match on "skipme" would wrongly
    // leave it out.
    const std::string boundary = tree.write("skipme2/bad.txt", "DETECT Beside.Excluded");
    tree.write("x.skip", "DETECT Excluded.Name");
    tree.write("pat/inner/p.txt", "DETECT Excluded.Path");
    const std::string hidden_in = tree.write(".hidden/h.txt", "DETECT Hidden.Folder");
    const std::string hidden_file = tree.write("sub/.h.txt", "DETECT Hidden.File");
    const std::string target = outside.write("target.txt", "DETECT Outside");
    ASSERT_EQ(::symlink(target.c_str(), tree.path("link_file").c_str()), 0);
    ASSERT_EQ(::symlink(outside.root().c_str(), tree.path("link_dir").c_str()), 0);
    // A plain open of a fifo for reading waits for a writer, and none comes here, so a walk that
    // opened it could hang.
    ASSERT_EQ(::mkfifo(tree.path("fifo").c_str(), 0600), 0);

    // Each pass has its own Scan, so no verdict cached in the first can hide a file from the
    // engine in the second.
    for (const bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "hidden files scanned" : "hidden files skipped");
        OpenWatch watch;
        watch.watch(target);
        watch.watch(tree.path("fifo"));
        Scan scan;
        ScanRequest request = request_for({tree.root()});
        request.hidden = hidden;
        // Three forms of exclusion: a folder with a trailing slash, a pattern for names and a
        // pattern for whole paths.
        request.exclusions = {tree.path("skipme/"), "*.skip", "*/pat/inner/*"};
        const ScanProgress progress = scan.run(request);

        std::set<Recorder::Row> expected = {detected(bad, "Bad.One"), detected(deep, "Bad.Two"),
                                            detected(boundary, "Beside.Excluded")};
        if (hidden) {
            expected.insert(detected(hidden_in, "Hidden.Folder"));
            expected.insert(detected(hidden_file, "Hidden.File"));
        }
        EXPECT_EQ(scan.recorder.findings(), expected);
        // Three detections and clean.txt make 4 calls without the hidden files; the two hidden
        // ones bring it to 6. A link or an excluded file handed over would raise the number.
        EXPECT_EQ(scan.engine.calls(), expected.size() + 1);  // and clean.txt
        EXPECT_EQ(scan.engine.times_seen("DETECT Outside"), 0u);
        EXPECT_FALSE(watch.any_open()) << "the link's target or the fifo was opened";
        EXPECT_EQ(progress.files_done, expected.size() + 1);
        EXPECT_EQ(progress.detections, expected.size());
        EXPECT_FALSE(scan.recorder.stopped());
    }
}

// A root is taken as the user named it: a link there is followed (once), and what is found
// inside is reported under the name given.
TEST(ScanWalk, FollowsALinkGivenAsTheRoot) {
    Tree tree;
    tree.write("real/bad.txt", "DETECT In.Folder");
    tree.write("file.txt", "DETECT As.File");
    ASSERT_EQ(::symlink(tree.path("real").c_str(), tree.path("folder_link").c_str()), 0);
    ASSERT_EQ(::symlink(tree.path("file.txt").c_str(), tree.path("file_link").c_str()), 0);
    Scan scan;
    // One link is given with a trailing slash and must still yield "folder_link/bad.txt" with a
    // single slash, under the link's name and not the target's.
    scan.run(request_for({tree.path("folder_link/"), tree.path("file_link")}));
    EXPECT_EQ(scan.recorder.findings(),
              (std::set<Recorder::Row>{detected(tree.path("folder_link/bad.txt"), "In.Folder"),
                                       detected(tree.path("file_link"), "As.File")}));
}

// Roots that are the kernel's own or missing: nothing judged, the missing one reported.
TEST(ScanWalk, NeverEntersPseudoFileSystems) {
    Tree tree;
    Scan scan;
    // Both folders and single files are named as roots, since a file inside /proc or a device must
    // be turned away just as the folder is.
    const ScanProgress progress = scan.run(request_for(
        {"/proc", "/sys", "/dev", "/proc/self/status", "/dev/null", tree.path("missing")}));
    EXPECT_EQ(scan.engine.calls(), 0u);
    EXPECT_EQ(scan.recorder.findings(),
              (std::set<Recorder::Row>{
                  {Finding::Kind::unreadable, tree.path("missing"), std::strerror(ENOENT)}}));
    EXPECT_EQ(progress.unreadable, 1u);
}

// Mounts made for a test, gone before its tree.
class Mounts {
public:
    ~Mounts() {
        // The last mount goes first, in case one lies inside another. MNT_DETACH takes a mount out
        // of the tree even while something still uses it.
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
            ::umount2(it->c_str(), MNT_DETACH);
        }
    }
    bool mount(const char* type, const std::string& at) {
        fs::create_directories(at);
        // The leading :: picks the system call; without it the name would find this member
        // function.
        if (::mount(type, at.c_str(), type, MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
            return false;
        }
        made_.push_back(at);
        return true;
    }

private:
    std::vector<std::string> made_;
};

// Another file system inside the tree is walked into unless the scan stays on the root's; a
// pseudo file system (known by its type, whatever its place) never is.
TEST(ScanWalk, StaysOnOneFileSystemWhenAskedAndNeverEntersAPseudoOne) {
    Tree tree;
    Mounts mounts;
    if (!mounts.mount("tmpfs", tree.path("other"))) {
        GTEST_SKIP() << "needs the right to mount (root): " << std::strerror(errno);
    }
    // A proc file system under an ordinary name, so that a rule going by the path "/proc" alone
    // would walk into it.
    ASSERT_TRUE(mounts.mount("proc", tree.path("kernel")));
    const std::string near = tree.write("near.txt", "DETECT Near");
    // Written after the mount, so the file lies on the tmpfs; written earlier it would be hidden
    // beneath it.
    const std::string far = tree.write("other/far.txt", "DETECT Far");
    for (const bool one : {false, true}) {
        SCOPED_TRACE(one ? "one file system" : "all file systems");
        Scan scan;
        ScanRequest request = request_for({tree.root()});
        request.one_file_system = one;
        const ScanProgress progress = scan.run(request);
        std::set<Recorder::Row> expected = {detected(near, "Near")};
        if (!one) {
            expected.insert(detected(far, "Far"));
        }
        EXPECT_EQ(scan.recorder.findings(), expected);
        EXPECT_EQ(scan.engine.calls(), expected.size());
        EXPECT_EQ(progress.files_total, expected.size());  // the count keeps the same rules
    }
}

// Files and folders the scan may not read are findings with the reason; the rest is scanned.
TEST(ScanWalk, ReportsWhatItCannotRead) {
    // Root passes the permission checks, so mode 0 would lock nothing and the expected findings
    // would not come.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads every file";
    }
    Tree tree;
    const std::string bad = tree.write("bad.txt", "DETECT Still.Found");
    const std::string locked = tree.write("locked.txt", "DETECT Locked");
    tree.write("locked_dir/in.txt", "DETECT Locked.In");
    tree.lock("locked.txt", 0);
    tree.lock("locked_dir", 0);
    Scan scan;
    const ScanProgress progress = scan.run(request_for({tree.root()}));
    const std::string denied = std::strerror(EACCES);
    // The locked folder is one finding under its own name. in.txt inside it cannot be known and is
    // not listed, which makes two unreadable entries in all.
    EXPECT_EQ(
        scan.recorder.findings(),
        (std::set<Recorder::Row>{detected(bad, "Still.Found"),
                                 {Finding::Kind::unreadable, locked, denied},
                                 {Finding::Kind::unreadable, tree.path("locked_dir"), denied}}));
    EXPECT_EQ(progress.unreadable, 2u);
    EXPECT_FALSE(scan.recorder.stopped());
}

// A scan asked for by an ordinary user sees with that user's eyes: what it could not read or reach
// itself is reported as such, never judged, whoever the service runs as.
TEST(ScanWalk, AReaderSeesOnlyWhatItCouldReadItself) {
    Tree tree;
    const std::string open = tree.write("open.txt", "DETECT Open");
    const std::string own = tree.write("private.txt", "DETECT Private");
    tree.write("private_dir/in.txt", "DETECT Private.In");
    // mkdtemp creates the folder with 0700, so it has to be opened for the reader to get in at
    // all; the same goes for the second tree below.
    std::filesystem::permissions(tree.root(), std::filesystem::perms(0755));
    tree.lock("private.txt", 0600);
    tree.lock("private_dir", 0700);
    Tree other;  // a root below a folder the reader cannot search
    other.write("closed/inner/in.txt", "DETECT Closed.In");
    std::filesystem::permissions(other.root(), std::filesystem::perms(0755));
    other.lock("closed", 0700);
    // The second root is itself open to others, but the folder above it is not. It must be refused
    // under the name given, so the check has to cover the way to a root and not just the root.
    ScanRequest request = request_for({tree.root(), other.path("closed/inner")});
    // Derived from the current user so that it differs from it, whether the test runs as root or
    // not: uid 0 gives 4242. With no groups, only the bits for others apply to this reader.
    request.reader = Reader{::geteuid() + 4242, {}};  // neither the owner nor in its group
    Scan scan;
    scan.run(request);
    const std::string denied = std::strerror(EACCES);
    EXPECT_EQ(
        scan.recorder.findings(),
        (std::set<Recorder::Row>{detected(open, "Open"),
                                 {Finding::Kind::unreadable, own, denied},
                                 {Finding::Kind::unreadable, tree.path("private_dir"), denied},
                                 {Finding::Kind::unreadable, other.path("closed/inner"), denied}}));
}

// The walk holds one open folder per level: beyond its depth a folder is reported, not entered,
// and the rest of the tree is scanned.
TEST(ScanWalk, BoundsItsDepth) {
    Tree tree;
    std::string relative = "d";
    // Starts with one "d" and adds 299 more, so the file lies 300 folders down.
    for (int level = 1; level < 300; ++level) {
        relative += "/d";
    }
    tree.write(relative + "/deepest.txt", "DETECT Too.Deep");
    const std::string near = tree.write("d/d/near.txt", "DETECT Near");
    Scan scan;
    scan.run(request_for({tree.root()}));
    const auto findings = scan.recorder.findings();
    EXPECT_TRUE(findings.count(detected(near, "Near")));
    // Exactly two rows: the near file and the one folder where the walk turned back. "Too.Deep" is
    // not among them, and the levels below that folder add no findings of their own.
    EXPECT_EQ(findings.size(), 2u);
    EXPECT_TRUE(std::any_of(findings.begin(), findings.end(), [](const Recorder::Row& row) {
        return std::get<0>(row) == Finding::Kind::unreadable &&
               std::get<2>(row) == "folders nested too deeply";
    }));
}

TEST(ScanProgress, OnlyRisesAndIsFullOnlyAtTheEnd) {
    Tree tree;
    // Ten folders of 30 files, where file i is i bytes long. File 0 is empty, so an empty file has
    // to count as done too.
    for (int i = 0; i < 300; ++i) {
        tree.write("f" + std::to_string(i / 30) + "/" + std::to_string(i),
                   std::string(static_cast<std::size_t>(i), 'x'));
    }
    Scan scan;
    scan.engine.concurrency_ = 3;
    auto job = scan.start(request_for({tree.root()}));
    ScanProgress last;
    bool ended = false;
    while (!ended) {
        // Progress is read before done(). If the job is then still running, the reading surely
        // dates from before the end and must not be full. The other way round the job could end
        // between the two calls, and a full reading would fail the check.
        const ScanProgress p = job->progress();
        ended = job->done();
        const std::initializer_list<std::pair<std::uint64_t, std::uint64_t>> fields = {
            {p.files_done, last.files_done},
            {p.bytes_done, last.bytes_done},
            {p.files_total, last.files_total},
            {p.bytes_total, last.bytes_total},
            {p.from_cache, last.from_cache}};
        // Compares each field with the previous reading, so progress shown to a user cannot run
        // backwards.
        for (const auto& [now, before] : fields) {
            ASSERT_GE(now, before);
        }
        // Once the files have been counted, that must stay so.
        ASSERT_TRUE(p.counted || !last.counted);
        if (!ended) {  // read before the end: not full yet
            // A total of 0 means that there is nothing to compare with yet. As soon as there is a
            // total, the part done has to stay below it until the end.
            ASSERT_TRUE(p.files_total == 0 || p.files_done < p.files_total);
            ASSERT_TRUE(p.bytes_total == 0 || p.bytes_done < p.bytes_total);
        }
        last = p;
    }
    const ScanProgress end = job->progress();
    EXPECT_TRUE(end.counted);
    EXPECT_EQ(end.files_done, 300u);
    EXPECT_EQ(end.files_total, 300u);
    // The sizes 0 to 299 add up to 299 * 300 / 2 = 44850 bytes.
    EXPECT_EQ(end.bytes_done, 299u * 300u / 2u);
    EXPECT_EQ(end.bytes_total, end.bytes_done);
}

class ScanControl : public ::testing::Test {
protected:
    // Leaves each test with a scan caught in the middle of a file: 21 files, of which block.txt
    // stays in the engine until it is released or cancelled.
    void SetUp() override {
        tree_.write("block.txt", "BLOCK");
        for (int i = 0; i < 20; ++i) {
            tree_.write("clean" + std::to_string(i), "clean " + std::to_string(i));
        }
        scan_.engine.concurrency_ = 2;
        job_ = scan_.start(request_for({tree_.root()}));
        // Waits until the engine has the blocking file in hand; a test that acted earlier might
        // pause or stop before any file was in flight.
        ASSERT_TRUE(eventually([&] { return scan_.engine.times_seen("BLOCK") == 1; }));
    }

    Tree tree_;
    Scan scan_;
    // Declared last and so destroyed first: the job still uses the engine, cache and recorder in
    // scan_ and reads files in tree_.
    std::unique_ptr<ScanJob> job_;
};

TEST_F(ScanControl, PauseCancelsTheFileInFlightAndResumeJudgesItAgain) {
    job_->pause();
    // Exactly one, because a clean file does not wait in the engine and so cannot be cancelled
    // there.
    ASSERT_TRUE(eventually([&] { return scan_.engine.cancelled() == 1; }));
    ASSERT_TRUE(eventually([&] { return scan_.engine.in_flight() == 0; }));
    // Taken only once nothing is in flight, so any call that comes during the pause below was
    // started while paused.
    const std::size_t calls = scan_.engine.calls();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(scan_.engine.calls(), calls) << "a file was started while paused";
    EXPECT_FALSE(job_->done());

    job_->resume();
    // The cancelled file comes round a second time. It blocks again, as the engine has not been
    // released yet.
    ASSERT_TRUE(eventually([&] { return scan_.engine.times_seen("BLOCK") == 2; }));
    scan_.engine.release();
    ASSERT_TRUE(eventually([&] { return job_->done(); }));
    EXPECT_EQ(scan_.recorder.finished_count(), 1);
    EXPECT_FALSE(scan_.recorder.stopped());
    // 20 clean files and the blocking one, which counts once although it went to the engine twice.
    EXPECT_EQ(job_->progress().files_done, 21u);
    EXPECT_TRUE(scan_.recorder.findings().empty());
}

TEST_F(ScanControl, StopEndsTheScanInTheMiddleOfAFile) {
    job_->pause();  // a stop while paused ends it too
    job_->resume();
    job_->stop();
    ASSERT_TRUE(eventually([&] { return job_->done(); }));
    EXPECT_EQ(scan_.recorder.finished_count(), 1);
    EXPECT_TRUE(scan_.recorder.stopped());
    // block.txt was not released, so it cannot have been finished: at most 20 files are done.
    EXPECT_LT(job_->progress().files_done, 21u);
    job_.reset();
    // Destroying a job that has already ended must not report the end again.
    EXPECT_EQ(scan_.recorder.finished_count(), 1);
}

TEST_F(ScanControl, TheJobGoingStopsAndJoins) {
    job_.reset();  // would hang on the blocked file if it did not cancel it
    // Read without polling: the destructor joins, so the end has been reported by the time reset()
    // returns.
    EXPECT_EQ(scan_.recorder.finished_count(), 1);
    EXPECT_TRUE(scan_.recorder.stopped());
    EXPECT_EQ(scan_.engine.in_flight(), 0u);
}

// A file found clean is not sent again while it, the bases and the options stay as they were.
TEST(ScanCache, SkipsKnownCleanFilesUntilTheyOrTheEngineChange) {
    Tree tree;
    for (int i = 0; i < 10; ++i) {
        tree.write("clean" + std::to_string(i), "clean " + std::to_string(i));
    }
    const std::string bad = tree.write("bad.txt", "DETECT Bad");
    const std::string failing = tree.write("busy.txt", "FAIL the engine was busy");
    Scan scan;
    // Scans the same tree with the engine and cache kept from before but with a fresh recorder, so
    // the findings are those of this scan alone. The engine counts on across scans, hence the
    // difference between two readings.
    const auto scan_again = [&](std::size_t expected_calls, std::uint64_t expected_cached) {
        const std::size_t before = scan.engine.calls();
        Recorder recorder;
        auto job = ScanJob::start(scan.engine, scan.cache, request_for({tree.root()}), recorder);
        ASSERT_TRUE(eventually([&] { return job->done(); }));
        EXPECT_EQ(scan.engine.calls() - before, expected_calls);
        EXPECT_EQ(job->progress().from_cache, expected_cached);
        // Neither a detection nor a failure is remembered.
        EXPECT_EQ(
            recorder.findings(),
            (std::set<Recorder::Row>{detected(bad, "Bad"),
                                     {Finding::Kind::failed, failing, "the engine was busy"}}));
    };
    {
        SCOPED_TRACE("first scan");
        // 10 clean files and the two that are not remembered make 12 calls; the cache is still
        // empty.
        scan_again(12, 0);
    }
    {
        SCOPED_TRACE("unchanged");
        // Only the detection and the failure go to the engine again; the 10 clean files come from
        // the cache.
        scan_again(2, 10);
    }
    {
        SCOPED_TRACE("one file changed");
        // The new text is longer, so the size tells of the change even if the file's times should
        // not.
        tree.write("clean3", "clean 3, longer now");
        // clean3, bad.txt and busy.txt are judged again, which leaves 9 from the cache.
        scan_again(3, 9);
    }
    {
        SCOPED_TRACE("other bases");
        std::string why;
        scan.engine.reload(why);
        // The files are as they were, but verdicts from an older generation of the bases no longer
        // count, so all 12 are judged.
        scan_again(12, 0);
    }
    {
        SCOPED_TRACE("other options");
        EngineOptions options;
        options.archives = false;
        scan.engine.configure(options);
        scan_again(12, 0);
    }
    // 10 + 1 + 10 + 10 = 31. Entries that no longer apply stay beside the new ones, and the
    // detection and failure left none.
    EXPECT_EQ(scan.cache.size(), 31u);  // 10, one changed, 10 under each change
}

TEST(ScanWorkers, KeepTheAskedNumberOfFilesInFlight) {
    Tree tree;
    for (int i = 0; i < 30; ++i) {
        tree.write(std::to_string(i), "clean " + std::to_string(i));
    }
    struct Case {
        unsigned workers;
        unsigned concurrency;
        unsigned expected;
    };
    // The rows give workers, the engine's concurrency and the files expected in flight. A request
    // for 0 workers takes the engine's number, here 4; any other request holds, even below what
    // the engine allows.
    for (const Case& c : {Case{3, 8, 3}, Case{0, 4, 4}, Case{1, 4, 1}}) {
        SCOPED_TRACE(testing::Message() << c.workers << " workers");
        const unsigned expected = c.expected;
        Scan scan;
        scan.engine.concurrency_ = c.concurrency;
        // Without the gate these short files could be over before a second worker had begun, and
        // the peak would depend on timing.
        scan.engine.gate(expected);
        ScanRequest request = request_for({tree.root()});
        request.workers = c.workers;
        auto job = scan.start(request);
        ASSERT_TRUE(eventually([&] { return scan.engine.most_in_flight() == expected; }));
        // Needed for the job to end: the last files may be too few to fill the gate.
        scan.engine.gate(0);
        ASSERT_TRUE(eventually([&] { return job->done(); }));
        // Checked again at the end, because the rest of the 30 files ran without the gate and must
        // not have pushed the peak higher.
        EXPECT_EQ(scan.engine.most_in_flight(), expected);
        EXPECT_EQ(job->progress().files_done, 30u);
    }
}

TEST(ScanWorkers, RunAtLowPriorityWhenAsked) {
    Tree tree;
    tree.write("one", "clean");
    // The thread's own value, which new threads inherit.
    const int own_nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
    for (const bool low : {false, true}) {
        SCOPED_TRACE(low ? "low priority" : "normal priority");
        Scan scan;
        ScanRequest request = request_for({tree.root()});
        request.low_priority = low;
        scan.run(request);
        const auto [nice, io_class] = scan.engine.priority();
        if (low) {
            // 19 is the lowest priority on the nice scale.
            EXPECT_EQ(nice, 19);
            EXPECT_EQ(io_class, 3);  // idle
        } else {
            // Compared with the test's own value and not with 0, since the test itself may have
            // been started with nice.
            EXPECT_EQ(nice, own_nice);
            EXPECT_NE(io_class, 3);
        }
    }
}

}  // namespace
