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

namespace tsl::ccservice {

// Writes `content` as the whole file `path`. Empty, or why not (the old file then stays).
std::string write_file_durably(const std::string& path, const std::string& content);

// Reads the whole file `path` into `out` when it is a regular file of the service's user or the
// administrator (not reached through a link at its name) of at most `limit` bytes. False when it
// is missing, larger, another's, or cannot be read (`why` says which, empty when missing).
bool read_small_file(const std::string& path, std::size_t limit, std::string& out,
                     std::string& why);

}  // namespace tsl::ccservice
