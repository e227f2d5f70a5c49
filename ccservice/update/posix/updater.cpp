/*
 * Fetches new bases from the first source that works, tests them and puts them in force. run hands
 * the sources in turn to try_source, which reads the list, passes the files through a Sink into a
 * partial generation, checks size and SHA-256, has a separate scanner process load them, and then
 * switches the link and reloads the engine. A Transfer takes the stop request and progress reports
 * into both the local and the HTTP reader. running_ admits one run at a time; mutex_ guards
 * facts_, which a run saves at its end.
 */
#include "ccservice/update/updater.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

#include "ccservice/update/durable_file.h"
#include "ccservice/update/manifest.h"
#include "ccservice/update/sha256.h"
#include "tools/common/trusted_file.h"

extern char** environ;

namespace tsl::ccservice::update {

namespace {

constexpr char kFactsName[] = "facts";
// An empty file for the scratch engine to scan, so that its run comes down to loading the bases.
constexpr char kEmptyName[] = "empty";
constexpr std::size_t kChunk = std::size_t{64} * 1024;
constexpr std::size_t kOutputLimit = std::size_t{64} * 1024;

std::int64_t now_seconds() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

std::string errno_text() {
    return std::strerror(errno);
}

// Where a source's files are: a folder, or a base address.
struct Place {
    enum class Kind { folder, http } kind = Kind::folder;
    std::string where;  // the folder, or the address without a trailing '/'
};

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Empty with `out` filled in, or why the source cannot be used.
std::string place_of(const std::string& source, Place& out) {
    // rfind with position 0 looks only at the very start, so this is a prefix test.
    auto starts = [&](const char* head) { return source.rfind(head, 0) == 0; };
    if (!source.empty() && source[0] == '/') {
        out = {Place::Kind::folder, source};
        return {};
    }
    if (starts("file://")) {
        std::string path = source.substr(7);
        // Nine characters are cut, the host without its slash, so "localhost/srv" becomes "/srv".
        // Any other host leaves a text that does not begin with '/' and is refused below.
        if (path.rfind("localhost/", 0) == 0) {
            path = path.substr(9);
        }
        if (path.empty() || path[0] != '/') {
            return "a file:// address must name a folder of this machine";
        }
        std::string decoded;
        for (std::size_t i = 0; i < path.size(); ++i) {
            if (path[i] == '%') {
                // Both digits must lie within the text, and the second is looked at only if the
                // first is good. "%20" gives 2 and 0, so 32, a space. "%00" is refused because a
                // zero byte would end the path early in the system calls.
                const int high = i + 2 < path.size() ? hex_value(path[i + 1]) : -1;
                const int low = high >= 0 ? hex_value(path[i + 2]) : -1;
                if (low < 0 || (high == 0 && low == 0)) {
                    return "the file:// address has a bad escape";
                }
                decoded.push_back(static_cast<char>(high * 16 + low));
                i += 2;
            } else {
                decoded.push_back(path[i]);
            }
        }
        out = {Place::Kind::folder, decoded};
        return {};
    }
    if (starts("http://") || starts("https://")) {
        std::string base = source;
        // read_http puts its own '/' between base and name, so the slashes at the end go.
        while (!base.empty() && base.back() == '/') {
            base.pop_back();
        }
        out = {Place::Kind::http, base};
        return {};
    }
    return "not a source the service can use (a folder, file://, http:// or https://)";
}

// Takes the bytes of one fetched file; false to end the transfer (`why` says why).
struct Sink {
    virtual ~Sink() = default;
    // Called with the pieces in order. An implementation that returns false must set `why` first,
    // since the readers build their message from it.
    virtual bool take(const char* data, std::size_t size) = 0;
    std::string why;
};

// The bytes in memory, up to a bound.
struct TextSink final : Sink {
    explicit TextSink(std::size_t bound) : limit(bound) {}
    bool take(const char* data, std::size_t size) override {
        // Tested before the append, so the text never grows past the limit; exactly `limit` bytes
        // are still accepted.
        if (text.size() + size > limit) {
            why = "larger than " + std::to_string(limit) + " bytes";
            return false;
        }
        text.append(data, size);
        return true;
    }
    std::size_t limit;
    std::string text;
};

// The bytes into a file of a new generation, hashed on the way, up to the list's size.
struct FileSink final : Sink {
    bool take(const char* data, std::size_t size) override {
        // A piece that would go past the listed size is refused whole, so a source that keeps
        // sending cannot fill the disk.
        if (received + size > expected) {
            why = "longer than the list says (" + std::to_string(expected) + " bytes)";
            return false;
        }
        // The hash covers the same bytes that go to the file, which saves reading the file again
        // afterwards.
        hash.add(data, size);
        received += size;
        while (size > 0) {
            const ssize_t n = ::write(fd.get(), data, size);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                why = "cannot be written: " + errno_text();
                return false;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    tools::UniqueFd fd;
    Sha256 hash;
    // Must be set before the first bytes arrive; left at 0, it refuses any data.
    std::uint64_t expected = 0;
    // Held against the list's size after the transfer, which is how a file cut short is noticed.
    std::uint64_t received = 0;
};

// What one transfer needs besides its sink.
struct Transfer {
    // Held by reference, so the sink must outlive the transfer.
    Sink& sink;
    std::stop_token stop;
    std::function<void(std::size_t)> moved;  // bytes arrived
    // curl learns from a callback only that it should end. These two flags keep the reason, so
    // read_http can tell a stop or a refusal from a network error.
    bool stopped = false;
    bool sink_refused = false;
};

std::string read_local(const std::string& folder, const std::string& name, Transfer& t) {
    tools::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) {
        return "the folder " + folder + " cannot be opened: " + errno_text();
    }
    // The name is looked up in the folder already opened. O_NOFOLLOW refuses a link at that name,
    // and O_NONBLOCK keeps the open from waiting on a named pipe, which the fstat check then turns
    // away.
    tools::UniqueFd fd(
        ::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        return name + " cannot be opened: " + errno_text();
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return name + " is not a regular file";
    }
    std::vector<char> buffer(kChunk);
    for (;;) {
        // Looked at before each read, so a stop takes effect after at most one more piece of
        // kChunk bytes.
        if (t.stop.stop_requested()) {
            t.stopped = true;
            return "stopped";
        }
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return name + " cannot be read: " + errno_text();
        }
        if (n == 0) {
            return {};
        }
        if (!t.sink.take(buffer.data(), static_cast<std::size_t>(n))) {
            t.sink_refused = true;
            return name + " is " + t.sink.why;
        }
        // Progress is told only after the sink has taken the bytes, so refused data is not
        // counted.
        if (t.moved) {
            t.moved(static_cast<std::size_t>(n));
        }
    }
}

// The global start of curl belongs once in a process. call_once also makes a second thread wait
// until the first has finished it.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// curl hands back the pointer set as CURLOPT_WRITEDATA, here the Transfer. A return value other
// than the number of bytes offered makes curl end the transfer with an error.
std::size_t on_curl_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (!t->sink.take(data, bytes)) {
        t->sink_refused = true;
        return 0;  // ends the transfer
    }
    if (t->moved) {
        t->moved(bytes);
    }
    return bytes;
}

// Any result but 0 aborts the transfer. curl also calls this while no data arrives, so a stop is
// noticed during a stall too.
int on_curl_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->stop.stop_requested()) {
        t->stopped = true;
        return 1;
    }
    return 0;
}

