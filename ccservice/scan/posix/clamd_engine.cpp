// clamd as the service's engine (clamd_engine.h): the daemons it runs, one supervisor thread that
// starts, watches, reads and stops them, and the scans, each on a connection of its own.
#include "ccservice/scan/clamd_engine.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "ccservice/scan/clamd_protocol.h"
#include "tools/common/trusted_file.h"

namespace tsl::ccservice::scan {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;
using tools::UniqueFd;

// It bounds how late the supervisor sees a dead child and how late a waiting scan sees its
// cancellation, since neither waits longer than one slice before looking again.
constexpr milliseconds kTick{100};          // the supervisor's and the scans' slice
constexpr milliseconds kFirstBackoff{500};  // before a daemon that died is started again
constexpr seconds kMaxBackoff{30};          // the longest wait between starts
constexpr seconds kStableAfter{30};         // a daemon ready that long resets the backoff
constexpr seconds kStartDeadline{600};      // loading big bases takes about a minute
constexpr seconds kReloadDeadline{600};     // the same for a reload
constexpr seconds kReadyWait{600};          // a scan waits that long for a daemon to start
constexpr seconds kReplyDeadline{300};      // the daemon's own scan time limit is 120 s
// Not shorter than kReplyDeadline: a scan begun before its daemon was replaced either ends or
// gives up by its own deadline before the daemon gets SIGTERM.
constexpr seconds kRetireDeadline{300};     // files in flight on a daemon being replaced
constexpr seconds kStopDeadline{5};         // SIGTERM, then SIGKILL
constexpr int kScanAttempts = 3;            // files whose daemon ended under them
constexpr std::size_t kMaxLine = 1024;      // of the daemon's output
constexpr unsigned kLinesPerWindow = 200;   // of its output logged per window
constexpr seconds kLogWindow{10};
constexpr std::uint64_t kMaxCountedBytes = 64ULL << 20;  // of text databases, for the count

std::string errno_text(int error) {
    return std::strerror(error);
}

bool set_nonblocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// A connection to a daemon's socket; invalid with the errno on failure.
UniqueFd connect_to(const std::string& path, int& error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its NUL. On Linux sun_path has 108 bytes, so 107 characters fit and
    // 108 are refused instead of being cut to the name of another socket.
    if (path.size() >= sizeof(address.sun_path)) {
        error = ENAMETOOLONG;
        return {};
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        error = errno;
        return {};
    }
    // The connection is made while the socket still blocks. A non-blocking connect to a Unix
    // socket whose backlog is full fails at once with EAGAIN, which would look like a dead daemon
    // whenever many scans start together.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        error = errno;
        return {};
    }
    if (!set_nonblocking(fd.get())) {
        error = errno;
        return {};
    }
    return fd;
}

// Sends the whole text, going on after partial sends. A peer that accepts nothing for a second
// counts as a failure. The result does not say how much was sent, so after false the connection
// can only be dropped.
bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // Without MSG_NOSIGNAL, writing to a daemon that has just died would raise SIGPIPE, whose
        // default action ends the service.
        const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN) {
                pollfd p{fd, POLLOUT, 0};
                if (::poll(&p, 1, 1000) <= 0) {
                    return false;
                }
                continue;
            }
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Only dropped makes a scan worth repeating on another daemon; the other failures are final for
// the file.
enum class Read { reply, dropped, cancelled, timed_out, too_long };

// Reads a reply up to its NUL, in slices of kTick so that `cancel` is heard.
Read read_reply(int fd, std::string& reply, const std::stop_token* cancel,
                Clock::duration deadline) {
    // The deadline covers the whole reply, not each piece, so a peer sending one byte at a time
    // cannot stretch it.
    const auto until = Clock::now() + deadline;
    reply.clear();
    char buffer[512];
    for (;;) {
        if (cancel != nullptr && cancel->stop_requested()) {
            return Read::cancelled;
        }
        if (Clock::now() >= until) {
            return Read::timed_out;
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(kTick.count()));
        if (ready < 0 && errno != EINTR) {
            return Read::dropped;
        }
        // Zero is an empty slice and a negative value here is an interrupted poll. Both go back to
        // the top, where cancellation and deadline are looked at again.
        if (ready <= 0) {
            continue;
        }
        const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return Read::dropped;
        }
        // The peer closed before the NUL. Text already received is not taken as a reply, because a
        // cut verdict could read as a different one.
        if (got == 0) {
            return Read::dropped;
        }
        const std::string_view part(buffer, static_cast<std::size_t>(got));
        // With no NUL, npos makes substr take the whole part; with one, whatever follows it is
        // discarded, as each connection carries a single command.
        const auto nul = part.find('\0');
        reply.append(part.substr(0, nul));
        if (nul != std::string_view::npos) {
            return Read::reply;
        }
        // The check comes after the search for the NUL, with pieces of at most 512 bytes. Eight
        // full pieces without a NUL make 4096 bytes and end the read, so the text stays bounded
        // whatever the peer sends.
        if (reply.size() >= kMaxReply) {
            return Read::too_long;
        }
    }
}

// One command without a descriptor ("zPING", "zVERSION", "zRELOAD"); empty on any failure.
std::string ask(const std::string& socket, std::string_view command, Clock::duration deadline,
                int* connect_error = nullptr) {
    // This blocks for up to the deadline, so callers release mutex_ first. On a failed connect the
    // errno goes to connect_error; when the connection was made but no reply came it is left
    // alone, so a caller that set it to 0 can tell the two apart.
    int error = 0;
    UniqueFd fd = connect_to(socket, error);
    if (!fd.valid()) {
        if (connect_error != nullptr) {
            *connect_error = error;
        }
        return {};
    }
    std::string text(command);
    text.push_back('\0');
    std::string reply;
    if (!send_all(fd.get(), text) ||
        read_reply(fd.get(), reply, nullptr, deadline) != Read::reply) {
        return {};
    }
    return reply;
}

// Turns a waitpid status into words for the log, for example "exit status 1", or "signal 9
// (Killed)" for a daemon that was stopped by force.
std::string describe_exit(int status) {
    if (WIFEXITED(status)) {
        return "exit status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return std::string("signal ") + std::to_string(WTERMSIG(status)) + " (" +
               ::strsignal(WTERMSIG(status)) + ")";
    }
    return "status " + std::to_string(status);
}

// The test for a regular file matters because X_OK also succeeds on a folder that may be entered.
// stat follows links, so a link to a program counts.
bool executable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// The program by its name: as given when it holds a '/', else from PATH.
std::string find_program(const std::string& name) {
    // A name with a slash is not looked up on PATH, and it is made absolute so that a later change
    // of the working folder does not change which program runs.
    if (name.find('/') != std::string::npos) {
        return executable(name) ? std::filesystem::absolute(name).string() : std::string();
    }
    const char* path = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe): read only
    std::string_view rest = path != nullptr ? path : "";
    while (!rest.empty()) {
        // Takes one entry per turn. With "/usr/bin::bin" the first turn tries /usr/bin, the second
        // gets an empty entry and the third "bin"; the last two are skipped.
        const auto colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (folder.empty() || folder.front() != '/') {
            continue;  // a relative folder on PATH would depend on the working folder
        }
        std::string candidate = std::string(folder) + "/" + name;
        if (executable(candidate)) {
            return candidate;
        }
    }
    return {};
}

