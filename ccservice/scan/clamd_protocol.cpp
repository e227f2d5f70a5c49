/*
 * Holds the text side of talking to clamd: it composes the daemon's configuration and reads back
 * scan replies, the version line and signature database headers. These functions share no state
 * and do no input or output, so the caller moves the bytes and hands in whole texts. The parsers
 * share the strict helper number(), which refuses a field with anything left over. Input that does
 * not fit ends as a failed verdict, a false result or a field left at its default. The extension
 * tests at the end sort file names and never look at contents.
 */
#include "ccservice/scan/clamd_protocol.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <ctime>

#include "ccservice/system/service_log.h"

namespace tsl::ccservice::scan {

namespace {

// The limits the daemon supports: files up to 2 GiB - 1, and sums up to 4 GiB - 1.
constexpr std::uint32_t kMaxFileMib = 2047;
constexpr std::uint32_t kMaxScanMib = 4095;
constexpr std::uint32_t kMaxRecursion = 64;
// A longer name makes parse_scan_reply treat the whole reply as not understood.
constexpr std::size_t kMaxName = 256;

// The configuration holds one directive per line, so a newline inside a path would end its line
// and start another directive. Bytes from 0x80 up pass, which leaves UTF-8 names usable.
bool writable_path(const std::string& path) {
    if (path.empty() || path.front() != '/') {
        return false;
    }
    return std::none_of(path.begin(), path.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

const char* yes(bool value) {
    return value ? "yes" : "no";
}

// Returns what stands before a final space and `word`, or an empty view when the text does not end
// that way. At least one character must come first: "Eicar FOUND" gives "Eicar", while " FOUND"
// gives nothing.
std::string_view ends_with_word(std::string_view text, std::string_view word) {
    if (text.size() <= word.size() + 1 || text.substr(text.size() - word.size()) != word ||
        text[text.size() - word.size() - 1] != ' ') {
        return {};
    }
    return text.substr(0, text.size() - word.size() - 1);
}

// The lower bound leaves out the space too, so a name holding one is refused rather than cut.
bool printable_name(std::string_view name) {
    return !name.empty() && name.size() <= kMaxName &&
           std::all_of(name.begin(), name.end(), [](char c) {
               return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7f;
           });
}

// The text must be used up to its last character: "12a", " 12" and "+12" are refused, as is a
// value too large for Number. `out` may already be changed when this returns false ("12a" stores
// 12), so read it only after true.
template <typename Number>
bool number(std::string_view text, Number& out) {
    if (text.empty()) {
        return false;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

// "Mon Jan  4 08:00:00 2027" (ctime's form, no newline), read as UTC.
std::int64_t parse_ctime(std::string_view text) {
    static constexpr std::array<std::string_view, 12> kMonths = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The layout has fixed columns, which the substr calls below rely on. A trailing newline makes
    // 25 characters and gives 0, the answer for any text refused here.
    if (text.size() != 24 || text[3] != ' ' || text[7] != ' ' || text[10] != ' ' ||
        text[13] != ':' || text[16] != ':' || text[19] != ' ') {
        return 0;
    }
    const auto month = std::find(kMonths.begin(), kMonths.end(), text.substr(4, 3));
    std::string_view day_text = text.substr(8, 2);
    // ctime pads a one-digit day with a space, which from_chars does not skip: " 4" has to become
    // "4".
    if (day_text.front() == ' ') {
        day_text.remove_prefix(1);
    }
    int day = 0, hour = 0, minute = 0, second = 0, year = 0;
    if (month == kMonths.end() || !number(day_text, day) || !number(text.substr(11, 2), hour) ||
        !number(text.substr(14, 2), minute) || !number(text.substr(17, 2), second) ||
        !number(text.substr(20, 4), year) || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 60 || year < 1970) {
        return 0;
    }
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = static_cast<int>(month - kMonths.begin());
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
#ifdef _WIN32
    // mktime would read the fields as local time; this and timegm take them as UTC.
    return static_cast<std::int64_t>(_mkgmtime(&tm));
#else
    return static_cast<std::int64_t>(timegm(&tm));
#endif
}

// A name whose only dot comes first, such as ".cvd", has no extension. The result keeps its case
// and leaves out the dot.
std::string_view extension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return {};
    }
    return name.substr(dot + 1);
}

}  // namespace

// On a refused path the result is empty and `why` says which path; otherwise `why` is left
// untouched. Numbers out of range are not refused but pulled to the nearest limit.
std::string clamd_config(const ClamdConfig& config, std::string& why) {
    for (const std::string* path : {&config.socket, &config.bases, &config.temporary}) {
        if (!writable_path(*path)) {
            why = "the engine cannot use the path \"" + printable(*path) +
                  "\": it must be absolute and hold no control character";
            return {};
        }
    }
    const EngineOptions& o = config.options;
    // The lower bound matters: clamd takes a size limit of 0 as no limit at all.
    const std::uint32_t file_mib = std::clamp<std::uint32_t>(o.max_file_mib, 1, kMaxFileMib);
    // Four times the file limit, leaving room for what an archive unpacks to, but capped: 100
    // gives 400, while 2000 would give 8000 and becomes 4095. The product is taken in 64 bits so
    // that it cannot wrap before the cap.
    const std::uint32_t scan_mib =
        std::clamp<std::uint32_t>(static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                      std::uint64_t{file_mib} * 4, kMaxScanMib)),
                                  file_mib, kMaxScanMib);
    const std::uint32_t recursion = std::clamp<std::uint32_t>(o.max_recursion, 1, kMaxRecursion);
    // A 0 becomes one thread here, not the number of cores, so the caller must put in the real
    // count first.
    const unsigned threads = std::clamp(config.threads, 1U, 256U);
    std::string text;
    text += "# The service's own engine: written by tsl-ccservice at every start.\n";
    text += "LocalSocket " + config.socket + "\n";
    text += "LocalSocketMode 600\n";
    // A daemon that was killed leaves its socket file behind, and the next one could not bind to
    // that path without this.
    text += "FixStaleSocket yes\n";
    // Otherwise clamd would detach itself, and the process the service started would exit at once.
    text += "Foreground yes\n";
    text += "DatabaseDirectory " + config.bases + "\n";
    text += "TemporaryDirectory " + config.temporary + "\n";
    text += "MaxThreads " + std::to_string(threads) + "\n";
    // 8 threads get a queue of 100, 64 threads one of 256.
    text += "MaxQueue " + std::to_string(std::max(100U, threads * 4)) + "\n";
    // Bases change only when the service says so (RELOAD), and a reload keeps the old ones
    // in force until the new ones are loaded.
    text += "SelfCheck 0\n";
    text += "ConcurrentDatabaseReload yes\n";
    // Its log is its output, which the service reads line by line.
    text += "LogSyslog no\n";
    text += "LogTime no\n";
    text += "LogClean no\n";
    text += "LogVerbose no\n";
    text += "ExtendedDetectionInfo no\n";
    // Bytecode signatures run inside the daemon: only those signed by the bases' maker.
    text += "Bytecode yes\n";
    text += "BytecodeSecurity TrustSigned\n";
    text += "BytecodeUnsigned no\n";
    // In milliseconds: two minutes for a file.
    text += "MaxScanTime 120000\n";
    // Limits. A file that exceeds one is reported as such (and the service fails it), never
    // passed as clean; the file that exceeds a limit costs only its own verdict.
    text += "MaxFileSize " + std::to_string(file_mib) + "M\n";
    text += "MaxScanSize " + std::to_string(scan_mib) + "M\n";
    // Kept equal to MaxFileSize, since clamd skips regular expression signatures on files above
    // this size.
    text += "PCREMaxFileSize " + std::to_string(file_mib) + "M\n";
    text += "MaxRecursion " + std::to_string(recursion) + "\n";
    text += "MaxFiles 10000\n";
    // Without this clamd answers OK for a file it did not scan whole. With it the reply is a FOUND
    // with a Heuristics.Limits.Exceeded name, which parse_scan_reply turns into a failure.
    text += "AlertExceedsMax yes\n";
    // What is looked into.
    text += std::string("ScanArchive ") + yes(o.archives) + "\n";
    text += std::string("ScanMail ") + yes(o.mail) + "\n";
    text += std::string("ScanOLE2 ") + yes(o.documents) + "\n";
    text += std::string("ScanPDF ") + yes(o.documents) + "\n";
    text += std::string("ScanXMLDOCS ") + yes(o.documents) + "\n";
    text += std::string("ScanHWP3 ") + yes(o.documents) + "\n";
    text += std::string("ScanOneNote ") + yes(o.documents) + "\n";
    text += std::string("ScanPE ") + yes(o.executables) + "\n";
    text += std::string("ScanELF ") + yes(o.executables) + "\n";
    // Heuristic alerts.
    text += std::string("HeuristicAlerts ") + yes(o.heuristics) + "\n";
    text += std::string("AlertBrokenExecutables ") + yes(o.heuristics) + "\n";
    text += std::string("AlertBrokenMedia ") + yes(o.heuristics) + "\n";
    text += std::string("AlertEncrypted ") + yes(o.heuristics) + "\n";
    text += std::string("AlertPartitionIntersection ") + yes(o.heuristics) + "\n";
    return text;
}

// Only a reply with a well-formed prefix can be clean or detected; whatever matches no form ends
// as failed. The reply must come without its terminator, because "OK" is compared exactly.
Verdict parse_scan_reply(std::string_view reply) {
    std::string_view rest = reply;
    // "fd[N]: "
    bool prefixed = false;
    if (rest.substr(0, 3) == "fd[") {
        const auto close = rest.find("]: ");
        // At least one character and at most twelve may stand between the brackets. In "fd[12]:
        // OK" `close` is 5, the number is "12", and dropping 8 characters leaves "OK".
        if (close != std::string_view::npos && close > 3 && close < 16) {
            unsigned long fd = 0;
            prefixed = number(rest.substr(3, close - 3), fd);
            if (prefixed) {
                rest.remove_prefix(close + 3);
            }
        }
    }
    if (prefixed) {
        if (rest == "OK") {
            return {Verdict::Kind::clean, {}};
        }
        if (const std::string_view name = ends_with_word(rest, "FOUND"); printable_name(name)) {
            constexpr std::string_view kLimits = "Heuristics.Limits.Exceeded";
            // This test must come before the detected verdict, or an oversized file would be
            // reported as infected. "Heuristics.Limits.Exceeded.MaxFileSize" leaves "MaxFileSize"
            // for the message.
            if (name.substr(0, kLimits.size()) == kLimits) {
                std::string_view limit = name.substr(kLimits.size());
                if (!limit.empty() && limit.front() == '.') {
                    limit.remove_prefix(1);
                }
                return {Verdict::Kind::failed,
                        "not judged whole: the file exceeds the engine's limit" +
                            (limit.empty() ? std::string() : " " + std::string(limit))};
            }
            return {Verdict::Kind::detected, std::string(name)};
        }
        if (const std::string_view error = ends_with_word(rest, "ERROR"); !error.empty()) {
            return {Verdict::Kind::failed,
                    "the engine could not judge the file: " + printable(error)};
        }
    }
    if (reply.empty()) {
        return {Verdict::Kind::failed, "the engine gave an empty reply"};
    }
    return {Verdict::Kind::failed, "the engine's reply is not understood: " + printable(reply)};
}

// Expects "engine/number/date", the date in ctime's form. With a slash missing or a bad number
// only `text` is filled; with a bad date the number stays and `date` is 0.
BasesVersion parse_version(std::string_view reply) {
    BasesVersion version;
    version.text = printable(reply);
    const auto first = reply.find('/');
    if (first == std::string_view::npos) {
        return version;
    }
    const auto second = reply.find('/', first + 1);
    if (second == std::string_view::npos) {
        return version;
    }
    std::uint32_t bases = 0;
    if (number(reply.substr(first + 1, second - first - 1), bases)) {
        version.bases = bases;
        version.date = parse_ctime(reply.substr(second + 1));
    }
    return version;
}

// Reads the colon-separated header at the start of a database file. `out` is written only on
// success, so a caller keeps its old value when this returns false.
bool parse_database_header(std::string_view header, DatabaseHeader& out) {
    header = header.substr(0, 512);
    if (header.substr(0, 11) != "ClamAV-VDB:") {
        return false;
    }
    std::array<std::string_view, 9> fields{};
    std::size_t count = 0;
    std::size_t start = 0;
    // Stops after nine fields, so further colons do no harm; a header with fewer than eight colons
    // is refused below.
    while (count < fields.size()) {
        const auto colon = header.find(':', start);
        fields[count++] =
            header.substr(start, colon == std::string_view::npos ? header.npos : colon - start);
        if (colon == std::string_view::npos) {
            break;
        }
        start = colon + 1;
    }
    if (count < 9) {
        return false;
    }
    // The header is padded with spaces to its full length, so the last field has to be cut at the
    // first blank before it can pass number().
    std::string_view time = fields[8];
    const auto end = time.find_first_of(" \n\r\t");
    time = time.substr(0, end);
    DatabaseHeader parsed;
    if (!number(fields[2], parsed.version) || !number(fields[3], parsed.signatures) ||
        !number(time, parsed.time)) {
        return false;
    }
    out = parsed;
    return true;
}

// The comparison heeds case: "main.cvd" matches, "main.CVD" does not.
bool is_database_name(std::string_view name) {
    static constexpr std::array<std::string_view, 26> kExtensions = {
        "cvd", "cld", "cud", "hdb", "hdu", "hsb", "hsu", "mdb", "mdu", "msb",  "msu", "ndb", "ndu",
        "ldb", "ldu", "cdb", "idb", "cbc", "pdb", "gdb", "wdb", "yar", "yara", "imp", "sdb", "db"};
    const std::string_view ext = extension(name);
    return std::find(kExtensions.begin(), kExtensions.end(), ext) != kExtensions.end();
}

// A subset of the list above, without cvd, cld, cud, cbc, yar, yara, imp, sdb and db. An extension
// added here belongs in that list as well.
bool is_text_database_name(std::string_view name) {
    static constexpr std::array<std::string_view, 17> kExtensions = {
        "hdb", "hdu", "hsb", "hsu", "mdb", "mdu", "msb", "msu", "ndb",
        "ndu", "ldb", "ldu", "cdb", "idb", "pdb", "gdb", "wdb"};
    const std::string_view ext = extension(name);
    return std::find(kExtensions.begin(), kExtensions.end(), ext) != kExtensions.end();
}

}  // namespace tsl::ccservice::scan
