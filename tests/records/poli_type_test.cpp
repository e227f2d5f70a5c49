// Tests of the PoliType marshalling stream: every encoding both ways, strings, data that ends
// short or claims too much, reads that copy nothing, and the envelope's checks.
#include "tessaline/records/poli_type.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/encoder.h"
#include "tessaline/records/versioned_record.h"

namespace {

using tsl::test::Bytes;
using tsl::test::Encoder;

// One field of every encoding, marshalled in this order.
struct Fields {
    BYTE b = 0;
    WORD h = 0;
    DWORD w = 0;
    LONG l = 0;
    std::string narrow;
    std::u16string wide;
    std::vector<BYTE> bytes;
    std::vector<std::u16string> wides;
    std::vector<std::string> narrows;
    std::vector<LONG> words;

    // Each call returns the same PoliType, so the order of the chain is the order of the bytes.
    // Moving a call changes the format for writing and reading at once.
    PoliType& MarshalImpl(PoliType& t) {
        return t.byte(b)
            .half_word(h)
            .word(w)
            .word(l)
            .narrow_string(narrow)
            .wide_string(wide)
            .byte_vector(bytes)
            .wide_string_vector(wides)
            .narrow_string_vector(narrows)
            .word_vector(words);
    }
    // Compares every field, so one added to the struct is checked without further code.
    bool operator==(const Fields&) const = default;
};

TEST(PoliTypeTest, EveryEncodingWritesItsBytesAndReadsThemBack) {
    Fields in;
    in.b = 0xFE;
    in.h = 0x1234;
    in.w = 0xA1B2C3D4;
    in.l = -2;
    in.narrow = "abc";
    in.wide = u"abc\u00E9\U0001F600";  // a unit above 0xFF and a surrogate pair
    in.bytes = {0, 1, 0xFF};
    in.wides = {u"x", u"", u"yz"};
    in.narrows = {"", "p"};
    in.words = {1, -1};

    // Signed values appear as their two's complement words: -2 as 0xFFFFFFFE and -1 as 0xFFFFFFFF.
    // Containers are a count word followed by the elements, and the narrow strings and words are
    // spelled out here in that form.
    const Bytes expected = Encoder()
                               .byte(0xFE)
                               .half(0x1234)
                               .word(0xA1B2C3D4)
                               .word(0xFFFFFFFE)
                               .narrow("abc")
                               .wide(in.wide)
                               .word(3)
                               .bytes({0, 1, 0xFF})
                               .wide_list(in.wides)
                               .word(2)
                               .narrow("")
                               .narrow("p")
                               .word(2)
                               .word(1)
                               .word(0xFFFFFFFF);
    EXPECT_EQ(tsl::test::marshal(in), expected);

    Fields out;  // loading replaces longer and shorter containers alike
    out.wides = {u"old", u"old", u"old", u"old"};
    out.narrows = {"old"};
    EXPECT_EQ(tsl::test::unmarshal(out, expected), 0u);
    EXPECT_EQ(out, in);
}

// The length counts units, not bytes: u"abc" has length 3 but takes six bytes after it. Words and
// units are stored low byte first, and no closing zero is written.
TEST(PoliTypeTest, StringsAreALengthWordThenTheirUnits) {
    struct Case {
        std::string narrow;
        std::u16string wide;
        Bytes narrow_bytes;
        Bytes wide_bytes;
    };
    const Case cases[] = {
        {"abc", u"abc", {3, 0, 0, 0, 'a', 'b', 'c'}, {3, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0}},
        {"", u"", {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        std::string narrow = c.narrow;
        std::u16string wide = c.wide;
        PoliMemoryStream narrow_stream;
        PoliType(narrow_stream, false).narrow_string(narrow);
        EXPECT_EQ(Bytes(narrow_stream.Data(), narrow_stream.Data() + narrow_stream.Size()),
                  c.narrow_bytes);
        PoliMemoryStream wide_stream;
        PoliType(wide_stream, false).wide_string(wide);
        EXPECT_EQ(Bytes(wide_stream.Data(), wide_stream.Data() + wide_stream.Size()), c.wide_bytes);
    }
}

// A string, two containers and a word after them show where reading stopped.
struct Probe {
    // The starting values show what a read that fails does to each kind of field: strings and
    // containers are emptied even when there is no data at all, while a plain word keeps its old
    // value.
    std::u16string text = u"old";
    std::vector<std::u16string> list = {u"old"};
    std::vector<BYTE> bytes = {9};
    DWORD after = 0xAAAAAAAA;

    PoliType& MarshalImpl(PoliType& t) {
        return t.wide_string(text).wide_string_vector(list).byte_vector(bytes).word(after);
    }
};

TEST(PoliTypeTest, ShortOrOverlongDataStopsAtTheEnd) {
    struct Case {
        const char* name;
        Bytes input;
        std::u16string text;
        std::vector<std::u16string> list;
        std::vector<BYTE> bytes;
        DWORD after;
    };
    const Bytes good = Encoder().wide(u"hi").wide_list({u"a", u"bc"}).word(2).bytes({7, 8}).word(5);
    // Once a read finds too little data, everything after it counts as missing too. In the
    // overlong string, 10 units need 20 bytes and 12 remain, so the final 5 never reaches `after`.
    // A length of 0x80000001 units is 0x100000002 bytes, which would wrap to 2 in 32 bits and seem
    // to fit, so the size must not be worked out in a DWORD. Containers differ from strings: they
    // keep the elements read before the end.
    const Case cases[] = {
        {"complete", good, u"hi", {u"a", u"bc"}, {7, 8}, 5},
        {"nothing", {}, u"", {}, {}, 0xAAAAAAAA},
        {"length word cut", {2, 0}, u"", {}, {}, 0xAAAAAAAA},
        // The string's units are cut: it ends empty and nothing after it is read.
        {"string cut", Encoder().word(2).half('h'), u"", {}, {}, 0xAAAAAAAA},
        {"overlong string hides what follows",
         Encoder().word(10).word(0).word(0).word(5),
         u"",
         {},
         {},
         0xAAAAAAAA},
        {"length beyond 2^32 bytes",
         Encoder().word(0x80000001).word(0).word(0).word(5),
         u"",
         {},
         {},
         0xAAAAAAAA},
        // Counts beyond the data: the container holds what was wholly there.
        {"list count too large",
         Encoder().wide(u"hi").word(1000).wide(u"a").wide(u"bc"),
         u"hi",
         {u"a", u"bc"},
         {},
         0xAAAAAAAA},
        {"list element cut",
         Encoder().wide(u"hi").word(2).wide(u"a").word(3).half('x'),
         u"hi",
         {u"a"},
         {},
         0xAAAAAAAA},
        {"huge count, no data", Encoder().wide(u"").word(0x7FFFFFFF), u"", {}, {}, 0xAAAAAAAA},
        {"byte count too large",
         Encoder().wide(u"").word(0).word(10).bytes({1, 2, 3}),
         u"",
         {},
         {1, 2, 3},
         0xAAAAAAAA},
        // A count below 1 is an empty container and takes only its own word.
        {"negative counts",
         Encoder().wide(u"").word(0xFFFFFFFF).word(0x80000000).word(5),
         u"",
         {},
         {},
         5},
        {"word cut", Encoder().wide(u"").word(0).word(0).bytes({1, 2}), u"", {}, {}, 0xAAAAAAAA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Probe p;
        // The result is 0 for cut data as well: running out of bytes is not reported as an error,
        // and only the fields show it.
        EXPECT_EQ(tsl::test::unmarshal(p, c.input), 0u);
        EXPECT_EQ(p.text, c.text);
        EXPECT_EQ(p.list, c.list);
        EXPECT_EQ(p.bytes, c.bytes);
        EXPECT_EQ(p.after, c.after);
    }
}

// A read gives all the bytes asked for or none: 4 wanted from 3 leaves `out` untouched, and the 3
// are given up as well.
TEST(PoliTypeTest, ReadsThatFindTooFewBytesCopyNothing) {
    const BYTE data[3] = {1, 2, 3};
    PoliMemoryStream reader(data, 3);
    BYTE out[4] = {9, 9, 9, 9};
    EXPECT_EQ(reader.Read(out, 4), 0u);
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(reader.Size(), 0u);  // the data has ended
    // A stream made over existing data is for reading and takes no writes.
    EXPECT_EQ(reader.Write(data, 1), 0u);

    PoliMemoryStream writer;
    EXPECT_EQ(writer.Read(out, 1), 0u);
    EXPECT_EQ(writer.Write(data, 0), 0u);
    EXPECT_EQ(writer.Write(data, 3), 3u);
    EXPECT_EQ(writer.Size(), 3u);
}

// A record of its own tag 200 and version 2, with one word.
class ProbeRecord : public CTaggedRecord<tsl::records::RecordTag{200, 2}> {
public:
    PoliType& MarshalImpl(PoliType& t) override {
        // The base must come first, since it handles the tag and version that precede the value.
        // If it sets an error, the word after it is not loaded and `value` stays 7.
        return CTaggedRecord::MarshalImpl(t).word(value);
    }
    DWORD value = 7;
};

// Error 5 is a wrong tag and 6 a version newer than the record's own; an older version is
// accepted. The version is checked even after a wrong tag, so tag 201 with version 3 ends as 6,
// the later error replacing the first. Missing words raise no error.
TEST(PoliTypeTest, EnvelopeChecksTagThenVersion) {
    struct Case {
        const char* name;
        Bytes input;
        DWORD preset_error;
        DWORD error;
        DWORD stored_version;
        DWORD value;
    };
    const Case cases[] = {
        {"own tag and version", Encoder().envelope(200, 2).word(5), 0, 0, 2, 5},
        {"older version", Encoder().envelope(200, 1).word(5), 0, 0, 1, 5},
        {"newer version", Encoder().envelope(200, 3).word(5), 0, 6, 3, 7},
        {"wrong tag consumes the version", Encoder().envelope(201, 1).word(5), 0, 5, 1, 7},
        {"wrong tag and newer version", Encoder().envelope(201, 3).word(5), 0, 6, 3, 7},
        {"no words", {}, 0, 0, 2, 7},
        {"only the tag", Encoder().word(200), 0, 0, 2, 7},
        {"error already set", Encoder().envelope(200, 1).word(5), 5, 5, 2, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeRecord r;
        PoliMemoryStream stream(c.input.data(), static_cast<DWORD>(c.input.size()));
        PoliType reader(stream, true);
        // Set before the record is read: with an error already present nothing is taken from the
        // stream, so the stored version stays 2 although the data says 1.
        reader.set_error(c.preset_error);
        r.MarshalImpl(reader);
        EXPECT_EQ(reader.error(), c.error);
        EXPECT_EQ(r.m_dwStoredVersion, c.stored_version);
        EXPECT_EQ(r.value, c.value);
    }
    ProbeRecord r;
    // A record that was never loaded writes its own tag and version ahead of its value.
    EXPECT_EQ(tsl::test::marshal(r), Encoder().envelope(200, 2).word(7).done());
    EXPECT_EQ(r.m_dwRecordType, 200u);
    EXPECT_EQ(r.GetVersion(), 2u);
}

}  // namespace
