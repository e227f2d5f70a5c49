// The workers that run the requests a server has read, the same on every system: two pools, one
// for the requests that wait for the disk (waits_for_disk) and one for every other, so that no
// query queues behind a disk write. A server submits a connection's request and is woken (by the
// call it gave) when a result is ready; it takes the results on its own thread.
//
// The caller of a connection is read by the worker that runs its first request (caller_of may
// wait on the kernel) and kept in the connection's own field, which the server leaves alone while
// the request runs, as it does the request's bytes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "ccservice/client/caller.h"
#include "ccservice/core/service_core.h"

namespace tsl::ccservice {

class RequestRunner {
public:
    // A request to run: the connection it came on (its serial, its handle for caller_of, its
    // caller field) and its code and record.
    struct Job {
        std::uint64_t serial = 0;
        void* handle = nullptr;
        std::optional<Caller>* caller = nullptr;
        DWORD code = 0;
        POLICY* request = nullptr;
    };
    struct Done {
        std::uint64_t serial = 0;
        Outcome outcome;
        bool unknown_caller = false;  // the connection's user could not be told: refused
    };

    // `wake` is called from a worker's thread after each result.
    RequestRunner(ServiceCore& core, std::function<void()> wake);
    RequestRunner(const RequestRunner&) = delete;
    RequestRunner& operator=(const RequestRunner&) = delete;
    ~RequestRunner();

    // Starts the workers; false when not one of either pool could be started.
    bool start(std::size_t workers, std::size_t disk_workers);
    // Throws std::bad_alloc when the job cannot be queued.
    void submit(const Job& job);
    // The results ready since the last call.
    std::vector<Done> take();
    // Drops the jobs not yet taken and joins the workers once their requests have finished.
    void stop();

private:
    void work(bool disk);

    ServiceCore& core_;
    const std::function<void()> wake_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable disk_ready_;
    std::deque<Job> jobs_;
    std::deque<Job> disk_jobs_;
    std::vector<Done> done_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace tsl::ccservice
