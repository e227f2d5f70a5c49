// Where the reference service writes what it does: a sink with the execution log's three levels.
// The service logs to standard error unless it is given an execution log file (--log).
//
// Text that came from a client (task names, paths) goes through printable() first, so that no
// client can forge or break lines of the log. Every sink may be called from any thread.
#pragma once

#include <mutex>
#include <shared_mutex>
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

// The product's execution log: one line per event, flushed at once.
class ExecutionLog final : public ServiceLog {
public:
    // Opens (appending to) the log file; `debug_output` also sends each line to the debugger
    // output (standard error here).
    ExecutionLog(const std::string& file, bool debug_output);
    void write(DWORD level, const std::string& text) override;
    // Closes the file and opens it again by its name (appending), as after the file was rotated.
    // Lines written meanwhile wait; none is lost or split.
    void reopen();
    // The log itself, for writing before other threads start.
    CProgramExecutionLog& log() { return log_; }

private:
    std::string file_;
    bool debug_output_;
    std::shared_mutex mutex_;  // shared by writers, held alone by reopen()
    CProgramExecutionLog log_;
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
