// The on-demand scan on POSIX systems (scan_job.h). Its threads:
//
//   the walk     walks the roots (scan_walk.h), opens each file itself and queues the descriptor;
//                at most 2 * workers + 4 open files wait, so a huge tree costs no more memory
//                than a small one; then waits for the workers and tells the observer
//   the count    the same walk without opening a file (fstatat only), for the totals
//   the workers  take a file, ask the cache, else the engine, report what it found
//
// Pause requests the stop of every engine call in flight; a worker whose call came back
// cancelled keeps its file, waits for resume and asks again. Stop ends every thread; the walk's
// thread says finished(true) last.
//
// Memory: nothing per entry of the tree. Each walk holds one open folder per level (its stream's
// 32 KiB buffer and its path, at most Walk::kMostDepth levels), the queue at most 2 * workers + 4
// open files with their paths; over a tree of one million files in 1,000 folders the process grew
// by less than 1 MiB. The verdict cache is apart (verdict_cache.cpp: about 64 bytes a file found
// clean, some 70 MiB for a million).
//
// Progress never goes down: before the end the files and bytes done stay below their totals (a
// total is at least what was done, the count may lag or miss files made since); when the scan
// ends unstopped, done is the total.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

#include "ccservice/scan/posix/scan_walk.h"
#include "ccservice/scan/posix/thread_priority.h"
#include "ccservice/scan/scan_job.h"
#include "ccservice/scan/verdict_cache.h"