// Blocks until the file has arrived, failed or been stopped. The body goes to the sink through
// on_curl_data; the result is empty or the reason, and `cap` is the largest size curl may accept.
std::string read_http(const std::string& base, const std::string& name, std::uint64_t cap,
                      const UpdateLimits& limits, Transfer& t) {
    init_curl_once();
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        return "the HTTP client cannot be started";
    }
    const std::string url = base + "/" + name;
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed, and this holds their targets to the same two protocols as the first
    // address.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, limits.redirects);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    // There is no limit on the whole transfer. It ends when the speed stays below `slowest` bytes
    // a second for `stall` seconds, so a large file on a slow but steady line still gets through.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, limits.slowest);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall.count()));
    // Lets curl refuse by the announced length before the body arrives. A server may announce
    // none, so the sink counts the bytes as well.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(cap));
    // Keeps curl from using signals for its timeouts, which would not suit a process with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // A status of 400 or above becomes an error; without this the server's error page would reach
    // the sink as if it were the file.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "tsl-ccservice");
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_curl_data);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_curl_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (code == CURLE_OK) {
        return {};
    }
    // The two flags come before curl's own text, because after a callback has ended the transfer
    // that text says only that it was aborted.
    if (t.stopped) {
        return "stopped";
    }
    if (t.sink_refused) {
        return url + " is " + t.sink.why;
    }
    // curl does not fill the buffer for every error, so the general text for the code stands in.
    std::string why = error[0] != 0 ? error : curl_easy_strerror(code);
    if (code == CURLE_OPERATION_TIMEDOUT) {
        why += " (stalled for " + std::to_string(limits.stall.count()) +
               " s, or no connection within " + std::to_string(limits.connect.count()) + " ms)";
    }
    return url + ": " + why;
}

