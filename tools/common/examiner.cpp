#include "tools/common/examiner.h"

#include <algorithm>
#include <memory>
#include <new>
#include <set>

#include "tessaline/core/codec.h"
#include "tessaline/core/crc32.h"
#include "tessaline/core/object_file.h"
#include "tessaline/core/policy.h"
#include "tessaline/platform/byte_order.h"
#include "tessaline/records/poli_type.h"
#include "tessaline/records/versioned_record.h"
#include "tools/common/record_catalog.h"
#include "tools/common/record_fields.h"

namespace tsl::tools {
namespace {

constexpr int kDeepest = 32;            // nested records followed at most this deep
constexpr std::size_t kHexShown = 256;  // bytes of an entry shown in hex at most
constexpr std::size_t kFileHeader = object_file::kFileHeaderSize;
constexpr std::size_t kImageHeader = object_file::kImageHeaderSize;
constexpr std::size_t kRecordHeaderAt = object_file::kRecordHeaderAt;

std::string hex(const std::uint8_t* data, std::size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    // Large entries are cut to keep the output readable: 300 bytes give 256 in hex and then "...
    // (44 more)".
    const std::size_t shown = std::min(size, kHexShown);
    out.reserve(shown * 3);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) {
            out += ' ';
        }
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 15];
    }
    if (shown < size) {
        out += " ... (" + std::to_string(size - shown) + " more)";
    }
    return out;
}

// "1 byte", "2 bytes".
std::string byte_count(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

// "1 byte follows", "2 bytes follow".
std::string bytes_follow(std::size_t n) {
    return byte_count(n) + (n == 1 ? " follows" : " follow");
}

std::string hex_word(std::uint32_t value) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out = "0x";
    // Takes the highest four bits first and keeps leading zeros, so the result has eight digits:
    // 31 gives 0x0000001F.
    for (int shift = 28; shift >= 0; shift -= 4) {
        out += kDigits[(value >> shift) & 15];
    }
    return out;
}

// A text with its NUL: printable bytes (or those of a multibyte text), then one NUL at the end.
bool looks_like_text(const std::uint8_t* data, std::size_t size) {
    // The size test must come first, because an empty entry has no last byte to look at. A lone
    // NUL passes as an empty text.
    if (size < 1 || data[size - 1] != 0) {
        return false;
    }
    // Stops before the closing NUL; written as i + 1 < size so that nothing is subtracted from an
    // unsigned size. An earlier NUL is below 0x20 and rules the text out.
    for (std::size_t i = 0; i + 1 < size; ++i) {
        if (data[i] < 0x20 && data[i] != '\t') {
            return false;
        }
    }
    return true;
}

class Walker {
public:
    explicit Walker(std::vector<std::string>& problems) : problems_(problems) {}