namespace tsl::ccservice::scan {

namespace {

constexpr int kFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr unsigned kMostWorkers = 256;

// Opens without touching the access time where the caller may (its own files, or root).
int open_file_at(int folder, const char* name, int flags) {
    int fd = ::openat(folder, name, flags | O_NOATIME);
    if (fd < 0 && errno == EPERM) {
        fd = ::openat(folder, name, flags);
    }
    return fd;
}

struct QueuedFile {
    int fd = -1;
    std::string path;
    struct stat st {};
};

FileKey key_of(const struct stat& st, const EngineStatus& status) {
    FileKey key;
    key.device = st.st_dev;
    key.inode = st.st_ino;
    key.change_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 +
                    static_cast<std::int64_t>(st.st_ctim.tv_nsec);
    key.size = static_cast<std::uint64_t>(st.st_size);
    key.bases_generation = status.bases_generation;
    key.options_digest = status.options.digest();
    return key;
}

std::uint64_t size_of(const struct stat& st) {
    return st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

class PosixScanJob final : public ScanJob {
public:
    PosixScanJob(Engine& engine, VerdictCache& cache, ScanRequest request, ScanObserver& observer)
        : engine_(engine),
          cache_(cache),
          request_(std::move(request)),
          observer_(observer),
          rules_(WalkRules::from(request_)) {
        const unsigned asked = request_.workers != 0 ? request_.workers : engine_.concurrency();
        workers_ = std::clamp(asked, 1u, kMostWorkers);
        queue_limit_ = 2 * std::size_t{workers_} + 4;
        in_flight_.assign(workers_, nullptr);
    }

    ~PosixScanJob() override {
        stop();
        if (main_.joinable()) {
            if (main_.get_id() == std::this_thread::get_id()) {
                main_.detach();  // from within finished(), its last call: nothing of it is left
            } else {
                main_.join();
            }
        }
        for (QueuedFile& file : queue_) {
            ::close(file.fd);
        }
    }

    void launch() {
        main_ = std::thread([this] { run(); });
    }

    void pause() override {
        std::lock_guard lock(mutex_);
        paused_ = true;
        hold_.store(true);
        for (std::stop_source* source : in_flight_) {
            if (source != nullptr) {
                source->request_stop();
            }
        }
        changed_.notify_all();
    }

    void resume() override {
        std::lock_guard lock(mutex_);
        paused_ = false;
        hold_.store(stopping_);
        changed_.notify_all();
        queued_.notify_all();
    }

    void stop() override {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        hold_.store(true);
        for (std::stop_source* source : in_flight_) {
            if (source != nullptr) {
                source->request_stop();
            }
        }
        changed_.notify_all();
        queued_.notify_all();
        room_.notify_all();
    }

    ScanProgress progress() const override {
        ScanProgress p;
        // The end first: what was done by then is all there is.
        const bool ended = ended_.load();
        p.files_done = files_done_.load();
        p.bytes_done = bytes_done_.load();
        p.files_total = std::max(files_total_.load(), p.files_done);
        p.bytes_total = std::max(bytes_total_.load(), p.bytes_done);
        p.counted = counted_.load();
        p.detections = detections_.load();
        p.unreadable = unreadable_.load();
        p.from_cache = from_cache_.load();
        std::lock_guard lock(progress_mutex_);
        if (ended && !stopped_.load()) {
            p.files_total = std::max(p.files_total, last_.files_total);
            p.bytes_total = std::max(p.bytes_total, last_.bytes_total);
            p.files_done = p.files_total;
            p.bytes_done = p.bytes_total;
            p.counted = true;
        } else {
            p.files_done = p.files_total == 0 ? 0 : std::min(p.files_done, p.files_total - 1);
            p.bytes_done = p.bytes_total == 0 ? 0 : std::min(p.bytes_done, p.bytes_total - 1);
        }
        p.files_done = std::max(p.files_done, last_.files_done);
        p.bytes_done = std::max(p.bytes_done, last_.bytes_done);
        p.files_total = std::max(p.files_total, last_.files_total);
        p.bytes_total = std::max(p.bytes_total, last_.bytes_total);
        p.counted = p.counted || last_.counted;
        last_ = p;
        return p;
    }

    bool done() const override { return ended_.load(); }

private:
    // The walk that opens the files.
    class Opener final : public WalkVisitor {
    public:
        explicit Opener(PosixScanJob& job) : job_(job) {}

        void file(int folder, const char* name, const std::string& path,
                  const struct stat*) override {
            const int fd = open_file_at(folder, name, kFileFlags);
            if (fd < 0) {
                if (errno != ELOOP) {  // else it became a symbolic link since it was listed
                    job_.unreadable_file(path, std::strerror(errno));
                }
                return;
            }
            take(fd, path, nullptr);
        }

        void root_file(int path_fd, const struct stat& st, const std::string& path) override {
            // Opened again through the descriptor, so that it is the file just looked up; where
            // /proc is missing, by name, and then only when it is still that file.
            const std::string self = "/proc/self/fd/" + std::to_string(path_fd);
            int fd = open_file_at(AT_FDCWD, self.c_str(), kFileFlags & ~O_NOFOLLOW);
            if (fd < 0 && errno == ENOENT) {
                fd = open_file_at(AT_FDCWD, path.c_str(), kFileFlags & ~O_NOFOLLOW);
            }
            if (fd < 0) {
                job_.unreadable_file(path, std::strerror(errno));
                return;
            }
            take(fd, path, &st);
        }

        void unreadable(const std::string& path, const std::string& why) override {
            job_.report({Finding::Kind::unreadable, path, why});
        }

        bool proceed() override { return job_.wait_unpaused(); }

    private:
        void take(int fd, const std::string& path, const struct stat* expected) {
            QueuedFile file{fd, path, {}};
            if (::fstat(fd, &file.st) != 0) {
                job_.unreadable_file(path, std::strerror(errno));
                ::close(fd);
                return;
            }
            if (!S_ISREG(file.st.st_mode)) {
                job_.unreadable_file(path, "not a regular file");
                ::close(fd);
                return;
            }
            if (!readable_by(job_.request_.reader, file.st)) {  // as it is now it is open
                job_.unreadable_file(path, std::strerror(EACCES));
                ::close(fd);
                return;
            }
            if (expected != nullptr &&
                (expected->st_dev != file.st.st_dev || expected->st_ino != file.st.st_ino)) {
                job_.unreadable_file(path, "replaced while it was opened");
                ::close(fd);
                return;
            }
            job_.enqueue(std::move(file));
        }

        PosixScanJob& job_;
    };

    // The walk that counts ahead.
    class Counter final : public WalkVisitor {
    public:
        explicit Counter(PosixScanJob& job) : job_(job) {}

        void file(int folder, const char* name, const std::string&,
                  const struct stat* st) override {
            struct stat own {};
            if (st == nullptr) {
                if (::fstatat(folder, name, &own, AT_SYMLINK_NOFOLLOW) != 0 ||
                    !S_ISREG(own.st_mode)) {
                    return;
                }
                st = &own;
            }
            add(*st);
        }
        void root_file(int, const struct stat& st, const std::string&) override { add(st); }
        void unreadable(const std::string&, const std::string&) override {}
        bool proceed() override { return job_.wait_unpaused(); }

    private:
        void add(const struct stat& st) {
            job_.files_total_.fetch_add(1);
            job_.bytes_total_.fetch_add(size_of(st));
        }
        PosixScanJob& job_;
    };

    void run() {
        if (request_.low_priority) {
            lower_this_thread_priority();
        }
        std::thread counter([this] {
            if (request_.low_priority) {
                lower_this_thread_priority();
            }
            Counter visitor(*this);
            Walk(rules_).run(request_.roots, visitor);
            if (!stopping()) {
                counted_.store(true);
            }
        });
        std::vector<std::thread> workers;
        workers.reserve(workers_);
        for (unsigned i = 0; i < workers_; ++i) {
            workers.emplace_back([this, i] { work(i); });
        }
        {
            Opener visitor(*this);
            Walk(rules_).run(request_.roots, visitor);
        }
        {
            std::lock_guard lock(mutex_);
            walk_done_ = true;
            queued_.notify_all();
        }
        for (std::thread& worker : workers) {
            worker.join();
        }
        counter.join();
        const bool stopped = stopping();
        stopped_.store(stopped);
        ended_.store(true);
        observer_.finished(stopped);
    }

    bool stopping() {
        std::lock_guard lock(mutex_);
        return stopping_;
    }

    // Waits while paused; false once the scan stops.
    bool wait_unpaused() {
        if (!hold_.load()) {
            return true;  // the walks ask at every entry: no lock while nothing holds them
        }
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !paused_ || stopping_; });
        return !stopping_;
    }

