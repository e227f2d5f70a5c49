// The small files the update and the schedule keep in the service's state folder (their facts,
// the time of the last run). A write leaves the old content or the new, never a mix, across a
// crash or a power cut too: the text goes to a temporary name beside the file, is flushed, takes
// the file's name, and the folder is flushed (posix/durable_file.cpp; on Windows the temporary is
// flushed and moved over the file with MOVEFILE_WRITE_THROUGH).
//
// No state; any thread (one writer per file).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tsl::ccservice {

// Writes `content` as the whole file `path`. Empty, or why not (the old file then stays).
std::string write_file_durably(const std::string& path, const std::string& content);

// Reads the whole file `path` into `out` when it is a regular file of the service's user or the
// administrator (not reached through a link at its name) of at most `limit` bytes. False when it
// is missing, larger, another's, or cannot be read (`why` says which, empty when missing).
bool read_small_file(const std::string& path, std::size_t limit, std::string& out,
                     std::string& why);

// The form of those files: one "key value" per line. Calls `take(key, value)` for each line
// that has a space, in order; the rest is skipped (a damaged file loses lines, never more).
template <typename Take>
void each_key_value(std::string_view text, Take take) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (const std::size_t space = line.find(' '); space != std::string_view::npos) {
            take(line.substr(0, space), line.substr(space + 1));
        }
    }
}

}  // namespace tsl::ccservice