struct BasesCount {
    bool any = false;              // a database file is there
    std::uint32_t signatures = 0;  // the headers' counts and the text databases' lines
    std::int64_t date = 0;         // the newest header's build time
};

// Counts the lines holding more than spaces and carriage returns. "a\n\r\n \nb" gives 2: "a", then
// two blank lines that do not count, then "b", which counts without a final newline. A file that
// cannot be read gives 0.
std::uint32_t count_lines(int folder, const char* name, std::uint64_t& budget) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has a database's name; the fstat below
    // then turns it away.
    UniqueFd fd(::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) {
        return 0;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return 0;
    }
    std::uint32_t lines = 0;
    bool content = false;  // the line being counted holds something
    char buffer[65536];
    // The budget is the caller's and is shared by the text databases of one folder. Once it is
    // used up, the remaining ones add nothing, so on very large folders the total is a lower
    // bound.
    while (budget > 0) {
        const ssize_t got =
            ::read(fd.get(), buffer, std::min<std::uint64_t>(sizeof(buffer), budget));
        if (got <= 0) {
            break;
        }
        budget -= static_cast<std::uint64_t>(got);
        for (ssize_t i = 0; i < got; ++i) {
            if (buffer[i] == '\n') {
                lines += content ? 1 : 0;
                content = false;
            } else if (buffer[i] != '\r' && buffer[i] != ' ') {
                content = true;
            }
        }
    }
    return lines + (content ? 1 : 0);
}

