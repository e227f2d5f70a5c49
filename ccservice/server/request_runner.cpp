/*
 * Jobs go from submit() into one of two queues, are run by that queue's pool, and come back
 * through done_ for take() to collect. One mutex guards both queues, done_ and stopping_, but is
 * not held while a request runs. stopping_ is never cleared, so a stopped runner cannot be started
 * again.
 */
#include "ccservice/server/request_runner.h"

#include <new>
#include <utility>

namespace tsl::ccservice {

RequestRunner::RequestRunner(ServiceCore& core, std::function<void()> wake)
    : core_(core), wake_(std::move(wake)) {}

RequestRunner::~RequestRunner() {
    stop();
}

bool RequestRunner::start(std::size_t workers, std::size_t disk_workers) {
    const std::size_t count = std::max<std::size_t>(1, workers);
    const std::size_t disk_count = std::max<std::size_t>(1, disk_workers);
    std::size_t started[2] = {0, 0};
    // The first `count` threads serve jobs_, the rest disk_jobs_: with 4 and 32, i = 0..3 and
    // 4..35. A failure at i = 2 leaves no disk worker, so the result is false while two threads
    // run on until stop().
    for (std::size_t i = 0; i < count + disk_count; ++i) {
        const bool disk = i >= count;
        try {
            workers_.emplace_back([this, disk] { work(disk); });
            ++started[disk ? 1 : 0];
        } catch (const std::exception&) {
            break;  // run with the workers there are
        }
    }
    return started[0] != 0 && started[1] != 0;
}

void RequestRunner::submit(const Job& job) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (waits_for_disk(job.code)) {
        disk_jobs_.push_back(job);
        disk_ready_.notify_one();
    } else {
        jobs_.push_back(job);
        ready_.notify_one();
    }
}

std::vector<RequestRunner::Done> RequestRunner::take() {
    std::vector<Done> results;
    const std::lock_guard<std::mutex> lock(mutex_);
    results.swap(done_);
    return results;
}

void RequestRunner::stop() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        jobs_.clear();
        disk_jobs_.clear();
        ready_.notify_all();
        disk_ready_.notify_all();
    }
    // Joined with the mutex released: a worker finishing its request needs it to store the result.
    // A second stop() finds no threads left to join.
    for (std::thread& t : workers_) {
        t.join();
    }
    workers_.clear();
    done_.clear();
}

void RequestRunner::work(bool disk) {
    std::deque<Job>& queue = disk ? disk_jobs_ : jobs_;
    std::condition_variable& ready = disk ? disk_ready_ : ready_;
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ready.wait(lock, [this, &queue] { return stopping_ || !queue.empty(); });
            if (stopping_) {
                return;
            }
            job = queue.front();
            queue.pop_front();
        }
        Done result;
        result.serial = job.serial;
        // Written without the lock, which holds only while a connection has one job at a time. A
        // failed lookup leaves the field empty, so a later job would try again.
        if (!*job.caller) {
            Caller caller;
            if (caller_of(job.handle, caller)) {
                *job.caller = std::move(caller);
            }
        }
        if (*job.caller) {
            result.outcome = core_.handle(job.code, job.request, **job.caller);
        } else {
            result.unknown_caller = true;
        }
        bool told = false;
        try {
            const std::lock_guard<std::mutex> lock(mutex_);
            done_.push_back(std::move(result));
            told = true;
        } catch (const std::bad_alloc&) {
            // Without room for the result the connection cannot be answered; it is closed at
            // the stop. This only happens when memory is gone.
        }
        // Called after the result is stored and the lock released, so a take() it prompts finds
        // the result.
        if (told) {
            wake_();
        }
    }
}

}  // namespace tsl::ccservice
