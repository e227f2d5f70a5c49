// tsl-record-layouts: writes docs/record-fields.md, the field order of every record kind the tools'
// catalog knows (record_catalog.h) and of the records nested in them, from the field descriptions
// the tools use (record_fields.h).
//
// The document is only as true as those descriptions, so before it writes anything the program
// proves each one against the library: it fills a record through its description with a distinct
// value per field (two elements per list), encodes the record from the description alone, and
// compares those bytes with what the record's own MarshalImpl writes. Any difference (a field
// missing, out of order, of another encoding) fails the run.
//
// Usage: tsl-record-layouts [--check FILE]
//   without --check the document goes to standard output; with it, the program exits 1 when FILE
//   differs from the document it would write.
#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "tessaline/records/versioned_record.h"
#include "tools/common/record_catalog.h"
#include "tools/common/record_fields.h"

namespace {

using tsl::tools::FieldInfo;
using tsl::tools::FieldVisitor;
using tsl::tools::RecordList;

// The bytes a record's own MarshalImpl writes: its envelope, then its fields.
std::vector<BYTE> marshalled(CBase& record) {
    auto* versioned = dynamic_cast<CVersionedRecord*>(&record);
    if (versioned == nullptr) {
        return {};
    }
    PoliMemoryStream stream;
    PoliType writer(stream, false);
    versioned->MarshalImpl(writer);
    return std::vector<BYTE>(stream.Data(), stream.Data() + stream.Size());
}

DWORD load32(const std::vector<BYTE>& bytes, std::size_t at) {
    DWORD value = 0;
    for (std::size_t i = 0; i < 4 && at + i < bytes.size(); ++i) {
        value |= static_cast<DWORD>(bytes[at + i]) << (8 * i);
    }
    return value;
}

std::string class_name(const CBase& record) {
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(record).name(), nullptr, nullptr, &status);
    std::string text = status == 0 && name != nullptr ? name : typeid(record).name();
    std::free(name);
    return text;
}

// Gives every field a value of its own, so that two fields swapped or left out show in the bytes.
class Filler final : public FieldVisitor {
public:
    void flag(const FieldInfo&, BYTE& value) override { value = next_byte(); }
    void word(const FieldInfo&, DWORD& value) override { value = 0x01020300u + next_byte(); }
    void signed_word(const FieldInfo&, LONG& value) override { value = -0x010203 - next_byte(); }
    void text(const FieldInfo&, std::string& value) override {
        value = "n" + std::to_string(next_byte());
    }
    void wide(const FieldInfo&, std::u16string& value) override {
        value = u"w";
        value += static_cast<char16_t>(u'a' + next_byte() % 26);
    }
    void wide_list(const FieldInfo& field, std::vector<std::u16string>& value) override {
        value.resize(2);
        wide(field, value[0]);
        wide(field, value[1]);
    }
    void text_list(const FieldInfo& field, std::vector<std::string>& value) override {
        value.resize(2);
        text(field, value[0]);
        text(field, value[1]);
    }
    void signed_words(const FieldInfo& field, std::vector<LONG>& value) override {
        value.resize(2);
        signed_word(field, value[0]);
        signed_word(field, value[1]);
    }
    void bytes(const FieldInfo&, std::vector<BYTE>& value) override {
        value = {next_byte(), next_byte(), next_byte()};
    }
    void flags(const FieldInfo&, BYTE* values, std::size_t count) override {
        for (std::size_t i = 0; i < count; ++i) {
            values[i] = next_byte();
        }
    }
    void system_time(const FieldInfo&, SYSTEMTIME& t) override {
        for (WORD* field : {&t.wYear, &t.wMonth, &t.wDayOfWeek, &t.wDay, &t.wHour, &t.wMinute,
                            &t.wSecond, &t.wMilliseconds}) {
            *field = static_cast<WORD>(0x0100 + next_byte());
        }
    }
    void record(const FieldInfo&, CBase& member) override {
        tsl::tools::describe_fields(member, *this);
    }
    void records(const FieldInfo&, RecordList& list) override {
        list.resize(2);
        for (std::size_t i = 0; i < list.size(); ++i) {
            tsl::tools::describe_fields(list.at(i), *this);
        }
    }

private:
    BYTE next_byte() { return static_cast<BYTE>(++counter_ % 0x7F + 1); }
    unsigned counter_ = 0;
};

// Encodes a record from its description alone (the encodings of poli_type.h), and notes each
// field's encoding for the document.
class Encoder final : public FieldVisitor {
public:
    struct Field {
        std::string name;
        std::string encoding;
        DWORD size;  // 0 when the length varies
        const CBase* nested = nullptr;
    };