// What the bases folder holds; with `count` false only whether it holds a database.
BasesCount count_bases(const std::string& bases, bool count_signatures) {
    BasesCount count;
    UniqueFd folder(::open(bases.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) {
        return count;
    }
    // closedir closes the descriptor given to fdopendir, so it gets a duplicate. The original
    // stays open for the openat calls, which keeps every file looked up in the folder opened here,
    // even if the path comes to lead elsewhere meanwhile.
    DIR* dir = ::fdopendir(::dup(folder.get()));
    if (dir == nullptr) {
        return count;
    }
    std::uint64_t budget = kMaxCountedBytes;
    while (const dirent* entry = ::readdir(dir)) {  // NOLINT(concurrency-mt-unsafe): own DIR
        const std::string_view name = entry->d_name;
        if (!is_database_name(name)) {
            continue;
        }
        count.any = true;
        // One name is enough to know that a start is worth trying, so this check opens no file.
        if (!count_signatures) {
            break;
        }
        if (is_text_database_name(name)) {
            count.signatures += count_lines(folder.get(), entry->d_name, budget);
            continue;
        }
        UniqueFd fd(::openat(folder.get(), entry->d_name, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        char header[512];
        const ssize_t got = fd.valid() ? ::pread(fd.get(), header, sizeof(header), 0) : -1;
        DatabaseHeader parsed;
        // A header that cannot be read or parsed adds nothing, but the file still counts as
        // present. Whether it is usable is decided by clamd when it loads.
        if (got > 0 && parse_database_header({header, static_cast<std::size_t>(got)}, parsed)) {
            count.signatures += parsed.signatures;
            count.date = std::max(count.date, parsed.time);
        }
    }
    ::closedir(dir);
    return count;
}

// One clamd process, from its start to its end.
struct Daemon {
    // The object is shared by the supervisor, the scans and a reload, and may outlive its process
    // in their hands. Its changing fields are guarded by the engine's mutex_. The number, socket,
    // config and options are set before it is published and not changed after, so scan_on may read
    // the socket without the lock.
    unsigned number = 0;
    std::string socket;
    std::string config;  // its configuration file
    EngineOptions options;
    pid_t pid = -1;
    UniqueFd output;        // the read end of its standard output and error
    std::string partial;    // the line being read
    bool skipping = false;  // the rest of an overlong line
    Clock::time_point started;
    Clock::time_point ready_since;
    bool ready = false;
    bool retiring = false;
    Clock::time_point retire_since;
    Clock::time_point term_sent;
    bool term = false;
    bool killed = false;
    // Scans holding this daemon, raised in acquire and lowered in release. A retiring daemon is
    // stopped once it reaches 0.
    unsigned in_flight = 0;
    std::string last_error;  // its last error line
    std::string load_error;  // its last "Can't load <file>: <why>", which names the file
    // A reload in progress: 0 pending, 1 done, -1 failed.
    bool reloading = false;
    // A reload waits for this to leave 0. It is set from the daemon's output in on_line, or to -1
    // by on_ended, so a daemon that dies does not keep the caller waiting until the deadline.
    int reload_result = 0;
    std::string reload_errors;
    std::uint32_t reload_signatures = 0;
};

class ClamdEngine final : public Engine {
public:
    ClamdEngine(const ClamdSettings& settings, ServiceLog& log);
    ~ClamdEngine() override;
    ClamdEngine(const ClamdEngine&) = delete;
    ClamdEngine& operator=(const ClamdEngine&) = delete;

    Verdict scan(int fd, std::stop_token cancel) override;
    void configure(const EngineOptions& options) override;
    bool reload(std::string& why) override;
    EngineStatus status() const override;
    unsigned concurrency() const override { return threads_; }

private:
    using Lock = std::unique_lock<std::mutex>;

    // The supervisor.
    void supervise();
    void wake();
    // The methods taking a Lock expect mutex_ to be held. tick_system, check_ready, on_ready and
    // refresh_bases release it while they talk to a daemon, so state read before such a call has
    // to be checked again after it. read_output and on_line take no Lock but need the mutex held
    // as well.
    void tick(Lock& lock);
    void tick_system(Lock& lock);
    std::string prepare_folder();
    void start_daemon(Lock& lock);
    bool spawn(Daemon& daemon, std::string& why);
    void read_output(Daemon& daemon);
    void on_line(Daemon& daemon, std::string_view line);
    void reap(Lock& lock);
    void on_ended(Lock& lock, const std::shared_ptr<Daemon>& daemon, int status);
    void check_ready(Lock& lock);
    void on_ready(Lock& lock, const std::shared_ptr<Daemon>& daemon);
    void refresh_bases(Lock& lock, const std::string& socket, std::uint32_t signatures);
    void retire(Lock& lock);
    void stop_all();
    void forget(const Daemon& daemon);
    void start_failed(Lock& lock, const std::string& why);
    void log_line(DWORD level, const std::string& text);

    // The scans.
    std::shared_ptr<Daemon> acquire(const std::stop_token& cancel, const Daemon* avoid,
                                    Verdict& verdict);
    void release(const std::shared_ptr<Daemon>& daemon);
    Verdict scan_on(const Daemon& daemon, int fd, const std::stop_token& cancel, bool& dropped);

    const ClamdSettings settings_;
    const bool system_;  // attached to a running daemon
    // At least 1: hardware_concurrency may return 0 when it cannot tell, and the constructor
    // raises that to 1.
    const unsigned threads_;
    ServiceLog& log_;
    std::string folder_;
    std::string bases_;
    std::string program_;
    bool prepared_ = false;  // the folder is checked and cleared of what was left

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    // Includes the current, the starting and the retiring ones. A daemon leaves the list in reap
    // once its process has been waited for, or in stop_all.
    std::vector<std::shared_ptr<Daemon>> daemons_;  // every process alive
    std::shared_ptr<Daemon> current_;               // ready: scans go to it
    std::shared_ptr<Daemon> starting_;              // started, not yet ready
    // What the next start uses; tick starts a daemon whenever the current one's options differ.
    // start_failed sets it back to the running daemon's options, which stops further attempts.
    EngineOptions wanted_;
    bool start_failed_ = false;  // the last start failed and none is ready: scans fail at once
    std::string error_;
    Clock::time_point next_start_;
    // Zero means no recent trouble. Each failure doubles it and clamps it: 500 ms, then 1, 2, 4,
    // 8, 16 and 30 s.
    Clock::duration backoff_ = Clock::duration::zero();
    unsigned next_number_ = 1;
    unsigned settled_ = 0;  // start attempts that ended (ready or not)
    std::uint64_t generation_ = 0;
    std::uint32_t signatures_ = 0;
    std::int64_t bases_date_ = 0;
    std::string version_;
    // The system's daemon.
    bool system_ready_ = false;
    Clock::time_point next_ping_;
    // The daemon's output in the log.
    Clock::time_point window_start_;
    unsigned window_lines_ = 0;
    unsigned window_dropped_ = 0;

    // Taken before mutex_ and held for the whole reload, because a daemon has a single set of
    // reload fields and two reloads would mix their results.
    std::mutex reload_mutex_;  // one reload at a time
    // A pipe that cuts the supervisor's poll short. Both ends are non-blocking: a write to a full
    // pipe can be lost without harm, since bytes are already waiting there, and draining stops
    // when it is empty.
    int wake_[2] = {-1, -1};
    std::thread supervisor_;
};

ClamdEngine::ClamdEngine(const ClamdSettings& settings, ServiceLog& log)
    : settings_(settings),
      system_(!settings.system_socket.empty()),
      threads_(settings.threads != 0 ? settings.threads
                                     : std::max(1U, std::thread::hardware_concurrency())),
      log_(log),
      wanted_(settings.options) {
    // Without the pipe the engine still works. poll ignores a negative descriptor, so the
    // supervisor then moves on its 100 ms slices alone.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        wake_[0] = wake_[1] = -1;
    }
    next_start_ = Clock::now();
    next_ping_ = next_start_;
    window_start_ = next_start_;
    // Daemons are started from this one thread: a child's parent-death signal follows the thread
    // that started it, so it must live as long as the engine.
    supervisor_ = std::thread([this] { supervise(); });
}

ClamdEngine::~ClamdEngine() {
    {
        Lock lock(mutex_);
        // Set under the lock so that a waiter cannot check the flag, miss the notification and go
        // on sleeping. The pipe is closed after the join because the supervisor polls it until
        // then. Nothing here waits for callers, so calls in progress must have returned before the
        // engine is destroyed.
        stopping_ = true;
    }
    changed_.notify_all();
    wake();
    supervisor_.join();
    for (const int fd : wake_) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void ClamdEngine::wake() {
    if (wake_[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_[1], &byte, 1);
    }
}

// Needs mutex_, which guards the window's counters. With 200 lines per 10 s, a burst of 250 logs
// 200 and counts 50; that count is reported when the next line arrives after the window has
// passed.
void ClamdEngine::log_line(DWORD level, const std::string& text) {
    const auto now = Clock::now();
    if (now - window_start_ >= kLogWindow) {
        if (window_dropped_ > 0) {
            log_.warning("clamd: " + std::to_string(window_dropped_) +
                         " more lines of its output were not logged");
        }
        window_start_ = now;
        window_lines_ = 0;
        window_dropped_ = 0;
    }
    if (window_lines_ >= kLinesPerWindow) {
        ++window_dropped_;
        return;
    }
    ++window_lines_;
    log_.write(level, text);
}

// --- The supervisor -------------------------------------------------------------------------

void ClamdEngine::supervise() {
    Lock lock(mutex_);
    while (!stopping_) {
        std::vector<pollfd> fds;
        // Holds the daemons whose output is polled, in the order of fds but shifted by one, as
        // fds[0] is the wake pipe: readers[i] belongs to fds[i + 1].
        std::vector<std::shared_ptr<Daemon>> readers;
        fds.push_back({wake_[0], POLLIN, 0});
        for (const auto& daemon : daemons_) {
            if (daemon->output.valid()) {
                fds.push_back({daemon->output.get(), POLLIN, 0});
                readers.push_back(daemon);
            }
        }
        // The lock is free only during the wait and the draining of the pipe. Output is read with
        // it held, since on_line changes fields that a waiting reload looks at.
        lock.unlock();
        ::poll(fds.data(), fds.size(), static_cast<int>(kTick.count()));
        if ((fds[0].revents & POLLIN) != 0) {
            char drain[64];
            while (::read(wake_[0], drain, sizeof(drain)) > 0) {
            }
        }
        lock.lock();
        for (std::size_t i = 0; i < readers.size(); ++i) {
            if (fds[i + 1].revents != 0) {
                read_output(*readers[i]);
            }
        }
        // Checked again because the flag may have been set during the poll; a tick now could start
        // a daemon just to stop it.
        if (stopping_) {
            break;
        }
        if (system_) {
            tick_system(lock);
        } else {
            tick(lock);
        }
    }
    lock.unlock();
    stop_all();
}

void ClamdEngine::tick(Lock& lock) {
    // The order matters: reap first, so that an ended daemon is no longer current or starting,
    // then check_ready, which may install a new current one. Only after both is it decided whether
    // a start is needed.
    reap(lock);
    check_ready(lock);
    retire(lock);
    const bool needed = current_ == nullptr || !(current_->options == wanted_);
    // One start at a time. When options change during a start, that daemon is first seen through
    // to ready or ended, and the next one takes the new options.
    if (needed && starting_ == nullptr && Clock::now() >= next_start_) {
        start_daemon(lock);
    }
    if (starting_ != nullptr && Clock::now() - starting_->started > kStartDeadline &&
        !starting_->term) {
        log_.error("clamd (pid " + std::to_string(starting_->pid) +
                   ") did not become ready in time; stopping it");
        ::kill(starting_->pid, SIGKILL);
        // Marking it stopped ends the pings of check_ready and keeps this branch from firing
        // again. starting_ stays set until reap sees the process gone, and on_ended then reports
        // last_error unless a load error names a file.
        starting_->term = starting_->killed = true;
        starting_->last_error =
            "it did not become ready in " + std::to_string(kStartDeadline.count()) + " s";
    }
}

std::string ClamdEngine::prepare_folder() {
    if (settings_.folder.empty() || settings_.bases.empty()) {
        return "the engine needs its folder and the folder of its bases";
    }
    folder_ = std::filesystem::absolute(settings_.folder).lexically_normal().string();
    // With a trailing slash, lstat would follow a link to the folder behind it. Without it, a link
    // shows as a link and fails the test for a folder below.
    while (folder_.size() > 1 && folder_.back() == '/') {
        folder_.pop_back();
    }
    // Normalised as text only: a link at the end of the path stays a link, so each load goes to
    // whatever it points to at that time.
    bases_ = std::filesystem::absolute(settings_.bases).lexically_normal().string();
    if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) {
        return "the engine's folder " + printable(folder_) +
               " cannot be made: " + errno_text(errno);
    }
    // Its configuration decides what a daemon that may run as root loads and where it listens:
    // the folder must be this user's alone.
    struct stat st {};
    if (::lstat(folder_.c_str(), &st) != 0) {
        return "the engine's folder " + printable(folder_) + ": " + errno_text(errno);
    }
    // 022 is the write permission of group and others: 0755 passes, 0775 is refused. An existing
    // folder is accepted above, so owner and mode have to be checked here and not assumed from
    // mkdir.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
        return "the engine's folder " + printable(folder_) +
               " must be a folder of this user's that no other may write to";
    }
    const std::string temporary = folder_ + "/tmp";
    if (::mkdir(temporary.c_str(), 0700) != 0 && errno != EEXIST) {
        return "the engine's temporary folder " + printable(temporary) +
               " cannot be made: " + errno_text(errno);
    }
    if (::lstat(temporary.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        return "the engine's temporary folder " + printable(temporary) + " is not its own";
    }
    // What a daemon killed in the middle of a file left there.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(temporary, ignored)) {
        std::filesystem::remove_all(entry.path(), ignored);
    }
    // Makes room for the longest name a daemon's number can give. The literal is 23 bytes with its
    // NUL, so with Linux's 108 a folder of 85 bytes fits and one of 86 is refused here, instead of
    // failing at every connect.
    if (folder_.size() + sizeof("/clamd-4294967295.sock") > sizeof(sockaddr_un{}.sun_path)) {
        return "the engine's folder " + printable(folder_) +
               " is too long a path for its socket: give a shorter one";
    }
    // What a daemon of a service killed before left behind.
    if (DIR* dir = ::opendir(folder_.c_str())) {
        // The names are gathered first and removed after, so the folder does not change while it
        // is being read. Numbers start at 1 in every service, so old names would meet the new
        // ones.
        std::vector<std::string> stale;
        while (const dirent* entry = ::readdir(dir)) {  // NOLINT(concurrency-mt-unsafe): own DIR
            const std::string_view name = entry->d_name;
            if (starts_with(name, "clamd-") &&
                (name.ends_with(".sock") || name.ends_with(".conf"))) {
                stale.emplace_back(name);
            }
        }
        ::closedir(dir);
        for (const std::string& name : stale) {
            ::unlink((folder_ + "/" + name).c_str());
        }
    }
    const std::string wanted = settings_.program.empty() ? std::string("clamd") : settings_.program;
    program_ = find_program(wanted);
    // /usr/sbin is often missing from an ordinary user's PATH. The fallback applies just when no
    // program was configured; one that was named and is not found is an error, not replaced by
    // another.
    if (program_.empty() && settings_.program.empty() && executable("/usr/sbin/clamd")) {
        program_ = "/usr/sbin/clamd";
    }
    if (program_.empty()) {
        return settings_.program.empty()
                   ? std::string("clamd is not installed: install clamav-daemon")
                   : "the engine's program " + printable(settings_.program) +
                         " is not there or cannot be run";
    }
    return {};
}

void ClamdEngine::start_failed(Lock& lock, const std::string& why) {
    (void)lock;
    // Also releases a reload that waits for the outcome of a start.
    ++settled_;
    backoff_ = std::clamp<Clock::duration>(backoff_ * 2, kFirstBackoff, kMaxBackoff);
    next_start_ = Clock::now() + backoff_;
    if (current_ != nullptr) {
        // A start with other options: the daemon running goes on with its own.
        log_.error("the engine could not start with the new options: " + why);
        // Back to the options in force, so tick sees nothing to start and a configure waiting for
        // the refused options ends its wait.
        wanted_ = current_->options;
    } else {
        // Retries go on for as long as the cause lasts, so the same reason is logged once and not
        // at every attempt.
        if (!start_failed_ || error_ != why) {
            log_.error("the engine is not ready: " + why);
        }
        start_failed_ = true;
        error_ = why;
    }
    changed_.notify_all();
}

void ClamdEngine::start_daemon(Lock& lock) {
    const auto now = Clock::now();
    // Tried again at each start until it succeeds, then not repeated. Its cleaning removes sockets
    // and configurations by name and would take those of running daemons.
    if (!prepared_) {
        const std::string why = prepare_folder();
        if (!why.empty()) {
            start_failed(lock, why);
            return;
        }
        prepared_ = true;
    }
    // Saves starting a process that would have nothing to load, and gives a reason the user can
    // act on. The attempt counts as failed, so the check is repeated after the backoff.
    if (!count_bases(bases_, false).any) {
        start_failed(lock, "no signature databases in " + printable(bases_) +
                               ": give --bases DIR or run an update");
        return;
    }
    auto daemon = std::make_shared<Daemon>();
    // A fresh number for each start gives the new daemon its own socket and configuration, so it
    // can load while the old one is still serving.
    daemon->number = next_number_++;
    daemon->socket = folder_ + "/clamd-" + std::to_string(daemon->number) + ".sock";
    daemon->config = folder_ + "/clamd-" + std::to_string(daemon->number) + ".conf";
    daemon->options = wanted_;
    daemon->started = now;
    std::string why;
    if (!spawn(*daemon, why)) {
        // spawn may have written the configuration before it failed.
        forget(*daemon);
        start_failed(lock, why);
        return;
    }
    log_.info("clamd started (pid " + std::to_string(daemon->pid) + ") on the bases in " +
              printable(bases_));
    daemons_.push_back(daemon);
    starting_ = daemon;
}

bool ClamdEngine::spawn(Daemon& daemon, std::string& why) {
    ClamdConfig config;
    config.socket = daemon.socket;
    config.bases = bases_;
    config.temporary = folder_ + "/tmp";
    config.threads = threads_;
    config.options = daemon.options;
    const std::string text = clamd_config(config, why);
    if (text.empty()) {
        return false;
    }
    ::unlink(daemon.config.c_str());
    {
        // O_EXCL and O_NOFOLLOW make this a new file, not one reached through a link left in its
        // place. It is closed at the end of the block, before the child reads it, and a short
        // write counts as a failure.
        UniqueFd file(::open(daemon.config.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.valid() ||
            ::write(file.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            why = "the engine's configuration " + printable(daemon.config) +
                  " cannot be written: " + errno_text(errno);
            return false;
        }
    }
    ::unlink(daemon.socket.c_str());

    int out[2];
    // O_CLOEXEC keeps the write end out of programs started elsewhere in the process. Held open
    // there, it would delay the end of file that marks the daemon's output as finished.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        why = "no pipe for the engine's output: " + errno_text(errno);
        return false;
    }
    UniqueFd read_end(out[0]);
    UniqueFd write_end(out[1]);
    UniqueFd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!null.valid()) {
        why = "/dev/null cannot be opened: " + errno_text(errno);
        return false;
    }
    // Everything the child needs is made before fork: after it, only calls that are safe there.
    const std::string config_argument = "--config-file=" + daemon.config;
    // The pointers lead into program_ and config_argument, which must stay alive until execve. The
    // casts are needed for its signature; it does not write to the strings.
    std::vector<char*> argv = {const_cast<char*>(program_.c_str()),
                               const_cast<char*>(config_argument.c_str()), nullptr};
    // Taken before the fork for the child to compare with. If the service died before prctl took
    // effect, the child already has another parent and would get no signal, so it exits by itself.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        why = "the engine cannot be started: " + errno_text(errno);
        return false;
    }
    if (pid == 0) {
        // It ends with the service, however the service ends.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) {
            ::_exit(127);
        }
        ::setpgid(0, 0);  // a terminal's signals are the service's to act on
        ::dup2(null.get(), 0);
        ::dup2(write_end.get(), 1);
        ::dup2(write_end.get(), 2);
        ::close_range(3, ~0U, 0);
        // Ignored signals stay ignored across execve, and the signal mask is inherited too.
        // Without the reset, a service that blocks or ignores SIGTERM would start daemons that do
        // not react to it. Handlers go first, so that unblocking does not run one of the service's
        // in the child.
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        for (int s = 1; s < NSIG; ++s) {
            ::sigaction(s, &action, nullptr);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(argv[0], argv.data(), environ);
        // Reached only when execve fails. The text starts with "ERROR:" so that on_line keeps it
        // as the last error, and the failed start is reported as "clamd: the program could not be
        // run".
        static const char kFailed[] = "ERROR: the program could not be run\n";
        [[maybe_unused]] const ssize_t written = ::write(2, kFailed, sizeof(kFailed) - 1);
        ::_exit(127);
    }
    // The parent gives up its copy of the write end; while it held one, the pipe would not reach
    // its end when the daemon exits.
    write_end = UniqueFd();
    set_nonblocking(read_end.get());
    daemon.pid = pid;
    daemon.output = std::move(read_end);
    return true;
}