    // `base`: the record's offset in the whole input, for the messages.
    Json record(const std::uint8_t* data, std::size_t size, std::size_t base, int depth) {
        Json node = Json::object();
        node.set("offset", Json::integer(static_cast<std::int64_t>(base)));
        if (size < POLICY_MIN_SIZE) {
            problem(base, "a record needs at least 28 bytes, there are " + std::to_string(size));
            return node;
        }
        const std::uint32_t type = load_le32(data);
        const std::uint32_t param = load_le32(data + 4);
        const std::uint32_t declared = load_le32(data + 8);
        const std::uint32_t count = load_le32(data + 12);
        node.set("type", Json::integer(type));
        node.set("type_hex", Json::string(hex_word(type)));
        node.set("param", Json::integer(param));
        node.set("size", Json::integer(declared));
        node.set("count", Json::integer(count));
        if (const RecordKind* kind = find_record_kind(type)) {
            node.set("kind", Json::string(kind->class_name));
        }
        std::size_t end = size;
        if (declared < POLICY_MIN_SIZE) {
            problem(base + 8, "the size field says " + std::to_string(declared) +
                                  ", below the 28 bytes of the smallest record");
        } else if (declared > size) {
            problem(base + 8, "the size field says " + byte_count(declared) + ", there are only " +
                                  std::to_string(size));
        } else {
            end = declared;
            if (declared < size) {
                problem(base + declared, bytes_follow(size - declared) + " the record's end");
            }
        }
        Json entries = Json::array();
        std::size_t at = POLICY_HEADER_SIZE;
        std::uint32_t seen = 0;
        bool terminated = false;
        while (at < end) {
            if (end - at < POLICY_ENTRY_HEADER_SIZE) {
                problem(base + at, "an entry header needs 8 bytes, there are only " +
                                       std::to_string(end - at));
                break;
            }
            const std::uint32_t id = load_le32(data + at);
            const std::uint32_t length = load_le32(data + at + 4);
            const std::size_t start = at + POLICY_ENTRY_HEADER_SIZE;
            if (length > end - start) {
                problem(base + at, "entry " + std::to_string(seen + 1) + " (id " +
                                       std::to_string(id) + ") says " + byte_count(length) +
                                       " of data, " + std::to_string(end - start) +
                                       " remain in the record");
                break;
            }
            ++seen;
            if (id == 0) {
                terminated = true;
                if (length != 4 || load_le32(data + start) != 0) {
                    problem(base + at, "the terminator is not {0, 4, 0}");
                }
                if (start + length != end) {
                    problem(base + start + length, bytes_follow(end - start - length) +
                                                       " the terminator inside the record");
                }
                break;
            }
            entries.push(entry(id, data + start, length, base + at, depth, type));
            at = start + length;
        }
        if (!terminated) {
            problem(base + at, "the record has no terminator");
        }
        if (seen != count) {
            problem(base + 12, "the count field says " + std::to_string(count) + " entries, " +
                                   std::to_string(seen) + " are there (the terminator included)");
        }
        node.set("entries", std::move(entries));
        if (terminated) {
            versioned(node, data, end, base);
        }
        return node;
    }

private:
    void problem(std::size_t offset, const std::string& why) {
        problems_.push_back("at byte " + std::to_string(offset) + ": " + why);
    }

    Json entry(std::uint32_t id, const std::uint8_t* data, std::uint32_t length, std::size_t base,
               int depth, std::uint32_t owner_type) {
        Json node = Json::object();
        node.set("offset", Json::integer(static_cast<std::int64_t>(base)));
        node.set("id", Json::integer(id));
        node.set("length", Json::integer(length));
        // `base` is where the entry's header lies; its data begins 8 bytes later.
        const std::size_t data_at = base + POLICY_ENTRY_HEADER_SIZE;
        // An entry does not say whether it holds a record. It is taken for one when the size field
        // at byte 8 of its data equals the entry's length; the length test first makes sure those
        // bytes exist.
        const bool nested = length >= POLICY_MIN_SIZE && load_le32(data + 8) == length;
        // The outermost record has depth 0, so a record at depth 32 is still read, but the records
        // inside it are not.
        if (nested && depth < kDeepest) {
            node.set("record", record(data, length, data_at, depth + 1));
        } else if (nested) {
            problem(data_at,
                    "records nested deeper than " + std::to_string(kDeepest) + " are not followed");
            node.set("hex", Json::string(hex(data, length)));
        } else if (owner_type != 0 && id == kRecordDataEntry && length >= 8 &&
                   load_le32(data) == owner_type) {
            // Reached when the data opens with the enclosing record's own type as its tag.
            node.set("marshalled", Json::string(hex(data, length)));  // read in versioned()
        } else if (length == 4) {
            // Four bytes are shown as a number before text is tried, so "abc" with its NUL appears
            // as 6513249.
            node.set("dword", Json::integer(load_le32(data)));
        } else if (looks_like_text(data, length)) {
            // The closing NUL is left out, and the text is converted because the JSON holds UTF-8.
            node.set("text", Json::string(ansi_to_utf8(std::string(data, data + length - 1))));
        } else {
            // The fallback for everything else, an empty entry included.
            node.set("hex", Json::string(hex(data, length)));
        }
        return node;
    }