// Runs `program` with `args`; its exit status (-1 when it could not run or was ended), and
// up to kOutputLimit bytes of what it wrote.
int run_program(const std::string& program, const std::vector<std::string>& args,
                std::chrono::seconds limit, const std::stop_token& stop, std::string& output,
                std::string& why) {
    int pipe_fds[2];
    // O_CLOEXEC keeps the pipe's own descriptors out of the new program. The copies made below as
    // 1 and 2 do not carry that flag and stay open there.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        why = "no pipe: " + errno_text();
        return -1;
    }
    tools::UniqueFd reader(pipe_fds[0]);
    tools::UniqueFd writer(pipe_fds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writer.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, writer.get(), 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned =
        ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must let go of its writing end; while that is open, the read below would never
    // see the end of the output.
    writer = tools::UniqueFd();
    if (spawned != 0) {
        // posix_spawn returns the error number itself, so errno is not used here.
        why = program + " cannot be started: " + std::strerror(spawned);
        return -1;
    }
    // The steady clock keeps the deadline in place when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool ended = false;
    char buffer[4096];
    for (;;) {
        if (stop.stop_requested()) {
            why = "stopped";
            ended = true;
            break;
        }
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            why = program + " did not finish within " + std::to_string(limit.count()) + " s";
            ended = true;
            break;
        }
        pollfd p{reader.get(), POLLIN, 0};
        // Waits are short so that a stop is noticed within about a fifth of a second. The 1 added
        // below keeps a remainder under a millisecond from becoming a wait of 0 and a busy loop:
        // with 5 s left poll gets 201, with 0.4 ms left it gets 1.
        const auto wait = std::min<std::chrono::milliseconds>(
            std::chrono::duration_cast<std::chrono::milliseconds>(left),
            std::chrono::milliseconds(200));
        const int ready = ::poll(&p, 1, static_cast<int>(wait.count()) + 1);
        if (ready < 0 && errno != EINTR) {
            why = "poll: " + errno_text();
            ended = true;
            break;
        }
        if (ready <= 0) {
            continue;
        }
        const ssize_t n = ::read(reader.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;  // it closed its output: it is ending
        }
        // Output beyond the limit is still read and dropped; if it were left in the pipe, the
        // program would block once the pipe was full.
        if (output.size() < kOutputLimit) {
            output.append(buffer,
                          std::min(static_cast<std::size_t>(n), kOutputLimit - output.size()));
        }
    }
    if (ended) {
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    // Waits after a kill too, so that the ended process does not stay behind as a zombie.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (ended) {
        return -1;
    }
    // A program ended by a signal gives -1 with `why` still empty; try_source then says that it
    // ended abnormally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The number after "Known viruses:" in the scratch engine's summary; 0 when there is none.
std::uint32_t known_viruses(const std::string& output) {
    const std::string label = "Known viruses:";
    const std::size_t at = output.find(label);
    if (at == std::string::npos) {
        return 0;
    }
    std::size_t i = at + label.size();
    while (i < output.size() && output[i] == ' ') {
        ++i;
    }
    std::uint64_t n = 0;
    bool any = false;
    // The bound in the condition keeps n from overflowing its 64 bits. "Known viruses: 8700000"
    // gives 8700000, while 99999999999 stops after ten digits above the 32-bit range and gives 0.
    while (i < output.size() && output[i] >= '0' && output[i] <= '9' && n < 0xffffffffu) {
        n = n * 10 + static_cast<std::uint64_t>(output[i] - '0');
        any = true;
        ++i;
    }
    return any && n <= 0xffffffffu ? static_cast<std::uint32_t>(n) : 0;
}

