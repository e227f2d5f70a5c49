// The quarantine's index: which items the quarantine folder holds and where each came from. The
// reference service owns it and rewrites it after every change; clients never read it (they ask
// the service for its listing, tessaline/service/quarantine_extensions.h). The path readers here
// serve the tests and the fuzz targets.
//
// The index is an object file (compressed, checksummed, replaced atomically) named
// kQuarantineIndexName in the quarantine folder. Its record (type kQuarantineIndexType):
//   entry 1001  the next item id, 4 bytes
//   entry 1002  one per item, a nested record of type kQuarantineItemType:
//                 1 id (4 bytes)   2 the path the client named, with its NUL
//                 3 the original host path, with its NUL   4 quarantined at (8 bytes, seconds
//                 since 1970)   5 size in bytes (8)   6 permission bits (4)   7 flags (4)
//                 8 device and 9 inode of the item's file in the quarantine (8 each; absent in
//                 indexes of earlier versions, read as 0: not known; written for readers that
//                 use them: the service knows an item's file by its name, never by these)
//                 10 the uid of the user who owned the file when it was quarantined (4; absent
//                 when not known, as in indexes of earlier versions: such an item is the
//                 administrator's alone)
// All integers little-endian. An item's file in the quarantine folder is named after its id
// alone (item_file_name), never after anything a client sent. Beside it lies the item's own
// record (item_record_name): an object file of the one item record, written before the file is
// moved in, so that the folder alone tells what each file is and where it came from even when
// the index is lost.
//
// Reading checks everything as outside input: an item whose id is 0 or repeated, or whose host
// path is not absolute and clean (no empty, "." or ".." components), is dropped; an item whose
// origin is not known (kItemOriginUnknown) has an empty host path instead. Files are read only
// when they are trusted (tools/common/trusted_file.h): a planted index is never loaded.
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
constexpr DWORD kItemOriginUnknown = 4;  // found in the folder with no record: never restored

// The owner of an item whose owner is not known (no user has this uid).
constexpr std::uint32_t kUnknownOwner = 0xFFFFFFFFu;

// Item ids travel as signed 32-bit numbers: 1 to kMaxItemId.
constexpr DWORD kMaxItemId = 0x7FFFFFFFu;

struct QuarantineItem {
    DWORD id = 0;
    std::string named_path;  // as the client gave it (for people)
    std::string host_path;   // where the file was, absolute and clean: the only restore target
    std::int64_t quarantined_at = 0;
    std::uint64_t size = 0;
    DWORD mode = 0;
    DWORD flags = 0;
    std::uint64_t device = 0;  // of the file in the quarantine; 0 with inode 0: not known
    std::uint64_t inode = 0;
    std::uint32_t owner = kUnknownOwner;  // who owned the file it came from
};

struct QuarantineIndex {
    DWORD next_id = 1;
    std::vector<QuarantineItem> items;  // in id order
};

// "<id as 8 hexadecimal digits>.qit".
std::string item_file_name(DWORD id);
// "<id as 8 hexadecimal digits>.qmd".
std::string item_record_name(DWORD id);

enum class QuarantineName { other, item_file, item_record };
// What a name in the quarantine folder is: an item's file or record (with its id), or other.
QuarantineName parse_quarantine_name(const char* name, DWORD& id);

// True for an absolute host path with no empty, "." or ".." component and no trailing slash (on
// Windows: a drive letter, a colon and a backslash, then components separated by backslashes).
bool clean_absolute_path(const std::string& path);
// The part of clean_absolute_path every system shares: `path` short enough, with no NUL, and its
// components from `from` on, separated by `separator`, none empty, "." or "..".
bool clean_path_components(const std::string& path, std::size_t from, char separator);

// Writes the index to `file` (a host path), atomically. False when it could not be written.
bool store_quarantine_index(const std::string& file, const QuarantineIndex& index);

// Reads an index from its record (already checked as a whole record). False when it is not one.
bool parse_quarantine_index(POLICY* record, QuarantineIndex& index, std::size_t* dropped = nullptr);

enum class IndexRead {
    ok,
    missing,
    not_trusted,  // a link, not a regular file, or another user's: ignored, never loaded
    damaged,      // trusted but does not check out (or could not be read)
};

// Reads the index `name` in the folder `folder` (a descriptor, or kAnyFolder with any path). The
// index is left empty unless the result is ok; items that fail the checks above are dropped and
// counted in `dropped` when given.
IndexRead read_quarantine_index(int folder, const char* name, QuarantineIndex& index,
                                std::size_t* dropped = nullptr);

// The same for a path: true when the result is ok.
bool load_quarantine_index(const std::string& file, QuarantineIndex& index,
                           std::size_t* dropped = nullptr);

// An item's own record file: written atomically as an object file; read only when trusted and
// whole. read_quarantine_item gives ok only for a record that checks out.
bool store_quarantine_item(const std::string& file, const QuarantineItem& item);
IndexRead read_quarantine_item(int folder, const char* name, QuarantineItem& item);

}  // namespace tsl::tools