    // A versioned record: entry 1002 opens with the envelope (tag, version); its fields are read
    // by the record class of that tag and version, and written again to see that they hold.
    void versioned(Json& node, const std::uint8_t* data, std::size_t end, std::size_t base) {
        const std::uint32_t type = load_le32(data);
        const RecordKind* by_type = find_record_kind(type);
        if (by_type == nullptr) {
            return;
        }
        const std::uint8_t* fields = nullptr;
        std::uint32_t length = 0;
        std::size_t fields_at = 0;
        bool base_record = false;  // entry 1001 holds a record: the CBase part of a versioned one
        for (std::size_t at = POLICY_HEADER_SIZE; at + POLICY_ENTRY_HEADER_SIZE <= end;) {
            const std::uint32_t id = load_le32(data + at);
            const std::uint32_t n = load_le32(data + at + 4);
            if (id == 0 || n > end - at - POLICY_ENTRY_HEADER_SIZE) {
                break;
            }
            if (id == kRecordBaseEntry && n >= POLICY_MIN_SIZE &&
                load_le32(data + at + POLICY_ENTRY_HEADER_SIZE + 8) == n) {
                base_record = true;
            }
            if (id == kRecordDataEntry && fields == nullptr) {
                fields = data + at + POLICY_ENTRY_HEADER_SIZE;
                length = n;
                fields_at = base + at + POLICY_ENTRY_HEADER_SIZE;
            }
            at += POLICY_ENTRY_HEADER_SIZE + n;
        }
        if (!base_record) {
            return;  // a plain CBase record (a versioned record's own part)
        }
        if (fields == nullptr || length < 8) {
            problem(base, std::string("a ") + by_type->class_name +
                              " keeps its fields in entry 1002, which is missing or too short");
            return;
        }
        const std::uint32_t tag = load_le32(fields);
        const std::uint32_t version = load_le32(fields + 4);
        Json m = Json::object();
        m.set("offset", Json::integer(static_cast<std::int64_t>(fields_at)));
        m.set("tag", Json::integer(tag));
        m.set("version", Json::integer(version));
        const RecordKind* kind = find_record_kind(tag, version);
        if (tag != type) {
            problem(fields_at, "the fields' envelope names tag " + hex_word(tag) +
                                   ", the record is of type " + hex_word(type));
            node.set("fields", std::move(m));
            return;
        }
        if (kind == nullptr) {
            kind = by_type;
            // The record class reads the versions it knows and refuses newer ones; an older one
            // it may convert, or refuse (the marshalling error below says which).
            problem(fields_at + 4,
                    "version " + std::to_string(version) + " of " + by_type->class_name +
                        (version > kind->version
                             ? " is newer than version " + std::to_string(kind->version) +
                                   ", the newest the tools read"
                             : " is not known; read by version " + std::to_string(kind->version)));
        }
        m.set("class", Json::string(kind->class_name));
        const std::unique_ptr<CBase> record = make_record(*kind);
        auto* reader = dynamic_cast<CVersionedRecord*>(record.get());
        if (reader == nullptr) {
            return;
        }
        PoliMemoryStream in(fields, length);
        PoliType stream(in, true);
        reader->MarshalImpl(stream);
        const DWORD left = in.Size();
        const Json values = record_to_json(*record);
        m.set("values", values);
        // The fields the bytes did not reach keep their defaults: the same read into a record
        // whose every field differs tells them apart, so that they are not shown as read.
        Json unread = Json::array();
        if (const std::unique_ptr<CBase> other = make_record(*kind); other != nullptr) {
            alter_every_field(*other);
            PoliMemoryStream again(fields, length);
            PoliType second(again, true);
            if (auto* r = dynamic_cast<CVersionedRecord*>(other.get())) {
                r->MarshalImpl(second);
            }
            for (const std::string& path : differing_paths(values, record_to_json(*other))) {
                unread.push(Json::string(path));
            }
        }
        const bool none_read = unread.items().size() == flatten_fields(values).size();
        m.set("unread", std::move(unread));
        const std::size_t stopped = fields_at + length - left;
        if (stream.error() != 0) {
            m.set("error", Json::integer(stream.error()));
            const char* why = stream.error() == POLI_ERROR_WRONG_TAG       ? "a wrong tag"
                              : stream.error() == POLI_ERROR_NEWER_VERSION ? "a newer version"
                                                                           : "an older version";
            problem(stopped, std::string("reading the fields stopped at ") + why +
                                 " (marshalling error " + std::to_string(stream.error()) + ")" +
                                 (left > 0 ? "; the " + byte_count(left) + " from here are not read"
                                           : std::string()));
        } else if (stream.ended()) {
            problem(fields_at + length, "the fields' bytes end before the last field");
        } else if (left > 0) {
            problem(stopped, bytes_follow(left) + " the last field");
        }
        // Written again, the fields must give the bytes they were read from.
        PoliMemoryStream out;
        PoliType writer(out, false);
        reader->MarshalImpl(writer);
        const std::size_t written = out.Size();
        std::size_t same = 0;
        while (same < written && same < length && out.Data()[same] == fields[same]) {
            ++same;
        }
        const bool holds = same == written && written == length;
        m.set("holds", Json::boolean(holds));
        m.set("read", Json::boolean(!none_read));
        if (!holds && stream.error() == 0 && !stream.ended() && left == 0) {
            problem(fields_at + same, "the fields written again differ from here on");
        }
        node.set("fields", std::move(m));
    }