// Reads until the pipe is empty or at its end, splitting the bytes into lines. An unfinished line
// waits in partial for the next call. Needs the descriptor non-blocking, or it would stop the
// supervisor while it holds the lock.
void ClamdEngine::read_output(Daemon& daemon) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(daemon.output.get(), buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            if (got == 0 || errno != EAGAIN) {
                // At the end of the output a last line without a newline is still handed on, as it
                // may hold the reason the daemon ended.
                if (!daemon.partial.empty()) {
                    on_line(daemon, daemon.partial);
                    daemon.partial.clear();
                }
                daemon.output = UniqueFd();
            }
            return;
        }
        for (const char c : std::string_view(buffer, static_cast<std::size_t>(got))) {
            if (c == '\n') {
                if (!daemon.skipping) {
                    on_line(daemon, daemon.partial);
                }
                daemon.partial.clear();
                daemon.skipping = false;
            } else if (!daemon.skipping) {
                daemon.partial.push_back(c);
                // The first 1024 bytes of a longer line are handed on as a line, and the rest is
                // skipped up to its newline, so output without newlines cannot grow the buffer.
                if (daemon.partial.size() >= kMaxLine) {
                    on_line(daemon, daemon.partial);
                    daemon.partial.clear();
                    daemon.skipping = true;
                }
            }
        }
    }
}