// The first line of the scratch engine's output that tells what went wrong, for the facts.
std::string first_complaint(const std::string& output) {
    // "rror" matches both "Error" and "error". When no line fits, the first line of the output is
    // returned instead. Either is cut at 300 characters to keep the facts short.
    std::size_t at = 0;
    while (at < output.size()) {
        std::size_t end = output.find('\n', at);
        if (end == std::string::npos) {
            end = output.size();
        }
        std::string line = output.substr(at, std::min<std::size_t>(end - at, 300));
        if (line.find("ERROR") != std::string::npos || line.find("rror") != std::string::npos) {
            return line;
        }
        at = end + 1;
    }
    return output.substr(0, std::min<std::size_t>(output.find('\n'), 300));
}

}  // namespace

// Lives for one run and is shared by all its sources. run resets `state` for each source, but
// bytes_all_sources keeps growing; signatures and bases_date are set only when a source succeeds.
struct Updater::Attempt {
    std::stop_token stop;
    const std::function<void(const UpdateProgress&)>* progress = nullptr;
    UpdateProgress state;
    std::uint64_t bytes_all_sources = 0;  // against the cap for the whole update
    std::uint32_t signatures = 0;
    std::int64_t bases_date = 0;

    void report() {
        if (progress != nullptr && *progress) {
            (*progress)(state);
        }
    }
};

Updater::Updater(BasesFolder& bases, scan::Engine& engine, UpdaterConfig config, ServiceLog& log)
    : bases_(bases), engine_(engine), config_(std::move(config)), log_(log) {}

// Reads the facts of earlier updates. A missing file is silent, since `why` is then empty; one
// that is refused gives a warning, and facts_ stays as it was.
void Updater::load() {
    if (::mkdir(config_.folder.c_str(), 0700) != 0 && errno != EEXIST) {
        log_.error("update: cannot make " + config_.folder + ": " + errno_text());
        return;
    }
    std::string text;
    std::string why;
    if (read_small_file(config_.folder + "/" + kFactsName, std::size_t{64} * 1024, text, why)) {
        const std::lock_guard<std::mutex> lock(mutex_);
        facts_ = parse_facts(text);
    } else if (!why.empty()) {
        log_.warning("update: the facts of earlier updates are not read: " + why);
    }
}

UpdateFacts Updater::facts() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return facts_;
}

// The text is made under the lock and written outside it, so that facts() never waits for the
// disk.
void Updater::save_facts() {
    std::string text;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        text = format_facts(facts_);
    }
    const std::string why = write_file_durably(config_.folder + "/" + kFactsName, text);
    if (!why.empty()) {
        log_.error("update: the facts are not kept: " + why);
    }
}

bool Updater::run(const std::vector<std::string>& sources, const std::stop_token& stop,
                  const std::function<void(const UpdateProgress&)>& progress) {
    // exchange returns the value before, so of two callers at once exactly one sees false and goes
    // on. The other leaves its message in the facts in memory and does not save them.
    if (running_.exchange(true)) {
        const std::lock_guard<std::mutex> lock(mutex_);
        facts_.last_error = "an update is already running";
        return false;
    }
    // Clears the flag on every way out, an exception included; otherwise no later update could
    // start.
    struct Done {
        std::atomic<bool>& running;
        ~Done() { running = false; }
    } done{running_};
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        facts_.last_attempt = now_seconds();
    }
    Attempt attempt;
    attempt.stop = stop;
    attempt.progress = &progress;
    std::string failures;
    std::string used;
    bool ok = false;
    if (sources.empty()) {
        failures = "no update source is set";
    }
    for (const std::string& source : sources) {
        std::string why;
        // Progress starts afresh for each source, so the counts of a failed one do not add to the
        // next.
        attempt.state = UpdateProgress();
        if (try_source(source, attempt, why)) {
            ok = true;
            used = source;
            break;
        }
        log_.warning(std::string("update: ").append(source).append(": ").append(why));
        failures += failures.empty() ? "" : "; ";
        failures += source;
        failures += ": ";
        failures += why;
        // A stop ends the round of sources and replaces the failures gathered so far. The text
        // "stopped" is compared again below, so the two places must agree.
        if (stop.stop_requested()) {
            failures = "stopped";
            break;
        }
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (ok) {
            // The time of success is the moment the run began, not the moment it ended.
            facts_.last_success = facts_.last_attempt;
            facts_.last_error.clear();
            facts_.source = used;
            facts_.signatures = attempt.signatures;
            facts_.bases_date = attempt.bases_date;
        } else {
            // A failure changes only the error: source, signatures and date go on describing the
            // last update that worked. The prefix appears only when there was more than one
            // source.
            facts_.last_error = sources.size() > 1 && failures != "stopped"
                                    ? "no update source could be used: " + failures
                                    : failures;
        }
    }
    save_facts();
    return ok;
}

