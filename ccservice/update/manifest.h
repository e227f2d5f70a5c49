// What an update source holds: a list "bases.lst" and the database files it names, side by side
// (in a folder, or under one address). The list says, for each file, its size and SHA-256, so that
// a file cut short, damaged or swapped on the way is known before anything changes:
//
//   # comments and blank lines are ignored
//   date 1767225600                       the bases' build time, seconds since 1970 (optional)
//   main.cvd 1048576 <64 hex digits>      a database: name, size in bytes, SHA-256
//
// Fields are separated by spaces or tabs; lines end with LF (a CR before it is dropped). A name is
// a plain file name of letters, digits, '_', '-' and '.', beginning with a letter or digit, at most
// 64 characters, without "..", and with one of the engine's database suffixes (kDatabaseSuffixes):
// never a path. Bytecode (".cbc" files, and "bytecode.cvd/.cld/.cud") is code the engine would run
// rather than patterns it matches: an update never takes it; such entries are skipped (listed in
// Manifest::skipped) and the rest of the list is taken.
//
// The list is refused whole (nothing is fetched) when it is larger than kManifestLimit, has a line
// that is not one of the above, names a file twice, names more than kManifestEntries files, or
// names no database that is taken.
//
// No state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ccservice/update/sha256.h"

namespace tsl::ccservice::update {

constexpr char kManifestName[] = "bases.lst";
constexpr std::size_t kManifestLimit = 64 * 1024;
constexpr std::size_t kManifestEntries = 256;

struct BasesEntry {
    std::string name;
    std::uint64_t size = 0;
    Digest sha256{};
};

struct Manifest {
    std::int64_t date = 0;             // 0: not given
    std::vector<BasesEntry> files;     // in the list's order
    std::vector<std::string> skipped;  // bytecode, not taken
    std::uint64_t total_size() const;
};

// A name the list may give (see above); bytecode names are database names too.
bool database_name(std::string_view name);
bool bytecode_name(std::string_view name);

// Reads the list. Empty, or why it is refused (naming the line).
std::string parse_manifest(std::string_view text, Manifest& out);

}  // namespace tsl::ccservice::update