void ClamdEngine::on_line(Daemon& daemon, std::string_view line) {
    if (line.empty()) {
        return;
    }
    const std::string text = printable(line);
    const bool error = starts_with(line, "ERROR:") || starts_with(line, "LibClamAV Error:");
    const bool warning = starts_with(line, "WARNING:") || starts_with(line, "LibClamAV Warning:");
    log_line(error     ? kLogError
             : warning ? kLogWarning
                       : kLogInfo,
             "clamd[" + std::to_string(daemon.pid) + "]: " + text);
    if (error) {
        // "ERROR: Can't load /b/x.ndb: bad" loses its prefix and becomes both last_error and
        // load_error. The second is kept apart because a more general error often follows, and
        // on_ended and reload prefer the one that names the file.
        std::string_view reason = line;
        for (const std::string_view prefix : {"ERROR: ", "LibClamAV Error: "}) {
            if (starts_with(reason, prefix)) {
                reason.remove_prefix(prefix.size());
            }
        }
        daemon.last_error = printable(reason);
        if (starts_with(reason, "Can't load ")) {
            daemon.load_error = daemon.last_error;
        }
        if (daemon.reloading) {
            if (!daemon.reload_errors.empty()) {
                daemon.reload_errors += "; ";
            }
            if (daemon.reload_errors.size() < 1000) {
                daemon.reload_errors += daemon.last_error;
            }
        }
    }
    if (!daemon.reloading) {
        return;
    }
    constexpr std::string_view kReloaded = "Database correctly reloaded (";
    if (starts_with(line, kReloaded)) {
        const std::string_view rest = line.substr(kReloaded.size());
        std::uint32_t count = 0;
        for (const char c : rest) {
            // The limit keeps the next step within 32 bits: 400000000 * 10 + 9 is 4000000009,
            // below 4294967295. "8700123 signatures)" gives 8700123, ending at the space.
            if (c < '0' || c > '9' || count > 400000000U) {
                break;
            }
            count = count * 10 + static_cast<std::uint32_t>(c - '0');
        }
        daemon.reload_signatures = count;
    } else if (starts_with(line, "Activating the newly loaded database")) {
        // The activation line ends the reload, not the count line before it. From here on, further
        // lines change nothing in the reload's result.
        daemon.reloading = false;
        daemon.reload_result = 1;
        changed_.notify_all();
    } else if (line.find("Database reload failed") != std::string_view::npos) {
        daemon.reloading = false;
        daemon.reload_result = -1;
        changed_.notify_all();
    }
}