// Takes one source through the whole update. Up to begin_generation a failure can simply return,
// as nothing has been made on disk; after it, every failure must go through give_up.
bool Updater::try_source(const std::string& source, Attempt& attempt, std::string& why) {
    Place place;
    why = place_of(source, place);
    if (!why.empty()) {
        return false;
    }
    const UpdateLimits& limits = config_.limits;
    // Hides from the steps below whether the source is a folder or an address. `cap` matters only
    // for HTTP; for a folder the sink alone sets the bound.
    auto fetch = [&](const std::string& name, Sink& sink, std::uint64_t cap) {
        Transfer t{sink, attempt.stop, {}};
        t.moved = [&](std::size_t n) {
            attempt.state.bytes_done += n;
            attempt.report();
        };
        return place.kind == Place::Kind::folder ? read_local(place.where, name, t)
                                                 : read_http(place.where, name, cap, limits, t);
    };

    TextSink list(kManifestLimit);
    why = fetch(kManifestName, list, kManifestLimit);
    if (!why.empty()) {
        return false;
    }
    Manifest manifest;
    why = parse_manifest(list.text, manifest);
    if (!why.empty()) {
        why = std::string(kManifestName) + ": " + why;
        return false;
    }
    for (const std::string& skipped : manifest.skipped) {
        log_.info("update: " + skipped + " is bytecode, which the service does not take; skipped");
    }
    // The sizes the list claims are judged before any database is fetched. Doing this one by one
    // first also keeps the sum taken next from being made of absurd numbers.
    for (const BasesEntry& e : manifest.files) {
        if (e.size > limits.file_bytes) {
            why = e.name + " is larger than " + std::to_string(limits.file_bytes) + " bytes";
            return false;
        }
    }
    // Counts what the lists claim, over all sources of the run. With a cap of 300, a first source
    // that lists 200 and then fails leaves 100, so a second that lists 150 is refused.
    if (attempt.bytes_all_sources + manifest.total_size() > limits.total_bytes) {
        why = "the files are larger than " + std::to_string(limits.total_bytes) + " bytes in all";
        return false;
    }
    attempt.bytes_all_sources += manifest.total_size();
    attempt.state.files_total = static_cast<std::uint32_t>(manifest.files.size());
    attempt.state.bytes_total = manifest.total_size();
    // Fetching the list has already moved this counter; from here it counts database bytes only,
    // to match bytes_total.
    attempt.state.bytes_done = 0;

    std::uint64_t n = 0;
    std::string partial;
    why = bases_.begin_generation(n, partial);
    if (!why.empty()) {
        return false;
    }
    // Removes the generation, partial or finished, and returns false so that callers can leave in
    // one statement. remove_generation spares the one the link names, so the link must be turned
    // back before this is called.
    auto give_up = [&](std::string reason) {
        bases_.remove_generation(n);
        why = std::move(reason);
        return false;
    };
    for (const BasesEntry& e : manifest.files) {
        // The flag is up for this one report, which marks the border between two files; the
        // reports during a transfer go out with it down.
        attempt.state.between_files = true;
        attempt.report();
        attempt.state.between_files = false;
        if (attempt.stop.stop_requested()) {
            return give_up("stopped");
        }
        // Made anew for each file, so the hash and the count start from nothing.
        FileSink file;
        file.expected = e.size;
        file.fd =
            tools::UniqueFd(::open((partial + "/" + e.name).c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.fd.valid()) {
            return give_up("cannot make " + partial + "/" + e.name + ": " + errno_text());
        }
        const std::string failed = fetch(e.name, file, e.size);
        if (!failed.empty()) {
            return give_up(failed);
        }
        // Too many bytes were already refused by the sink, so a difference here means too few.
        // Testing it before the hash gives the more exact reason.
        if (file.received != e.size) {
            return give_up(e.name + " is " + std::to_string(file.received) +
                           " bytes, not the list's " + std::to_string(e.size) + " (cut short)");
        }
        if (file.hash.finish() != e.sha256) {
            return give_up(e.name + " does not have the SHA-256 the list gives (damaged)");
        }
        // finish_generation flushes only folders, so the content of each file has to be flushed
        // here.
        if (::fsync(file.fd.get()) != 0) {
            return give_up("cannot flush " + e.name + ": " + errno_text());
        }
        ++attempt.state.files_done;
    }
    attempt.state.verifying = true;
    attempt.state.between_files = true;
    attempt.report();

    // The scratch engine: the new bases must load on their own before the engine is told.
    const std::string empty = config_.folder + "/" + kEmptyName;
    {
        const tools::UniqueFd fd(
            ::open(empty.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid()) {
            return give_up("cannot make " + empty + ": " + errno_text());
        }
    }
    std::string output;
    std::string spawn_why;
    // The scratch engine reads the partial folder itself, while the link and the running engine
    // are still as before. A refusal here therefore costs nothing but the new files.
    const int status =
        run_program(config_.clamscan, {"--database=" + partial, "--bytecode=no", empty},
                    limits.verify, attempt.stop, output, spawn_why);
    if (status < 0) {
        return give_up(spawn_why.empty() ? config_.clamscan + " ended abnormally" : spawn_why);
    }
    const std::uint32_t loaded = known_viruses(output);
    // An exit status of 0 is not enough: a run that reports no signatures is refused as well.
    if (status != 0 || loaded == 0) {
        return give_up("the scratch engine refuses the bases (exit " + std::to_string(status) +
                       "): " + first_complaint(output));
    }

    why = bases_.finish_generation(n);
    if (!why.empty()) {
        return give_up(why);
    }
    // Must be read before the link is switched, as it is what a failed reload goes back to. Empty
    // means that there was no link.
    const std::string before = bases_.target();
    why = bases_.point_at(BasesFolder::generation_name(n));
    if (!why.empty()) {
        return give_up(why);
    }
    std::string reload_why;
    if (!engine_.reload(reload_why)) {
        // The engine keeps what it had when a reload fails; the link goes back to match it, and
        // a reload through it makes sure. With no bases before there is nothing to reload.
        std::string back;
        if (before.empty()) {
            ::unlink(bases_.current().c_str());
        } else {
            back = bases_.point_at(before);
            std::string again;
            if (back.empty() && !engine_.reload(again)) {
                back = again;
            }
        }
        // Called after a failed reload as well as after a good one, in both cases once the link
        // has been dealt with.
        if (config_.drop_verdicts) {
            config_.drop_verdicts();
        }
        if (!back.empty()) {
            log_.error("update: the bases before cannot be put back in force: " + back);
        }
        // By now the link has been turned back, so give_up can delete the new generation. If
        // turning it back failed, the link still names that generation and remove_generation
        // leaves it in place.
        return give_up("the engine cannot load the new bases (" + reload_why +
                       "); the bases before stay in force");
    }
    if (config_.drop_verdicts) {
        config_.drop_verdicts();
    }
    // Older generations go only after the engine has loaded the new one; until then the generation
    // to go back to must stay on disk.
    bases_.prune();
    const scan::EngineStatus status_now = engine_.status();
    // The engine's own figures come first. Where it reports 0, the scratch engine's count and the
    // list's date fill in, and the date stays 0 if the list gave none.
    attempt.signatures = status_now.signatures != 0 ? status_now.signatures : loaded;
    attempt.bases_date = status_now.bases_date != 0 ? status_now.bases_date : manifest.date;
    attempt.state.between_files = true;
    attempt.report();
    log_.info("update: " + BasesFolder::generation_name(n) + " from " + source + " is in force (" +
              std::to_string(attempt.signatures) + " signatures)");
    return true;
}

}  // namespace tsl::ccservice::update
