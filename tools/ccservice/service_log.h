// Where the reference service writes what it does: a sink with the execution log's three levels.
// The service logs to standard error unless it is given an execution log file (--log).
//
// Text that came from a client (task names, paths) goes through printable() first, so that no
// client can forge or break lines of the log. Every sink may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tessaline/env/execution_log.h"
#include "tessaline/platform/windows_types.h"

namespace tsl::ccservice {

constexpr DWORD kLogError = 1;
constexpr DWORD kLogWarning = 2;
constexpr DWORD kLogInfo = 4;

class ServiceLog {
public:
    virtual ~ServiceLog() = default;
    virtual void write(DWORD level, const std::string& text) = 0;

    void info(const std::string& text) { write(kLogInfo, text); }
    void warning(const std::string& text) { write(kLogWarning, text); }
    void error(const std::string& text) { write(kLogError, text); }
};

class NullLog final : public ServiceLog {
public:
    void write(DWORD, const std::string&) override {}
};

// One line per event on standard error, "tsl-ccservice: <level>: <text>" (a service manager's
// journal takes them).
class StderrLog final : public ServiceLog {
public:
    void write(DWORD level, const std::string& text) override;

private:
    std::mutex mutex_;
};

// The product's execution log: one line per event, flushed at once. With a size cap, a file
// that has grown to about `max_size` bytes is renamed to "<file>.1" (replacing the one before)
// and a new file is begun, so the log takes at most about twice the cap on disk. Lines are
// written one at a time: the date and time formatting underneath loads the user's locale on
// every call, which is not safe to run side by side.
class ExecutionLog final : public ServiceLog {
public:
    // Opens (appending to) the log file; `debug_output` also sends each line to the debugger
    // output (standard error here). `max_size` 0: no cap.
    ExecutionLog(const std::string& file, bool debug_output, std::uint64_t max_size = 0);
    void write(DWORD level, const std::string& text) override;
    // Closes the file and opens it again by its name (appending), as after another program
    // rotated it. Lines written meanwhile wait; none is lost or split.
    void reopen();
    // The log as it is now (until the next switch to a new file).
    CProgramExecutionLog& log() { return *log_; }

private:
    void open_again(bool rotate);

    const std::string file_;
    const bool debug_output_;
    const std::uint64_t max_size_;
    std::mutex mutex_;
    std::unique_ptr<CProgramExecutionLog> log_;
    std::uint64_t size_ = 0;  // about the bytes in the file; under mutex_
};

// Keeps the lines in memory (tests).
class MemoryLog final : public ServiceLog {
public:
    void write(DWORD level, const std::string& text) override;
    std::vector<std::string> lines() const;
    bool contains(std::string_view part) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Client text for the log: control characters become '?', and the text is cut at 200 bytes.
std::string printable(std::string_view text);

}  // namespace tsl::ccservice
