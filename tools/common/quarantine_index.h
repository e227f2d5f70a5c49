// The quarantine's index: which items the quarantine folder holds and where each came from. The
// reference service owns it and rewrites it after every change; tslctl only reads it (the service
// protocol has no listing request), so its form is shared here.
//
// The index is an object file (compressed, checksummed, replaced atomically) named
// kQuarantineIndexName in the quarantine folder. Its record (type kQuarantineIndexType):
//   entry 1001  the next item id, 4 bytes
//   entry 1002  one per item, a nested record of type kQuarantineItemType:
//                 1 id (4 bytes)   2 the path the client named, with its NUL
//                 3 the original host path, with its NUL   4 quarantined at (8 bytes, seconds
//                 since 1970)   5 size in bytes (8)   6 permission bits (4)   7 flags (4)
// All integers little-endian. An item's file in the quarantine folder is named after its id
// alone (item_file_name), never after anything a client sent.
//
// Reading checks everything as outside input: an item whose id is 0 or repeated, or whose host
// path is not absolute and clean (no empty, "." or ".." components), is dropped.
//
// No state; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tessaline/core/policy.h"
#include "tessaline/platform/windows_types.h"

namespace tsl::tools {

constexpr DWORD kQuarantineIndexType = 0x54510001u;
constexpr DWORD kQuarantineItemType = 0x54510002u;
inline constexpr char kQuarantineIndexName[] = "QMng.idx";

// Item flags.
constexpr DWORD kItemSentForAnalysis = 1;
constexpr DWORD kItemScanned = 2;

struct QuarantineItem {
    DWORD id = 0;
    std::string named_path;  // as the client gave it (for people)
    std::string host_path;   // where the file was, absolute and clean: the only restore target
    std::int64_t quarantined_at = 0;
    std::uint64_t size = 0;
    DWORD mode = 0;
    DWORD flags = 0;
};

struct QuarantineIndex {
    DWORD next_id = 1;
    std::vector<QuarantineItem> items;  // in id order
};

// "<id as 8 hexadecimal digits>.qit".
std::string item_file_name(DWORD id);

// True for an absolute host path with no empty, "." or ".." component and no trailing slash.
bool clean_absolute_path(const std::string& path);

// Writes the index to `file` (a host path), atomically. False when it could not be written.
bool store_quarantine_index(const std::string& file, const QuarantineIndex& index);

// Reads an index from its record (already checked as a whole record). False when it is not one.
bool parse_quarantine_index(POLICY* record, QuarantineIndex& index, std::size_t* dropped = nullptr);

// Reads the index. False when the file is missing or does not check out (index left empty);
// items that fail the checks above are dropped and counted in `dropped` when given.
bool load_quarantine_index(const std::string& file, QuarantineIndex& index,
                           std::size_t* dropped = nullptr);

}  // namespace tsl::tools