void ClamdEngine::reap(Lock& lock) {
    for (std::size_t i = 0; i < daemons_.size();) {
        const std::shared_ptr<Daemon> daemon = daemons_[i];
        int status = 0;
        // Waits for this pid and not for any child, so the exit status of other children of the
        // service is left to whoever started them.
        const pid_t done = ::waitpid(daemon->pid, &status, WNOHANG);
        if (done != daemon->pid) {
            ++i;
            continue;
        }
        if (daemon->output.valid()) {
            // Its last words (the reason it ended) are still in the pipe.
            set_nonblocking(daemon->output.get());
            read_output(*daemon);
        }
        // Removed before on_ended runs. The next daemon moves to this index, which is why i does
        // not advance. Until the waitpid above the pid stays reserved, so the signals sent to
        // listed daemons cannot reach a stranger's process.
        daemons_.erase(daemons_.begin() + static_cast<std::ptrdiff_t>(i));
        on_ended(lock, daemon, status);
    }
}

void ClamdEngine::on_ended(Lock& lock, const std::shared_ptr<Daemon>& daemon, int status) {
    const auto now = Clock::now();
    forget(*daemon);
    if (daemon->reloading) {
        daemon->reloading = false;
        daemon->reload_result = -1;
        if (daemon->reload_errors.empty()) {
            daemon->reload_errors = "the engine ended during the reload";
        }
    }
    daemon->ready = false;
    daemon->pid = -1;
    const std::string how = describe_exit(status);
    if (daemon == current_) {
        current_ = nullptr;
        // Judged by the time it was ready: with a backoff of 4 s, a daemon that dies after 40 s is
        // started again in 500 ms, one that dies after 10 s in 8 s.
        if (now - daemon->ready_since >= kStableAfter) {
            backoff_ = Clock::duration::zero();
        }
        backoff_ = std::clamp<Clock::duration>(backoff_ * 2, kFirstBackoff, kMaxBackoff);
        const auto delay = backoff_;
        next_start_ = now + delay;
        log_.warning("clamd ended (" + how + "); starting it again in " +
                     std::to_string(std::chrono::duration_cast<milliseconds>(delay).count()) +
                     " ms");
    } else if (daemon == starting_) {
        // Cleared before start_failed so that tick can start another once the backoff has passed.
        // The reason comes from the output, which reap has read to its end, else from the exit
        // status.
        starting_ = nullptr;
        const std::string& said =
            daemon->load_error.empty() ? daemon->last_error : daemon->load_error;
        const std::string why =
            said.empty() ? "clamd ended at its start (" + how + ")" : "clamd: " + said;
        start_failed(lock, why);
    } else if (!daemon->term) {
        log_.warning("clamd, being replaced, ended (" + how + ")");
    }
    changed_.notify_all();
}

void ClamdEngine::forget(const Daemon& daemon) {
    ::unlink(daemon.socket.c_str());
    ::unlink(daemon.config.c_str());
}

void ClamdEngine::check_ready(Lock& lock) {
    if (starting_ == nullptr || starting_->term) {
        return;
    }
    const std::shared_ptr<Daemon> daemon = starting_;
    const std::string socket = daemon->socket;
    lock.unlock();
    const std::string reply = ask(socket, "zPING", seconds(2));
    lock.lock();
    // The lock was free during the ping, so the daemon must still be the starting one and the
    // engine not stopping. An empty reply is no failure while the daemon loads; the next tick asks
    // again.
    if (reply == "PONG" && starting_ == daemon && !stopping_) {
        on_ready(lock, daemon);
    }
}

void ClamdEngine::on_ready(Lock& lock, const std::shared_ptr<Daemon>& daemon) {
    starting_ = nullptr;
    // With no current daemon, even one with outdated options is put to work, so scans are not kept
    // waiting. tick then sees the difference and starts its replacement.
    if (current_ != nullptr && !(daemon->options == wanted_)) {
        // The options changed again while it started: the next start takes them.
        daemon->retiring = true;
        daemon->retire_since = Clock::now();
        return;
    }
    if (current_ != nullptr) {
        // The old daemon stays in daemons_ and finishes the files it has; acquire gives new ones
        // to its successor.
        current_->retiring = true;
        current_->retire_since = Clock::now();
    }
    const bool configured = current_ != nullptr;
    current_ = daemon;
    daemon->ready = true;
    daemon->ready_since = Clock::now();
    start_failed_ = false;
    error_.clear();
    ++settled_;
    // What scans and waiting callers depend on is set before refresh_bases, which releases the
    // lock while it asks for the version.
    ++generation_;  // a daemon started afresh loaded the bases as they are now
    refresh_bases(lock, daemon->socket, 0);
    log_.info(std::string(configured ? "clamd ready with the new options" : "clamd ready") +
              " (pid " + std::to_string(daemon->pid) + "): " + version_ + ", " +
              std::to_string(signatures_) + " signatures");
    changed_.notify_all();
}

void ClamdEngine::refresh_bases(Lock& lock, const std::string& socket, std::uint32_t signatures) {
    // Copied for use without the lock. It is empty for the system's daemon, whose folder is
    // unknown here, so its signatures are then reported as 0.
    const std::string bases = bases_;
    lock.unlock();
    const BasesVersion version = parse_version(ask(socket, "zVERSION", seconds(5)));
    const BasesCount count = bases.empty() ? BasesCount{} : count_bases(bases, true);
    lock.lock();
    version_ = version.text;
    // A count the daemon itself gave after a reload goes before the one made from the files, which
    // is an estimate. The date is taken from its version reply first, then from the newest header.
    signatures_ = signatures != 0 ? signatures : count.signatures;
    bases_date_ = version.date != 0 ? version.date : count.date;
}

void ClamdEngine::retire(Lock& lock) {
    (void)lock;
    const auto now = Clock::now();
    for (const auto& daemon : daemons_) {
        if (!daemon->retiring) {
            continue;
        }
        // Stops a replaced daemon in steps: SIGTERM when its last file is done or the deadline has
        // passed, then SIGKILL if it is still there 5 s later. It stays listed until reap collects
        // it.
        if (!daemon->term &&
            (daemon->in_flight == 0 || now - daemon->retire_since >= kRetireDeadline)) {
            ::kill(daemon->pid, SIGTERM);
            daemon->term = true;
            daemon->term_sent = now;
        } else if (daemon->term && !daemon->killed && now - daemon->term_sent >= kStopDeadline) {
            ::kill(daemon->pid, SIGKILL);
            daemon->killed = true;
        }
    }
}

