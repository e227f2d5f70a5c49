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
#include "tools/common/trusted_file.h"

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

// Where the execution log file lies: its folder, opened once, and the file's name in it. The
// service may run as root, so on POSIX systems the folder must be one that only the service's
// user or root can write (owned by one of them, not writable by its group or others), and every
// open and the rotation's rename go through the folder's descriptor and follow no link: the
// file opened is a regular file of one name. On Windows the file is opened by its name.
class LogPlace {
public:
    // Opens the folder of `file` and checks it. Empty, or why not (naming the folder and the fix).
    std::string open(const std::string& file);
    // Opens the file (appending; made when it is missing) as the file of `log`, and tells its
    // size; it is then the file open now. Empty, or why not; `log` is left as it was then.
    std::string open_file(CProgramExecutionLog& log, bool debug_output, std::uint64_t& size);
    // Opens the file open now (the last one open_file opened) again as the file of `log`, after
    // the file by its name could not be opened.
    void open_current(CProgramExecutionLog& log, bool debug_output, std::uint64_t& size) const;
    // Renames the file to "<file>.1", replacing the one before. Empty, or why not.
    std::string rotate() const;

private:
    std::string file_;
    std::string leaf_;
    tools::UniqueFd folder_;
    tools::UniqueFd current_;  // POSIX: the file open now, as this side checked it
};

// The product's execution log: one line per event, flushed at once. With a size cap, a file
// that has grown to about `max_size` bytes is renamed to "<file>.1" (replacing the one before)
// and a new file is begun, so the log takes at most about twice the cap on disk. Lines are
// written one at a time: the date and time formatting underneath loads the user's locale on
// every call, which is not safe to run side by side.
class ExecutionLog final : public ServiceLog {
public:
    // `debug_output` also sends each line to the debugger output (standard error here).
    // `max_size` 0: no cap. An empty `file`: debug output alone.
    ExecutionLog(const std::string& file, bool debug_output, std::uint64_t max_size = 0);
    // Opens (appending to) the log file (see LogPlace). Empty, or why the service cannot log
    // there.
    std::string open();
    void write(DWORD level, const std::string& text) override;
    // Closes the file and opens it again by its name (appending), as after another program
    // rotated it. Lines written meanwhile wait; none is lost or split. When the file by that
    // name cannot be opened, the one open before goes on and the log says why.
    void reopen();
    // The log as it is now (until the next switch to a new file).
    CProgramExecutionLog& log() { return *log_; }

private:
    void open_again(bool rotate);

    const std::string file_;
    const bool debug_output_;
    const std::uint64_t max_size_;
    LogPlace place_;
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
