/*
 * Turns service events into log lines for standard error, an execution log file or memory.
 * Depending on the sink, the level becomes a word, an argument or a number in front of the text.
 * The sinks do not call printable() themselves, so a caller has to clean client text before write.
 */
#include "tools/ccservice/service_log.h"

#include <cstdio>

namespace tsl::ccservice {

void StderrLog::write(DWORD level, const std::string& text) {
    const char* word = level == kLogError ? "error" : level == kLogWarning ? "warning" : "info";
    // Built before the lock, so the locked part is one fputs and lines from two threads do not
    // mix.
    const std::string line = std::string("tsl-ccservice: ") + word + ": " + text + "\n";
    const std::lock_guard<std::mutex> lock(mutex_);
    std::fputs(line.c_str(), stderr);
}

ExecutionLog::ExecutionLog(const std::string& file, bool debug_output)
    : file_(file), debug_output_(debug_output) {
    log_.Initialize(file_.c_str(), 0, debug_output_ ? 1 : 0, 1);
}

void ExecutionLog::write(DWORD level, const std::string& text) {
    const std::shared_lock<std::shared_mutex> lock(mutex_);
    log_.Write(text.c_str(), level);  // never as a format: the text may hold a client's words
}

void ExecutionLog::reopen() {
    const std::unique_lock<std::shared_mutex> lock(mutex_);
    log_.Initialize(file_.c_str(), 0, debug_output_ ? 1 : 0, 1);
}

void MemoryLog::write(DWORD level, const std::string& text) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // An error "disk full" is kept as "1 disk full", so contains() can match the level too.
    lines_.push_back(std::to_string(level) + " " + text);
}

std::vector<std::string> MemoryLog::lines() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

bool MemoryLog::contains(std::string_view part) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& line : lines_) {
        if (line.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string printable(std::string_view text) {
    constexpr std::size_t kRoom = 200;
    std::string out;
    for (const char c : text.substr(0, kRoom)) {
        // Where char is signed, bytes from 0x80 up would be negative and count as below 0x20; as
        // unsigned they pass unchanged.
        const auto u = static_cast<unsigned char>(c);
        out += (u < 0x20 || u == 0x7F) ? '?' : c;
    }
    if (text.size() > kRoom) {
        out += "...";
    }
    return out;
}

}  // namespace tsl::ccservice