void ClamdEngine::stop_all() {
    std::vector<std::shared_ptr<Daemon>> daemons;
    {
        Lock lock(mutex_);
        // Called when the supervisor has left its loop, so no tick will use the list again.
        // Clearing current_ here also drops the engine's own references.
        daemons.swap(daemons_);
        current_ = nullptr;
        starting_ = nullptr;
    }
    for (const auto& daemon : daemons) {
        ::kill(daemon->pid, SIGTERM);
    }
    // One deadline for all: they got SIGTERM together, so several slow ones do not add up to
    // several times 5 s.
    const auto until = Clock::now() + kStopDeadline;
    for (const auto& daemon : daemons) {
        int status = 0;
        while (::waitpid(daemon->pid, &status, WNOHANG) == 0) {
            if (Clock::now() >= until) {
                ::kill(daemon->pid, SIGKILL);
                ::waitpid(daemon->pid, &status, 0);
                break;
            }
            if (daemon->output.valid()) {
                char drain[4096];
                // Keeps the pipe from filling up, as a daemon blocked on writing its last lines
                // would not get to exit.
                while (::read(daemon->output.get(), drain, sizeof(drain)) > 0) {
                }
            }
            std::this_thread::sleep_for(milliseconds(10));
        }
        forget(*daemon);
    }
}

void ClamdEngine::tick_system(Lock& lock) {
    const auto now = Clock::now();
    if (now < next_ping_) {
        return;
    }
    const std::string socket = settings_.system_socket;
    lock.unlock();
    int error = 0;
    const std::string reply = ask(socket, "zPING", seconds(5), &error);
    lock.lock();
    if (reply == "PONG") {
        // Asked every 5 s while it answers and every second while it does not, so that its return
        // is noticed soon.
        next_ping_ = Clock::now() + seconds(5);
        if (!system_ready_) {
            system_ready_ = true;
            start_failed_ = false;
            error_.clear();
            // Raised only when it goes from not ready to ready: it may have been restarted with
            // other bases meanwhile.
            ++generation_;
            refresh_bases(lock, socket, 0);
            log_.info("the system's clamd at " + printable(socket) + " is ready: " + version_);
        }
    } else {
        next_ping_ = Clock::now() + seconds(1);
        const std::string why =
            error == ENOENT
                ? "the system's clamd is not running: there is no socket " + printable(socket)
                : "the system's clamd does not answer at " + printable(socket) +
                      (error != 0 ? ": " + errno_text(error) : std::string());
        // Logs the loss and each new reason, not every failed ping.
        if (system_ready_ || !start_failed_ || error_ != why) {
            log_.error("the engine is not ready: " + why);
        }
        system_ready_ = false;
        // Lets scans fail at once with the reason, where they would otherwise wait up to
        // kReadyWait for a daemon this engine cannot start.
        start_failed_ = true;
        error_ = why;
    }
    changed_.notify_all();
}

// --- The callers ----------------------------------------------------------------------------

std::shared_ptr<Daemon> ClamdEngine::acquire(const std::stop_token& cancel, const Daemon* avoid,
                                             Verdict& verdict) {
    const auto until = Clock::now() + kReadyWait;
    // A daemon that dropped a connection is about to be seen ended: give the supervisor time.
    const auto avoid_until = Clock::now() + seconds(5);
    Lock lock(mutex_);
    for (;;) {
        if (stopping_) {
            verdict = {Verdict::Kind::failed, "the engine is stopping"};
            return nullptr;
        }
        if (cancel.stop_requested()) {
            verdict = {Verdict::Kind::cancelled, {}};
            return nullptr;
        }
        if (system_) {
            // Its process is not watched here, so after a drop there is no telling whether a new
            // one has taken over; the retry just waits the 5 s out. The object made below carries
            // the socket alone and is not counted in flight.
            if (system_ready_ && (avoid == nullptr || Clock::now() >= avoid_until)) {
                auto daemon = std::make_shared<Daemon>();
                daemon->socket = settings_.system_socket;
                return daemon;
            }
        } else if (current_ != nullptr &&
                   (current_.get() != avoid || Clock::now() >= avoid_until)) {
            // Counted under the same lock that chose it, so retire cannot find it idle between the
            // choice and the connection.
            ++current_->in_flight;
            return current_;
        }
        // Looked at after the daemons, so it applies when none can be used. While a crashed daemon
        // waits for its restart the flag is still false, and the scan waits for the new one.
        if (start_failed_) {
            verdict = {Verdict::Kind::failed, error_};
            return nullptr;
        }
        if (Clock::now() >= until) {
            verdict = {Verdict::Kind::failed, "the engine did not become ready in time"};
            return nullptr;
        }
        // A stop request does not notify changed_, so the wait is cut into slices to look at the
        // token.
        changed_.wait_for(lock, kTick);
    }
}

void ClamdEngine::release(const std::shared_ptr<Daemon>& daemon) {
    if (system_) {
        return;
    }
    Lock lock(mutex_);
    if (--daemon->in_flight == 0 && daemon->retiring) {
        // Without this, an idle retiring daemon would just be stopped one slice later.
        wake();
    }
}

// One attempt on one daemon. dropped tells scan whether another attempt makes sense: true when the
// connection failed or broke, false for a verdict, a cancellation, a timeout or an overlong reply.
Verdict ClamdEngine::scan_on(const Daemon& daemon, int fd, const std::stop_token& cancel,
                             bool& dropped) {
    dropped = false;
    int error = 0;
    UniqueFd connection = connect_to(daemon.socket, error);
    if (!connection.valid()) {
        dropped = true;
        return {Verdict::Kind::failed, "the engine cannot be reached: " + errno_text(error)};
    }
    // The length is given because the command ends with the NUL itself; made from the literal
    // alone, the view would stop before it.
    if (!send_all(connection.get(), std::string_view("zFILDES\0", 8))) {
        dropped = true;
        return {Verdict::Kind::failed, "the engine took no command"};
    }
    // The descriptor goes with one byte of its own, after the command.
    char byte = 0;
    // On a stream socket, ancillary data needs at least one byte of ordinary data to travel with.
    // The daemon receives its own descriptor for the same open file, so the caller may close fd
    // after the scan without taking it away.
    iovec io{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
    for (;;) {
        if (::sendmsg(connection.get(), &message, MSG_NOSIGNAL) == 1) {
            break;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN) {
            pollfd p{connection.get(), POLLOUT, 0};
            ::poll(&p, 1, static_cast<int>(kTick.count()));
            if (!cancel.stop_requested()) {
                continue;
            }
            return {Verdict::Kind::cancelled, {}};
        }
        dropped = true;
        return {Verdict::Kind::failed, "the engine took no file: " + errno_text(errno)};
    }
    std::string reply;
    switch (read_reply(connection.get(), reply, &cancel, kReplyDeadline)) {
        case Read::reply:
            return parse_scan_reply(reply);
        case Read::cancelled:
            return {Verdict::Kind::cancelled, {}};
        // Not repeated: another attempt could take the full deadline again and hold a thread of
        // the daemon each time.
        case Read::timed_out:
            return {Verdict::Kind::failed, "the engine gave no verdict in " +
                                               std::to_string(kReplyDeadline.count()) + " s"};
        case Read::too_long:
            return {Verdict::Kind::failed, "the engine's reply is too long"};
        case Read::dropped:
            break;
    }
    dropped = true;
    return {Verdict::Kind::failed, "the engine ended while judging the file"};
}

Verdict ClamdEngine::scan(int fd, std::stop_token cancel) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return {Verdict::Kind::failed, "not a regular file open for reading"};
    }
    Verdict verdict;
    std::shared_ptr<Daemon> avoid;  // the daemon that dropped the last attempt
    // A file that brings down its daemon each time ends as failed after three attempts, instead of
    // keeping the engine restarting for good.
    for (int attempt = 0; attempt < kScanAttempts; ++attempt) {
        const std::shared_ptr<Daemon> daemon = acquire(cancel, avoid.get(), verdict);
        if (daemon == nullptr) {
            return verdict;
        }
        bool dropped = false;
        verdict = scan_on(*daemon, fd, cancel, dropped);
        release(daemon);
        if (!dropped) {
            return verdict;
        }
        // Holding the shared pointer keeps the object alive, so a new daemon cannot get the same
        // address and be avoided by mistake.
        avoid = daemon;
        wake();
    }
    return verdict;
}

