// Tests of the scan-object lists: elements as nested records, loading that replaces them at every
// cut, a failed element stopping the read, and the lists' copy rules.
#include "tessaline/records/scan_objects.h"

#include <gtest/gtest.h>

#include "records/scan_object_spans.h"
#include "support/cuts.h"
#include "support/encoder.h"

namespace {

using Private::CCODSScanObject_v1;
using Private::CCODSScanObjects_v1;
using Private::CCSelectObjectDlg_Object_v1;
using Private::CCSelectObjectDlg_Objects_v1;
using tsl::test::Bytes;
using tsl::test::Encoder;

TEST(ScanObjectsTest, ListsMarshalEachElementAsANestedRecord) {
    CCODSScanObjects_v1 empty;
    // Twelve bytes: record type, version and an element count of zero, each a little-endian word.
    EXPECT_EQ(tsl::test::marshal(empty), Bytes({134, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));

    CCODSScanObjects_v1 removable;
    removable.Objects.emplace_back(6, u"");
    // The count is followed directly by the element's own envelope, type and empty path: 12 bytes
    // for the list and 16 for the element.
    EXPECT_EQ(tsl::test::marshal(removable), Bytes({134, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 133, 0,
                                                    0,   0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0,   0}));

    CCSelectObjectDlg_Object_v1 object(1, 2, u"A");
    // The constructor takes the parameter before the path, but the path is marshalled first. Its
    // length word counts UTF-16 units, so "A" is a 1 followed by two bytes.
    EXPECT_EQ(tsl::test::marshal(object),
              Bytes({135, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0x41, 0, 2, 0, 0, 0}));

    CCSelectObjectDlg_Objects_v1 chosen;
    chosen.Objects.emplace_back(3, 0xFFFFFFFF, u"C:\\");
    chosen.Objects.emplace_back(4, 5, u"");
    EXPECT_EQ(tsl::test::marshal(chosen), Encoder()
                                              .envelope(136, 1)
                                              .word(2)
                                              .envelope(135, 1)
                                              .word(3)
                                              .wide(u"C:\\")
                                              .word(0xFFFFFFFF)
                                              .envelope(135, 1)
                                              .word(4)
                                              .wide(u"")
                                              .word(5)
                                              .done());
}

TEST(ScanObjectsTest, LoadingReplacesTheElementsInOrderAtEveryCut) {
    using L = CCODSScanObjects_v1;
    L full;
    full.Objects.emplace_back(1, u"C:\\one");
    full.Objects.emplace_back(2, u"");
    full.Objects.emplace_back(0xFFFFFFFF, u"\u00E9\u00E9\u00E9");
    // Two old elements against three new ones: a load that appended instead of replacing would
    // leave five.
    L before;
    before.Objects.emplace_back(9, u"old");
    before.Objects.emplace_back(9, u"older");
    // The generic lambda picks the scan_object_spans overload by element type, so the list's spans
    // are built from those of its elements.
    tsl::test::expect_cuts_load<L>(
        full, before,
        {tsl::test::envelope<L>(), tsl::test::record_list(
                                       full, [](L & l) -> auto& { return l.Objects; },
                                       [](auto& e) { return tsl::test::scan_object_spans(e); })});

    using D = CCSelectObjectDlg_Objects_v1;
    D dialog;
    dialog.Objects.emplace_back(1, 2, u"path");
    dialog.Objects.emplace_back(3, 4, u"");
    tsl::test::expect_cuts_load<D>(
        dialog, D(),
        {tsl::test::envelope<D>(), tsl::test::record_list(
                                       dialog, [](D & d) -> auto& { return d.Objects; },
                                       [](auto& e) { return tsl::test::scan_object_spans(e); })});

    L loaded;
    tsl::test::unmarshal(loaded, tsl::test::marshal(full));
    ASSERT_EQ(loaded.Objects.size(), 3u);
    EXPECT_EQ(loaded.Objects.front().ObjectPath, u"C:\\one");
    EXPECT_EQ(loaded.Objects.back().ObjectType, 0xFFFFFFFFu);
    EXPECT_EQ(loaded.Objects.front().m_dwStoredVersion, 0u);  // elements are kept as copies
}

TEST(ScanObjectsTest, AFailedElementStopsTheReadAndTheRestStayDefault) {
    struct Case {
        const char* name;
        Bytes input;
        DWORD error;
        std::size_t elements;
    };
    // An intact element of 18 bytes: an 8-byte envelope, the type, the length word and one UTF-16
    // unit.
    const Bytes first = Encoder().envelope(133, 1).word(7).wide(u"x");
    // The second element fails in the first two cases. The list still grows to its count of three,
    // but the last element stays default although its bytes are well formed, because nothing is
    // read after an error.
    const Case cases[] = {
        {"wrong element tag",
         Encoder().envelope(134, 1).word(3).raw(first).envelope(135, 1).word(8).wide(u"y").raw(
             first),
         5, 3},
        {"newer element version",
         Encoder().envelope(134, 1).word(3).raw(first).envelope(133, 2).word(8).wide(u"y").raw(
             first),
         6, 3},
        // Once the error is set no bytes are read; the count is still bounded by them: 100 bytes
        // hold at most twelve envelopes.
        {"huge count after the error",
         Encoder().envelope(134, 1).word(0x7FFFFFFF).envelope(999, 1).raw(Bytes(92, 0)), 5, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCODSScanObjects_v1 list;
        EXPECT_EQ(tsl::test::unmarshal(list, c.input), c.error);
        ASSERT_EQ(list.Objects.size(), c.elements);
        auto element = list.Objects.begin();
        // With three elements the first was read before the failure. In the remaining case the
        // very first envelope is wrong, so the loop below expects defaults from the start.
        if (c.elements == 3) {
            EXPECT_EQ(element->ObjectType, 7u);
            EXPECT_EQ(element->ObjectPath, u"x");
            ++element;
        }
        for (; element != list.Objects.end(); ++element) {
            EXPECT_EQ(element->ObjectType, 0u);
            EXPECT_EQ(element->ObjectPath, u"");
        }
    }
}

TEST(ScanObjectsTest, CopiesStartFreshAssignmentsFollowTheirOwnRules) {
    CCODSScanObjects_v1 source;
    source.m_strName = "source";
    source.m_dwStoredVersion = 1;
    source.Objects.emplace_back(1, u"a");
    source.Objects.front().m_strName = "element";
    source.Objects.emplace_back(2, u"b");

    // Copy construction carries over the marshalled fields but not the name or the stored version,
    // neither for the list nor for its elements.
    CCODSScanObjects_v1 copy(source);
    EXPECT_EQ(copy.m_strName, "");
    EXPECT_EQ(copy.m_dwStoredVersion, 0u);
    EXPECT_EQ(copy.m_dwRecordType, 134u);
    EXPECT_EQ(copy.Objects.front().m_strName, "");
    EXPECT_EQ(tsl::test::marshal(copy), tsl::test::marshal(source));

    // The source has two elements, so the target starts out empty, shorter, equal and longer. With
    // one old element the first is assigned in place and the second appended; with five, three
    // have to go.
    for (std::size_t n : {0u, 1u, 2u, 5u}) {
        SCOPED_TRACE(n);
        CCODSScanObjects_v1 target;
        for (std::size_t i = 0; i < n; ++i) {
            target.Objects.emplace_back(9, u"old");
            target.Objects.back().m_strName = "kept";
        }
        target = source;
        // Unlike the copy constructor, list assignment takes the name and the stored version
        // along.
        EXPECT_EQ(target.m_strName, "source");
        EXPECT_EQ(target.m_dwStoredVersion, 1u);
        EXPECT_EQ(tsl::test::marshal(target), tsl::test::marshal(source));
        // Elements assigned in place keep their own names; appended ones are fresh copies.
        EXPECT_EQ(target.Objects.front().m_strName, n > 0 ? "kept" : "");
    }

    CCSelectObjectDlg_Object_v1 element(1, 2, u"p");
    element.m_strName = "mine";
    element.m_dwStoredVersion = 1;
    CCSelectObjectDlg_Object_v1 other(3, 4, u"q");
    other.m_strName = "other";
    // Element assignment replaces type, path and parameter and leaves the target's own name and
    // stored version alone. This is why elements assigned in place above are still called "kept".
    element = other;
    EXPECT_EQ(element.m_strName, "mine");
    EXPECT_EQ(element.m_dwStoredVersion, 1u);
    EXPECT_EQ(element.ObjectType, 3u);
    EXPECT_EQ(element.ObjectParam, 4u);
    EXPECT_EQ(element.ObjectPath, u"q");
    CCSelectObjectDlg_Object_v1 copied(other);
    EXPECT_EQ(copied.m_strName, "");
    EXPECT_EQ(copied.ObjectParam, 4u);
}

}  // namespace