    std::vector<std::string>& problems_;
};

// Expands a compressed record; empty (with a problem) when it does not expand to `size` bytes.
std::vector<std::uint8_t> expand(const std::uint8_t* stream, std::size_t length, std::uint32_t size,
                                 std::size_t offset, std::vector<std::string>& problems) {
    std::vector<std::uint8_t> out;
    if (size < POLICY_MIN_SIZE || size > kInspectLargestRecord) {
        problems.push_back("at byte " + std::to_string(offset - 8) +
                           ": the header's size field says " + std::to_string(size) +
                           " bytes; a record has 28 to " + std::to_string(kInspectLargestRecord));
        return out;
    }
    // No item of the stream yields more than 128 bytes per byte it takes (a 256-byte match costs
    // three bytes and two flags), so a larger size cannot be true and is not allocated.
    if (size > 128 * static_cast<std::uint64_t>(length) + 64) {
        problems.push_back("at byte " + std::to_string(offset - 8) +
                           ": the header's size field says " + std::to_string(size) +
                           " bytes, more than " + byte_count(length) +
                           " of compressed stream can expand to");
        return out;
    }
    try {
        out.resize(size);
    } catch (const std::bad_alloc&) {
        problems.push_back("no memory to expand " + std::to_string(size) + " bytes");
        return {};
    }
    const DWORD produced = DecompressBuffer(stream, static_cast<DWORD>(length), out.data(), size);
    if (produced == 0) {
        problems.push_back("at byte " + std::to_string(offset) +
                           ": the compressed stream is damaged (it runs past the end of the file, "
                           "reaches before its start, or expands beyond " +
                           std::to_string(size) + " bytes)");
        return {};
    }
    if (produced != size) {
        problems.push_back("at byte " + std::to_string(offset) + ": the stream expands to " +
                           byte_count(produced) + ", the header says " + std::to_string(size));
        out.resize(produced);
    }
    return out;
}

// `h` must point at the type field, past any checksum, with 16 bytes readable. The keys are the
// ones Walker::record() uses.
Json header_json(const std::uint8_t* h) {
    Json j = Json::object();
    j.set("type", Json::integer(load_le32(h)));
    j.set("type_hex", Json::string(hex_word(load_le32(h))));
    j.set("param", Json::integer(load_le32(h + 4)));
    j.set("size", Json::integer(load_le32(h + 8)));
    j.set("count", Json::integer(load_le32(h + 12)));
    if (const RecordKind* kind = find_record_kind(load_le32(h))) {
        j.set("kind", Json::string(kind->class_name));
    }
    return j;
}

InputForm guess(const std::vector<std::uint8_t>& bytes) {
    // The cheapest test comes first: a bare record's size field equals the whole input's length.
    if (bytes.size() >= POLICY_MIN_SIZE && load_le32(bytes.data() + 8) == bytes.size()) {
        return InputForm::record;
    }
    // An object file repeats the record's header after its checksum; an image opens with it.
    if (bytes.size() > kFileHeader) {
        // The checksum moves the size field from byte 8 to byte 12.
        const std::uint32_t size = load_le32(bytes.data() + 12);
        if (size >= POLICY_MIN_SIZE && size <= kInspectLargestRecord) {
            // These problems belong to a trial and are dropped. The list must still be empty for a
            // match, because a stream that ends early returns bytes as well as a problem.
            std::vector<std::string> ignored;
            if (!expand(bytes.data() + kFileHeader, bytes.size() - kFileHeader, size, kFileHeader,
                        ignored)
                     .empty() &&
                ignored.empty()) {
                // The trial's bytes are not kept; inspect_bytes() expands the stream again.
                return InputForm::object_file;
            }
        }
    }
    if (bytes.size() > kImageHeader) {
        // Without a checksum the same field lies at byte 8, and the stream starts at byte 16.
        const std::uint32_t size = load_le32(bytes.data() + 8);
        if (size >= POLICY_MIN_SIZE && size <= kInspectLargestRecord) {
            std::vector<std::string> ignored;
            if (!expand(bytes.data() + kImageHeader, bytes.size() - kImageHeader, size,
                        kImageHeader, ignored)
                     .empty() &&
                ignored.empty()) {
                return InputForm::object_image;
            }
        }
    }
    // None fits: the object file is the likeliest, and its checks say where it breaks.
    return bytes.size() >= POLICY_MIN_SIZE && load_le32(bytes.data() + 8) >= POLICY_MIN_SIZE &&
                   load_le32(bytes.data() + 8) <= bytes.size()
               ? InputForm::record
               : InputForm::object_file;
}

}  // namespace