void ClamdEngine::configure(const EngineOptions& options) {
    Lock lock(mutex_);
    // Compared with what was last asked for, not with what is running, so repeating a request
    // during its start does not begin a second one.
    if (options == wanted_) {
        return;
    }
    wanted_ = options;
    if (system_) {
        log_.warning(
            "the system's clamd judges by its own configuration: the engine's options "
            "are not changed there");
        return;
    }
    log_.info("the engine's options change: starting clamd with them");
    // A change asked for by the user does not wait out a backoff left by earlier failures.
    next_start_ = Clock::now();
    wake();
    if (current_ == nullptr) {
        return;  // the next start takes them
    }
    const auto until = Clock::now() + kStartDeadline;
    // The wait ends when a daemon with these options is current, or when they are given up:
    // another call replaced them, or start_failed put the old ones back. The daemon running before
    // goes on judging meanwhile.
    changed_.wait_until(lock, until, [&] {
        return stopping_ || !(wanted_ == options) ||
               (current_ != nullptr && current_->options == options) ||
               (current_ == nullptr && start_failed_);
    });
}

bool ClamdEngine::reload(std::string& why) {
    std::lock_guard<std::mutex> one(reload_mutex_);
    Lock lock(mutex_);
    if (system_) {
        if (!system_ready_) {
            why = error_.empty() ? std::string("the system's clamd is not ready") : error_;
            return false;
        }
        const std::string socket = settings_.system_socket;
        const std::string before = version_;
        lock.unlock();
        if (ask(socket, "zRELOAD", seconds(10)) != "RELOADING") {
            why = "the system's clamd took no reload";
            return false;
        }
        // Its output is not ours to read: the new bases are known in force when its version
        // changes, else assumed to be after a while.
        std::string now_version;
        const auto until = Clock::now() + seconds(30);
        while (Clock::now() < until) {
            now_version = printable(ask(socket, "zVERSION", seconds(5)));
            if (!now_version.empty() && now_version != before) {
                break;
            }
            std::this_thread::sleep_for(milliseconds(200));
        }
        lock.lock();
        // Raised after a timeout as well: a change of bases that was not seen must not leave the
        // generation as it was.
        ++generation_;
        refresh_bases(lock, socket, 0);
        return true;
    }
    if (current_ == nullptr) {
        // Not running (the bases were missing or bad): start it on what is there now.
        if (starting_ == nullptr) {
            next_start_ = Clock::now();
            wake();
        }
        const std::uint64_t before = generation_;
        // Tells a start that ends from now on apart from earlier failures, whose flag and text may
        // still be set. A start already under way is waited for and not doubled.
        const unsigned settled = settled_;
        // Ten seconds more than the supervisor allows a start, so its own reason for the failure
        // normally arrives before this wait gives up.
        const auto until = Clock::now() + kStartDeadline + seconds(10);
        changed_.wait_until(
            lock, until, [&] { return stopping_ || generation_ != before || settled_ != settled; });
        if (generation_ != before && current_ != nullptr) {
            return true;
        }
        why = error_.empty() ? std::string("the engine did not start") : error_;
        return false;
    }
    const std::shared_ptr<Daemon> daemon = current_;
    // Set before the command goes out, because the supervisor may read the first lines of the
    // reload before ask returns here; on_line would ignore them otherwise.
    daemon->reloading = true;
    daemon->reload_result = 0;
    daemon->reload_errors.clear();
    daemon->load_error.clear();
    daemon->reload_signatures = 0;
    const std::string socket = daemon->socket;
    lock.unlock();
    const std::string reply = ask(socket, "zRELOAD", seconds(10));
    lock.lock();
    if (reply != "RELOADING") {
        daemon->reloading = false;
        why = "clamd took no reload" + (reply.empty() ? std::string() : ": " + printable(reply));
        return false;
    }
    changed_.wait_until(lock, Clock::now() + kReloadDeadline,
                        [&] { return stopping_ || daemon->reload_result != 0; });
    // Still 0 means the deadline passed or the engine is stopping. Clearing reloading makes
    // on_line ignore lines that come late.
    if (daemon->reload_result != 1) {
        daemon->reloading = false;
        why = "the engine keeps its previous bases: " +
              (!daemon->load_error.empty()     ? daemon->load_error
               : daemon->reload_errors.empty() ? std::string("the reload did not finish")
                                               : daemon->reload_errors);
        log_.error(why);
        return false;
    }
    // The daemon swaps the bases right after saying so, before it reads the next command.
    lock.unlock();
    ask(socket, "zPING", seconds(10));
    lock.lock();
    // The daemon may have been replaced while the lock was free. Its successor loaded the bases at
    // its start and raised the generation in on_ready.
    if (daemon == current_) {
        ++generation_;
        refresh_bases(lock, socket, daemon->reload_signatures);
        log_.info("clamd reloaded its bases: " + version_ + ", " + std::to_string(signatures_) +
                  " signatures");
    }
    return true;
}

EngineStatus ClamdEngine::status() const {
    Lock lock(mutex_);
    EngineStatus status;
    status.ready = !stopping_ && (system_ ? system_ready_ : current_ != nullptr);
    status.error = status.ready     ? std::string()
                   : error_.empty() ? "the engine is starting"
                                    : error_;
    // True as long as no start has failed since the last success, which includes the wait before a
    // crashed daemon is started again.
    status.starting = !status.ready && !stopping_ && error_.empty();
    status.bases_generation = generation_;
    status.signatures = signatures_;
    status.bases_date = bases_date_;
    status.version = version_;
    // The options files are judged by now. During a configure they stay those of the old daemon
    // until the new one takes over.
    status.options = system_ ? wanted_ : current_ != nullptr ? current_->options : wanted_;
    return status;
}

}  // namespace

// Returns at once, before any daemon is ready: a missing program or empty bases folder shows in
// status() and in the scans, not here. The log is kept by reference and must outlive the engine.
std::unique_ptr<Engine> start_clamd_engine(const ClamdSettings& settings, ServiceLog& log) {
    return std::make_unique<ClamdEngine>(settings, log);
}

}  // namespace tsl::ccservice::scan
