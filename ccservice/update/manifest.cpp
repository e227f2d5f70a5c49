/*
 * Turns the text of an update list into entries the updater can fetch, and refuses the list at the
 * first line that does not fit. parse_manifest goes through the text once, splits a line into
 * fields, checks the numbers, the digest and the name, and then sorts the entry into files or
 * skipped. The name tests also serve on their own: the bases folder code applies database_name to
 * what it finds on disk. Nothing is kept between calls.
 */
#include "ccservice/update/manifest.h"

#include <array>
#include <charconv>
#include <set>

namespace tsl::ccservice::update {

namespace {

// The engine's database files: signed containers, hash, body, logical, container, icon,
// certificate, phishing, false-positive and ignore lists, and its configuration file.
constexpr std::array<std::string_view, 28> kDatabaseSuffixes = {
    ".cvd", ".cld",  ".cud", ".hdb", ".hsb", ".hdu", ".hsu", ".mdb", ".msb", ".mdu",
    ".msu", ".ndb",  ".ndu", ".ldb", ".ldu", ".idb", ".cdb", ".crb", ".fp",  ".sfp",
    ".ign", ".ign2", ".pdb", ".gdb", ".wdb", ".ftm", ".cfg", ".cbc"};

// The size test comes first because the subtraction would wrap around for a text shorter than the
// tail.
bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool name_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

// The views point into the caller's text and are valid as long as it is. Runs of blanks count as
// one separator, so no field is ever empty.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) {
            ++at;
        }
        const std::size_t begin = at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t') {
            ++at;
        }
        if (at > begin) {
            fields.push_back(line.substr(begin, at - begin));
        }
    }
    return fields;
}

template <typename Number>
bool number_of(std::string_view text, Number& out) {
    // from_chars would take a minus for a signed type, so this test is what keeps a date from
    // being negative.
    if (text.empty() || text[0] == '-' || text[0] == '+') {
        return false;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    // The whole text must be used up: "12x" stops at the x and is refused, and a number too big
    // for the type comes back as an error.
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::uint64_t Manifest::total_size() const {
    std::uint64_t total = 0;
    // A plain 64-bit sum. try_source holds each size against the per-file limit before it asks for
    // this total.
    for (const BasesEntry& e : files) {
        total += e.size;
    }
    return total;
}

bool database_name(std::string_view name) {
    // With '/' also outside the allowed characters, a name that passes can be joined to a folder
    // and stays directly inside it.
    if (name.empty() || name.size() > 64 || name[0] == '.' || name[0] == '-' || name[0] == '_' ||
        name.find("..") != std::string_view::npos) {
        return false;
    }
    for (const char c : name) {
        if (!name_character(c)) {
            return false;
        }
    }
    for (const std::string_view suffix : kDatabaseSuffixes) {
        if (ends_with(name, suffix) && name.size() > suffix.size()) {
            return true;
        }
    }
    return false;
}

bool bytecode_name(std::string_view name) {
    return ends_with(name, ".cbc") || name == "bytecode.cvd" || name == "bytecode.cld" ||
           name == "bytecode.cud";
}

std::string parse_manifest(std::string_view text, Manifest& out) {
    // After a refusal this holds the entries read up to the bad line, so use it only when the
    // returned text is empty.
    out = Manifest();
    if (text.size() > kManifestLimit) {
        return "the list is larger than " + std::to_string(kManifestLimit) + " bytes";
    }
    std::set<std::string, std::less<>> names;
    bool dated = false;
    std::size_t number = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        const std::vector<std::string_view> fields = fields_of(line);
        if (fields.empty() || fields[0][0] == '#') {
            continue;
        }
        const std::string where = "line " + std::to_string(number) + " of the list";
        if (fields[0] == "date") {
            if (fields.size() != 2 || dated || !number_of(fields[1], out.date)) {
                return where + " is not one date";
            }
            dated = true;
            continue;
        }
        BasesEntry entry;
        if (fields.size() != 3 || !number_of(fields[1], entry.size) ||
            !from_hex(fields[2], entry.sha256)) {
            return where + " is not a name, a size and a SHA-256";
        }
        if (!database_name(fields[0])) {
            return where + " does not name a database file";
        }
        // Names are compared byte by byte, so two that differ in case are two files. Bytecode
        // names are entered too, and a repeated one is refused like any other.
        if (!names.insert(std::string(fields[0])).second) {
            return where + " names " + std::string(fields[0]) + " again";
        }
        // Tested after the insertion, with skipped names counted: 256 names pass and the 257th
        // refuses the list.
        if (names.size() > kManifestEntries) {
            return "the list names more than " + std::to_string(kManifestEntries) + " files";
        }
        entry.name = std::string(fields[0]);
        if (bytecode_name(entry.name)) {
            out.skipped.push_back(entry.name);
        } else {
            out.files.push_back(std::move(entry));
        }
    }
    // A list that names nothing but bytecode ends here as well.
    if (out.files.empty()) {
        return "the list names no database";
    }
    return {};
}

}  // namespace tsl::ccservice::update