Json inspect_record(const std::uint8_t* data, std::size_t size,
                    std::vector<std::string>& problems) {
    Walker walker(problems);
    // Offsets count from the start of `data`, and problems are appended to whatever the caller's
    // list already holds.
    return walker.record(data, size, 0, 0);
}

Json inspect_bytes(const std::vector<std::uint8_t>& bytes, InputForm form) {
    std::vector<std::string> problems;
    Json doc = Json::object();
    if (form == InputForm::guess) {
        form = guess(bytes);
    }
    doc.set("form", Json::string(form == InputForm::record        ? "record"
                                 : form == InputForm::object_file ? "object file"
                                                                  : "object image"));
    doc.set("length", Json::integer(static_cast<std::int64_t>(bytes.size())));
    if (form == InputForm::record) {
        Walker walker(problems);
        doc.set("record", walker.record(bytes.data(), bytes.size(), 0, 0));
    } else {
        const std::size_t header = form == InputForm::object_file ? kFileHeader : kImageHeader;
        if (bytes.size() <= header) {
            problems.push_back(
                "an " +
                std::string(form == InputForm::object_file ? "object file" : "object image") +
                " needs more than " + std::to_string(header) + " bytes, there are " +
                std::to_string(bytes.size()));
        } else {
            const std::uint8_t* h =
                bytes.data() + (form == InputForm::object_file ? kRecordHeaderAt : 0);
            Json head = header_json(h);
            const std::uint32_t size = load_le32(h + 8);
            std::vector<std::uint8_t> record =
                expand(bytes.data() + header, bytes.size() - header, size, header, problems);
            if (form == InputForm::object_file) {
                const std::uint32_t stored = load_le32(bytes.data());
                head.set("checksum", Json::string(hex_word(stored)));
                if (!record.empty()) {
                    const std::uint32_t actual =
                        Crc32(static_cast<DWORD>(record.size()), record.data(), 0);
                    head.set("checksum_holds", Json::boolean(actual == stored));
                    if (actual != stored) {
                        problems.push_back("at byte 0: the checksum says " + hex_word(stored) +
                                           ", the expanded record's is " + hex_word(actual));
                    }
                }
            }
            if (!record.empty()) {
                if (std::equal(h, h + kImageHeader, record.begin()) == false) {
                    problems.push_back("at byte " + std::to_string(h - bytes.data()) +
                                       ": the header differs from the expanded record's own");
                }
                Walker walker(problems);
                doc.set("record", walker.record(record.data(), record.size(), 0, 0));
                doc.set("expanded", Json::integer(static_cast<std::int64_t>(record.size())));
            }
            doc.set("header", std::move(head));
        }
    }
    Json list = Json::array();
    for (const std::string& p : problems) {
        list.push(Json::string(p));
    }
    doc.set("whole", Json::boolean(problems.empty()));
    doc.set("problems", std::move(list));
    return doc;
}

// ---- the text form ----