    std::vector<BYTE> out;
    std::vector<Field> fields;
    std::vector<const CBase*> nested;  // records met inside, to be described too

    void flag(const FieldInfo& field, BYTE& value) override {
        out.push_back(value);
        note(field.name, "byte", 1);
    }
    void word(const FieldInfo& field, DWORD& value) override {
        put32(value);
        note(field.name, "word", 4);
    }
    void signed_word(const FieldInfo& field, LONG& value) override {
        put32(static_cast<DWORD>(value));
        note(field.name, "word, signed", 4);
    }
    void text(const FieldInfo& field, std::string& value) override {
        put_text(value);
        note(field.name, "narrow string", 0);
    }
    void wide(const FieldInfo& field, std::u16string& value) override {
        put_wide(value);
        note(field.name, "wide string", 0);
    }
    void wide_list(const FieldInfo& field, std::vector<std::u16string>& value) override {
        put32(static_cast<DWORD>(value.size()));
        for (const std::u16string& s : value) {
            put_wide(s);
        }
        note(field.name, "wide-string vector", 0);
    }
    void text_list(const FieldInfo& field, std::vector<std::string>& value) override {
        put32(static_cast<DWORD>(value.size()));
        for (const std::string& s : value) {
            put_text(s);
        }
        note(field.name, "narrow-string vector", 0);
    }
    void signed_words(const FieldInfo& field, std::vector<LONG>& value) override {
        put32(static_cast<DWORD>(value.size()));
        for (const LONG v : value) {
            put32(static_cast<DWORD>(v));
        }
        note(field.name, "signed-word vector", 0);
    }
    void bytes(const FieldInfo& field, std::vector<BYTE>& value) override {
        put32(static_cast<DWORD>(value.size()));
        out.insert(out.end(), value.begin(), value.end());
        note(field.name, "byte vector", 0);
    }
    void flags(const FieldInfo& field, BYTE* values, std::size_t count) override {
        out.insert(out.end(), values, values + count);
        note(field.name, std::to_string(count) + " bytes", static_cast<DWORD>(count));
    }
    void system_time(const FieldInfo& field, SYSTEMTIME& t) override {
        for (const WORD value : {t.wYear, t.wMonth, t.wDay, t.wDayOfWeek, t.wHour, t.wMinute,
                                 t.wSecond, t.wMilliseconds}) {
            put16(value);
        }
        note(field.name,
             "8 half-words: year, month, day, day of week, hour, minute, second, milliseconds", 16);
    }
    void record(const FieldInfo& field, CBase& member) override {
        const std::vector<BYTE> bytes = encode(member);
        out.insert(out.end(), bytes.begin(), bytes.end());
        note(field.name, "nested record", 0);
        fields.back().nested = &member;
        nested.push_back(&member);
    }
    void records(const FieldInfo& field, RecordList& list) override {
        put32(static_cast<DWORD>(list.size()));
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::vector<BYTE> bytes = encode(list.at(i));
            out.insert(out.end(), bytes.begin(), bytes.end());
        }
        note(field.name, "record list", 0);
        if (list.size() > 0) {
            fields.back().nested = &list.at(0);
            nested.push_back(&list.at(0));
        }
    }

    // The envelope (tag, and the version the record's own bytes carry), then the fields.
    static std::vector<BYTE> encode(CBase& record) {
        Encoder inner;
        const std::vector<BYTE> own = marshalled(record);
        inner.put32(record.m_dwRecordType);
        inner.put32(load32(own, 4));
        tsl::tools::describe_fields(record, inner);
        return inner.out;
    }

private:
    void note(const char* name, std::string encoding, DWORD size) {
        fields.push_back({name, std::move(encoding), size});
    }
    void put16(WORD value) {
        out.push_back(static_cast<BYTE>(value));
        out.push_back(static_cast<BYTE>(value >> 8));
    }
    void put32(DWORD value) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<BYTE>(value >> (8 * i)));
        }
    }
    void put_text(const std::string& s) {
        put32(static_cast<DWORD>(s.size()));
        out.insert(out.end(), s.begin(), s.end());
    }
    void put_wide(const std::u16string& s) {
        put32(static_cast<DWORD>(s.size()));
        for (const char16_t unit : s) {
            put16(static_cast<WORD>(unit));
        }
    }
};

struct Described {
    std::string class_name;
    DWORD tag;
    DWORD version;
    std::vector<Encoder::Field> fields;
};

