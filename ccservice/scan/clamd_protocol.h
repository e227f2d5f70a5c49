// What the service says to clamd and how it reads what clamd says: the daemon's configuration,
// its reply to a scan, its version line and the headers of its database files. Everything read
// here comes from another process or from files the updater fetched, and is read as outside input:
// bounded, and never trusted to be well formed.
//
// No state; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ccservice/scan/engine.h"

namespace tsl::ccservice::scan {

// The longest reply to a scan, NUL included; a longer one is not a reply.
constexpr std::size_t kMaxReply = 4096;

struct ClamdConfig {
    std::string socket;     // absolute
    std::string bases;      // absolute; may be a link, followed by clamd at each load
    std::string temporary;  // absolute
    unsigned threads = 1;
    EngineOptions options;
};

// The configuration file's text. Empty, with `why`, when a path cannot be written into it (one
// that is not absolute, or holds a control character, would change what the file says).
std::string clamd_config(const ClamdConfig& config, std::string& why);

// The verdict in a reply to zFILDES (the text up to its NUL). A detection of one of the engine's
// limits (the file, or what it holds, exceeds a size, count or time limit) is no verdict on the
// file: it is failed, with the reason.
Verdict parse_scan_reply(std::string_view reply);

struct BasesVersion {
    std::string text;         // "ClamAV 1.4.6/27123/Mon Jan  4 08:00:00 2027", printable
    std::uint32_t bases = 0;  // the bases' version, 0 when the reply has none
    std::int64_t date = 0;    // seconds since 1970 (UTC), 0 when the reply has none
};
// The reply to zVERSION.
BasesVersion parse_version(std::string_view reply);

// What the header of a signed database file (.cvd, .cld, .cud: 512 bytes of text,
// "ClamAV-VDB:<date>:<version>:<signatures>:<level>:<md5>:<signature>:<builder>:<time>") says.
struct DatabaseHeader {
    std::uint32_t version = 0;
    std::uint32_t signatures = 0;
    std::int64_t time = 0;  // seconds since 1970
};
bool parse_database_header(std::string_view header, DatabaseHeader& out);

// True for the names of the database files clamd loads from a folder (by their extension).
bool is_database_name(std::string_view name);
// True for the text databases among them, whose lines are signatures (.hdb, .ndb, .ldb, ...).
bool is_text_database_name(std::string_view name);

}  // namespace tsl::ccservice::scan