namespace {

// Declared ahead because record_text() and entry_text() call each other for nested records.
void record_text(const Json& r, int depth, std::string& out);

void line(std::string& out, int depth, const std::string& text) {
    // Two spaces for each level of nesting.
    out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + text + "\n";
}

std::string integer(const Json* j) {
    // A record cut short lacks most of its keys; a missing or unfitting value prints as "?" so
    // that the rest can still be shown.
    return j != nullptr && j->is(Json::Kind::integer) ? std::to_string(j->as_integer()) : "?";
}

// A length in bytes, "1 byte" or "N bytes".
std::string count_text(const Json* j) {
    return j != nullptr && j->is(Json::Kind::integer) && j->as_integer() >= 0
               ? byte_count(static_cast<std::size_t>(j->as_integer()))
               : "? bytes";
}

// A record type or tag, always in hex (0x00000081), as the product's headers name them.
std::string type_text(const Json* j) {
    return j != nullptr && j->is(Json::Kind::integer)
               ? hex_word(static_cast<std::uint32_t>(j->as_integer()))
               : "?";
}

void entry_text(const Json& e, int depth, std::string& out) {
    std::string head = "entry " + integer(e.find("id")) + " at byte " + integer(e.find("offset")) +
                       ", " + count_text(e.find("length"));
    if (const Json* d = e.find("dword")) {
        line(out, depth, head + ": " + std::to_string(d->as_integer()));
    } else if (const Json* t = e.find("text")) {
        line(out, depth, head + ": text " + t->dump());
    } else if (const Json* h = e.find("hex")) {
        line(out, depth, head + ": " + h->as_string());
    } else if (e.find("marshalled") != nullptr) {
        line(out, depth, head + ": the record's fields (below)");
    } else if (const Json* r = e.find("record")) {
        line(out, depth, head + ": a record");
        record_text(*r, depth + 1, out);
    } else {
        line(out, depth, head);
    }
}

void record_text(const Json& r, int depth, std::string& out) {
    const Json* type = r.find("type");
    std::string head = "record type " + type_text(type);
    if (const Json* k = r.find("kind")) {
        head += " (" + k->as_string() + ")";
    }
    head += ", param " + integer(r.find("param")) + ", size " + integer(r.find("size")) +
            ", count " + integer(r.find("count"));
    line(out, depth, head);
    if (const Json* entries = r.find("entries")) {
        for (const Json& e : entries->items()) {
            entry_text(e, depth + 1, out);
        }
    }
    if (const Json* f = r.find("fields")) {
        std::string fh = "fields at byte " + integer(f->find("offset")) + ": tag " +
                         type_text(f->find("tag")) + ", version " + integer(f->find("version"));
        const Json* read = f->find("read");
        const bool none_read = read != nullptr && !read->as_bool();
        if (const Json* c = f->find("class")) {
            fh += none_read ? ", not read" : ", read as " + c->as_string();
        }
        if (const Json* h = f->find("holds"); h != nullptr && !none_read) {
            fh += h->as_bool() ? ", they hold" : ", they do not hold";
        }
        line(out, depth + 1, fh);
        // A field the bytes did not reach is named, not shown with the default it kept.
        std::set<std::string> unread;
        if (const Json* u = f->find("unread")) {
            for (const Json& p : u->items()) {
                unread.insert(p.as_string());
            }
        }
        if (const Json* values = f->find("values"); values != nullptr && !none_read) {
            for (const std::string& l : flatten_fields(*values)) {
                const std::string path = l.substr(0, l.find(" = "));
                line(out, depth + 2, unread.count(path) != 0 ? path + ": not read" : l);
            }
        }
    }
}

}  // namespace

std::string inspection_text(const Json& d) {
    std::string out;
    const Json* form = d.find("form");
    line(out, 0,
         (form != nullptr ? form->as_string() : std::string("input")) + ", " +
             count_text(d.find("length")));
    if (const Json* h = d.find("header")) {
        std::string text = "header: type " + type_text(h->find("type")) + ", param " +
                           integer(h->find("param")) + ", size " + integer(h->find("size")) +
                           ", count " + integer(h->find("count"));
        if (const Json* c = h->find("checksum")) {
            text += ", checksum " + c->as_string();
            if (const Json* holds = h->find("checksum_holds")) {
                text += holds->as_bool() ? " (holds)" : " (does not hold)";
            }
        }
        line(out, 0, text);
    }
    if (const Json* r = d.find("record")) {
        record_text(*r, 0, out);
    }
    const Json* problems = d.find("problems");
    if (problems == nullptr || problems->items().empty()) {
        line(out, 0, "everything holds");
    } else {
        for (const Json& p : problems->items()) {
            line(out, 0, "problem " + p.as_string());
        }
    }
    return out;
}

}  // namespace tsl::tools