    void enqueue(QueuedFile file) {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [this] { return stopping_ || queue_.size() < queue_limit_; });
        if (stopping_) {
            ::close(file.fd);
            return;
        }
        queue_.push_back(std::move(file));
        queued_.notify_one();
    }

    void report(const Finding& finding) {
        if (finding.kind == Finding::Kind::unreadable) {
            unreadable_.fetch_add(1);
        } else if (finding.kind == Finding::Kind::detected) {
            detections_.fetch_add(1);
        }
        std::lock_guard lock(observer_mutex_);
        observer_.found(finding);
    }

    void unreadable_file(const std::string& path, const std::string& why) {
        report({Finding::Kind::unreadable, path, why});
        files_done_.fetch_add(1);
    }

    void work(unsigned slot) {
        if (request_.low_priority) {
            lower_this_thread_priority();
        }
        for (;;) {
            QueuedFile file;
            {
                std::unique_lock lock(mutex_);
                queued_.wait(lock, [this] {
                    return stopping_ || (!paused_ && (!queue_.empty() || walk_done_));
                });
                if (stopping_ || queue_.empty()) {
                    return;
                }
                file = std::move(queue_.front());
                queue_.pop_front();
                room_.notify_one();
            }
            judge(slot, file);
            ::close(file.fd);
        }
    }

    void judge(unsigned slot, const QueuedFile& file) {
        const EngineStatus before = engine_.status();
        const FileKey key = key_of(file.st, before);
        if (cache_.known_clean(key)) {
            from_cache_.fetch_add(1);
            done(file);
            return;
        }
        Verdict verdict;
        for (;;) {
            std::stop_source source;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return !paused_ || stopping_; });
                if (stopping_) {
                    return;
                }
                in_flight_[slot] = &source;
            }
            ::lseek(file.fd, 0, SEEK_SET);
            verdict = engine_.scan(file.fd, source.get_token());
            bool again = false;
            {
                std::lock_guard lock(mutex_);
                in_flight_[slot] = nullptr;
                if (verdict.kind == Verdict::Kind::cancelled) {
                    if (stopping_) {
                        return;
                    }
                    again = paused_;  // judged again on resume
                }
            }
            if (!again) {
                break;
            }
        }
        switch (verdict.kind) {
            case Verdict::Kind::clean: {
                // Remembered only under the options and bases it was judged with.
                const EngineStatus after = engine_.status();
                if (after.bases_generation == before.bases_generation &&
                    after.options == before.options) {
                    cache_.remember_clean(key);
                }
                break;
            }
            case Verdict::Kind::detected:
                report({Finding::Kind::detected, file.path, verdict.detail});
                break;
            case Verdict::Kind::failed:
                report({Finding::Kind::failed, file.path, verdict.detail});
                break;
            case Verdict::Kind::cancelled:
                report({Finding::Kind::failed, file.path, "the engine cancelled the scan"});
                break;
        }
        done(file);
    }

    void done(const QueuedFile& file) {
        bytes_done_.fetch_add(size_of(file.st));
        files_done_.fetch_add(1);
    }

    Engine& engine_;
    VerdictCache& cache_;
    const ScanRequest request_;
    ScanObserver& observer_;
    const WalkRules rules_;
    unsigned workers_ = 1;
    std::size_t queue_limit_ = 8;

    std::mutex mutex_;
    std::condition_variable changed_;  // pause and stop
    std::condition_variable queued_;   // a file queued, the walk done (and resume, stop)
    std::condition_variable room_;     // room in the queue (and stop)
    std::deque<QueuedFile> queue_;
    std::vector<std::stop_source*> in_flight_;  // per worker, while it waits for the engine
    bool walk_done_ = false;
    bool paused_ = false;
    bool stopping_ = false;
    std::atomic<bool> hold_{false};  // paused_ || stopping_, read without the lock

    std::mutex observer_mutex_;  // one finding at a time

    std::atomic<std::uint64_t> files_done_{0};
    std::atomic<std::uint64_t> bytes_done_{0};
    std::atomic<std::uint64_t> files_total_{0};
    std::atomic<std::uint64_t> bytes_total_{0};
    std::atomic<std::uint64_t> detections_{0};
    std::atomic<std::uint64_t> unreadable_{0};
    std::atomic<std::uint64_t> from_cache_{0};
    std::atomic<bool> counted_{false};
    std::atomic<bool> stopped_{false};
    std::atomic<bool> ended_{false};
    mutable std::mutex progress_mutex_;
    mutable ScanProgress last_;

    std::thread main_;
};

}  // namespace

std::unique_ptr<ScanJob> ScanJob::start(Engine& engine, VerdictCache& cache, ScanRequest request,
                                        ScanObserver& observer) {
    auto job = std::make_unique<PosixScanJob>(engine, cache, std::move(request), observer);
    job->launch();
    return job;
}

}  // namespace tsl::ccservice::scan