std::string anchor(DWORD tag) {
    return "tag-" + std::to_string(tag);
}

// Proves the record's description against its MarshalImpl and describes it and the records in
// it. False (with a message) when the two disagree.
bool describe(CBase& record, std::map<DWORD, Described>& out) {
    const std::string name = class_name(record);
    const std::vector<BYTE> own = marshalled(record);
    if (own.size() < 8) {
        std::fprintf(stderr, "tsl-record-layouts: %s does not marshal\n", name.c_str());
        return false;
    }
    if (Encoder::encode(record) != own) {
        std::fprintf(stderr,
                     "tsl-record-layouts: the field description of %s does not match the bytes "
                     "its MarshalImpl writes\n",
                     name.c_str());
        return false;
    }
    Encoder encoder;
    tsl::tools::describe_fields(record, encoder);
    out[record.m_dwRecordType] = {name, record.m_dwRecordType, load32(own, 4), encoder.fields};
    for (const CBase* member : encoder.nested) {
        if (out.count(member->m_dwRecordType) == 0 && !describe(const_cast<CBase&>(*member), out)) {
            return false;
        }
    }
    return true;
}

std::string document(const std::map<DWORD, Described>& records) {
    std::ostringstream doc;
    doc << "# Field order of the versioned records\n\n"
           "<!-- Generated by tools/docgen/record_layouts.cpp: do not edit. Regenerate with\n"
           "     cmake --build build --target record-fields-doc -->\n\n"
           "The marshalled byte string of each record kind (the data of entry 1002 of its stored\n"
           "record; see [formats.md](formats.md#versioned-marshalling)), field by field. Every\n"
           "string opens with the envelope: the record's tag (word), then its version (word).\n"
           "Offsets count from the start of the byte string and are given while they are fixed;\n"
           "after the first field of varying length they depend on the data. A nested record is\n"
           "its own envelope and fields with nothing in front; a record list is a word count,\n"
           "then that many nested records.\n\n"
           "The program that writes this page checks every table against the bytes the library's\n"
           "own marshalling writes, and a test fails when the page and the program differ.\n\n";
    doc << "| tag | class | version |\n|---:|---|---:|\n";
    for (const auto& [tag, r] : records) {
        doc << "| " << tag << " | [" << r.class_name << "](#" << anchor(tag) << ") | " << r.version
            << " |\n";
    }
    for (const auto& [tag, r] : records) {
        doc << "\n<a id=\"" << anchor(tag) << "\"></a>\n\n## " << r.class_name << " (tag " << tag
            << ", version " << r.version << ")\n\n";
        doc << "| offset | field | encoding |\n|---:|---|---|\n";
        doc << "| 0 | (envelope) tag = " << tag << " | word |\n";
        doc << "| 4 | (envelope) version = " << r.version << " | word |\n";
        bool fixed = true;
        DWORD offset = 8;
        for (const Encoder::Field& f : r.fields) {
            doc << "| " << (fixed ? std::to_string(offset) : std::string("")) << " | " << f.name
                << " | " << f.encoding;
            if (f.nested != nullptr) {
                doc << " of [" << class_name(*f.nested) << "](#" << anchor(f.nested->m_dwRecordType)
                    << ")";
            }
            doc << " |\n";
            fixed = fixed && f.size != 0;
            offset += f.size;
        }
    }
    return doc.str();
}

}  // namespace

int main(int argc, char** argv) {
    const char* check = nullptr;
    if (argc == 3 && std::strcmp(argv[1], "--check") == 0) {
        check = argv[2];
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: tsl-record-layouts [--check FILE]\n");
        return 2;
    }
    std::map<DWORD, Described> records;
    std::vector<std::unique_ptr<CBase>> kept;  // nested records point into these
    for (const tsl::tools::RecordKind& kind : tsl::tools::record_kinds()) {
        std::unique_ptr<CBase> record = kind.make();
        if (record == nullptr) {
            return 1;
        }
        Filler filler;
        tsl::tools::describe_fields(*record, filler);
        if (!describe(*record, records)) {
            return 1;
        }
        kept.push_back(std::move(record));
    }
    const std::string doc = document(records);
    if (check == nullptr) {
        std::fwrite(doc.data(), 1, doc.size(), stdout);
        return 0;
    }
    std::ifstream in(check, std::ios::binary);
    const std::string on_disk((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    if (on_disk != doc) {
        std::fprintf(stderr,
                     "tsl-record-layouts: %s is not what the record classes say; regenerate it "
                     "with: cmake --build build --target record-fields-doc\n",
                     check);
        return 1;
    }
    return 0;
}
