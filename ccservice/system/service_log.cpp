#include "ccservice/system/service_log.h"

#include <cstdio>
#include <new>

namespace tsl::ccservice {

namespace {

// What a line adds to its text: the stamp, the thread, the prefix and CR LF.
constexpr std::uint64_t kLineFrame = 40;

}  // namespace

void StderrLog::write(DWORD level, const std::string& text) {
    const char* word = level == kLogError ? "error" : level == kLogWarning ? "warning" : "info";
    const std::string line = std::string("tsl-ccservice: ") + word + ": " + text + "\n";
    const std::lock_guard<std::mutex> lock(mutex_);
    std::fputs(line.c_str(), stderr);
}

ExecutionLog::ExecutionLog(const std::string& file, bool debug_output, std::uint64_t max_size)
    : file_(file),
      debug_output_(debug_output),
      max_size_(max_size),
      log_(std::make_unique<CProgramExecutionLog>()) {}

std::string ExecutionLog::open() {
    if (file_.empty()) {
        log_->Initialize(nullptr, 0, debug_output_ ? 1 : 0, 1);
        return std::string();
    }
    std::string why = place_.open(file_);
    if (why.empty()) {
        why = place_.open_file(*log_, debug_output_, size_);
    }
    return why;
}

void ExecutionLog::write(DWORD level, const std::string& text) {
    const std::lock_guard<std::mutex> lock(mutex_);
    log_->Write(text.c_str(), level);  // never as a format: the text may hold a client's words
    size_ += text.size() + kLineFrame;
    if (max_size_ != 0 && size_ >= max_size_ && !file_.empty()) {
        try {
            open_again(true);
        } catch (const std::bad_alloc&) {  // the old file goes on; the next line tries again
        }
    }
}

void ExecutionLog::reopen() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (file_.empty()) {
        return;
    }
    try {
        open_again(false);
    } catch (const std::bad_alloc&) {  // the file open before goes on
    }
}

// Under mutex_: closes the file (after `rotate`, renamed to FILE.1, replacing the one before: the
// file is closed first, as an open file can be neither opened again nor renamed on every system)
// and opens the one now under its name, appending. When that cannot be, the file open before
// goes on (renamed, after a rotation), the log says why, and a rotation is tried again only after
// another cap's worth of lines.
void ExecutionLog::open_again(bool rotate) {
    auto fresh = std::make_unique<CProgramExecutionLog>();
    log_.reset();  // closes the file
    std::string why;
    std::uint64_t size = 0;
    try {
        if (rotate) {
            why = place_.rotate();
        }
        if (why.empty()) {
            why = place_.open_file(*fresh, debug_output_, size);
        }
    } catch (const std::bad_alloc&) {
        why = "out of memory";  // short enough to need no memory of its own
    }
    if (!why.empty()) {
        try {
            place_.open_current(*fresh, debug_output_, size);
        } catch (const std::bad_alloc&) {  // debug output alone, until the next attempt
        }
        size = 0;
    }
    log_ = std::move(fresh);
    size_ = size;
    if (!why.empty()) {
        const std::string line = "the log file " + printable(file_) + " cannot be " +
                                 (rotate ? "begun anew: " : "opened again: ") + why +
                                 "; the log goes on in the file open before";
        log_->Write(line.c_str(), kLogError);
    }
}

void MemoryLog::write(DWORD level, const std::string& text) {
    const std::lock_guard<std::mutex> lock(mutex_);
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
        const auto u = static_cast<unsigned char>(c);
        out += (u < 0x20 || u == 0x7F) ? '?' : c;
    }
    if (text.size() > kRoom) {
        out += "...";
    }
    return out;
}

}  // namespace tsl::ccservice
