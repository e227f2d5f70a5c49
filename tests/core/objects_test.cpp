// CBase, CContainer and the value objects: their records byte for byte, loading back, and the
// refusal of records whose nested parts claim more than their entries hold.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/record_bytes.h"
#include "tessaline/core/base.h"
#include "tessaline/core/container.h"
#include "tessaline/core/value_objects.h"
#include "tessaline/platform/identity.h"

namespace {

using tsl::test::bytes_of;
using tsl::test::RecordBytes;

// Builds the expected record of the CBase part, which the larger objects nest as their first
// entry. It takes 49 bytes without a name and 52 with "abc".
std::vector<std::uint8_t> base_bytes(DWORD record_type, const std::string& name, DWORD type) {
    return RecordBytes(record_type).text(1001, name).dword(1002, type).finish();
}

// Returns the bytes an object stores. Store(nullptr) only reports the size, which must agree with
// the real store and with the record's length. The bytes are copied out before PolicyFree releases
// the record.
std::vector<std::uint8_t> stored(CBase& object) {
    POLICY* r = nullptr;
    const int size = object.Store(&r);
    EXPECT_EQ(size, object.Store(nullptr));
    if (r == nullptr) {
        return {};
    }
    auto out = bytes_of(r);
    EXPECT_EQ(static_cast<std::size_t>(size), out.size());
    PolicyFree(r);
    return out;
}

// Views the vector's bytes as a record without copying them, so the vector must outlive the
// pointer and not be resized meanwhile.
POLICY* as_record(std::vector<std::uint8_t>& bytes) {
    return reinterpret_cast<POLICY*>(bytes.data());
}

TEST(BaseObject, StoresNameAndTypeAndLoadsThemBack) {
    CBase unnamed;
    EXPECT_EQ(stored(unnamed), base_bytes(0x10000001, "", 0));
    EXPECT_STREQ(unnamed.GetName(), "");

    CBase abc("abc", 7);
    auto bytes = stored(abc);
    EXPECT_EQ(bytes.size(), 52u);
    CBase other;
    other.m_dwRecordType = 99;
    ASSERT_EQ(other.Load(as_record(bytes)), 0);
    EXPECT_STREQ(other.GetName(), "abc");
    EXPECT_EQ(other.m_dwType, 7u);
    EXPECT_EQ(other.m_dwRecordType, 99u);  // the record's type word is not taken

    // A record without a name entry leaves the name alone and still sets the type.
    auto only_type = RecordBytes(1).dword(1002, 5).finish();
    ASSERT_EQ(other.Load(as_record(only_type)), 0);
    EXPECT_STREQ(other.GetName(), "abc");
    EXPECT_EQ(other.m_dwType, 5u);
    EXPECT_EQ(other.Load(nullptr), 1);
}

TEST(BaseObject, NameStopsAtTheEntryEvenWithoutNul) {
    // The entry is 2 bytes long and has no closing NUL. The name must end by that length, or it
    // would run on into the rest of the record.
    auto bytes = RecordBytes(1).entry(1001, {'a', 'b'}).finish();
    CBase b;
    ASSERT_EQ(b.Load(as_record(bytes)), 0);
    EXPECT_STREQ(b.GetName(), "ab");
}

// A client's own class that keeps CBase's record under a type word of its own.
class ClientObject : public CBase {
public:
    ClientObject(const char* name, DWORD type) : CBase(name, type) { m_dwRecordType = 77; }
};

// Assign returns 1 for success and 0 for a null source, the reverse of Load. Name and type are
// taken over, but the target keeps its record type 0x10000001 although the source stores under 77.
TEST(BaseObject, AssignGoesThroughTheRecord) {
    ClientObject source("a.b\\c", 3);
    CBase target;
    EXPECT_EQ(target.Assign(nullptr), 0);
    EXPECT_EQ(target.Assign(&source), 1);
    EXPECT_STREQ(target.GetName(), "a.b\\c");
    EXPECT_EQ(target.m_dwType, 3u);
    EXPECT_EQ(target.m_dwRecordType, 0x10000001u);
    EXPECT_EQ(target.ParseFullName("x.y\\z"), 0);
    EXPECT_STREQ(target.GetFullName(), "x.y\\z");
}

TEST(Container, StoresItsOwnRecordThenEachItem) {
    CContainer empty;
    // A container nests its own name and type as a CBase record under id 1001, with the
    // container's type word. An empty one takes 16 for the header, 8 + 49 for that entry and 12
    // for the terminator, 85 bytes.
    const auto own = base_bytes(0x1008, "", 0);
    EXPECT_EQ(stored(empty), RecordBytes(0x1008).record(1001, own).finish());
    EXPECT_EQ(stored(empty).size(), 85u);

    CContainer c;
    c.ParseFullName("set");
    // Add takes ownership, so the new object is not deleted here.
    EXPECT_EQ(c.Add(new CBase("one", 1)), 0);
    CBase* two = c.AddAndInit("two", 2);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->GetOwner(), &c);
    auto bytes = stored(c);
    EXPECT_EQ(bytes, RecordBytes(0x1008)
                         .record(1001, base_bytes(0x1008, "set", 0))
                         .record(1002, base_bytes(0x10000001, "one", 1))
                         .record(1002, base_bytes(0x10000001, "two", 2))
                         .finish());

    CContainer loaded;
    // This item shows that Load replaces the list instead of adding to it: the size afterwards is
    // 2, not 3.
    loaded.Add(new CBase("old", 9));
    ASSERT_EQ(loaded.Load(as_record(bytes)), 0);
    ASSERT_EQ(loaded.GetSize(), 2);
    EXPECT_STREQ(loaded.GetName(), "set");
    EXPECT_STREQ(loaded.GetItem(1)->GetName(), "two");
    EXPECT_EQ(loaded.GetItem(1)->GetOwner(), &loaded);
    EXPECT_EQ(loaded.GetItemByType(2), loaded.GetItem(1));
}

// The steps depend on each other, as each works on the list the one before left. After the insert
// the order is first, Alpha, beta.
TEST(Container, LookupsRemovalAndCase) {
    CContainer c;
    c.AddAndInit("Alpha", 1);
    c.AddAndInit("beta", 1);
    c.InsertAt(0, new CBase("first", 3));
    EXPECT_EQ(c.GetItemIndexByName("Alpha"), 1);
    // Lookup by name minds the case but the duplicate check does not, so "alpha" is not found and
    // still counts as a duplicate of "Alpha".
    EXPECT_EQ(c.GetItemByName("alpha"), nullptr);
    EXPECT_EQ(c.IsDupObjectNameInList("alpha"), 1);
    EXPECT_EQ(c.GetItemByType(1), c.GetItem(1));  // the lower index of two
    EXPECT_EQ(c.GetItem(-1), nullptr);
    EXPECT_EQ(c.RemoveAt(c.GetSize(), 1), 1);
    CBase* kept = c.GetItem(0);
    // With 0 as the second argument the item leaves the list but is not deleted, and its owner
    // pointer stays set. The caller must delete it.
    EXPECT_EQ(c.RemoveAt(0, 0), 0);
    EXPECT_EQ(kept->GetOwner(), &c);
    delete kept;
    // RemoveByName returns 1 when it removed an item and 0 when none matched, whereas RemoveAt
    // returns 0 for success.
    EXPECT_EQ(c.RemoveByName("beta"), 1);
    EXPECT_EQ(c.RemoveByName("beta"), 0);
    EXPECT_EQ(c.GetItemByPtr(c.GetItem(0)), 0);
    EXPECT_EQ(c[0]->m_dwType, 1u);
}

TEST(Container, CopiesOwnTheirItems) {
    auto* original = new CContainer;
    original->AddAndInit("x", 1);
    CContainer copy(*original);
    CContainer assigned;
    assigned.AddAndInit("gone", 0);
    assigned = *original;
    delete original;  // the copies must not share its items (ASan would see a double free)
    ASSERT_EQ(copy.GetSize(), 1);
    ASSERT_EQ(assigned.GetSize(), 1);
    EXPECT_STREQ(copy.GetItem(0)->GetName(), "x");
    // The copied item must name the copy as its owner, since the original is already deleted.
    EXPECT_EQ(copy.GetItem(0)->GetOwner(), &copy);
    EXPECT_STREQ(assigned.GetItem(0)->GetName(), "x");
}

// An item that counts its destructions, so that one destroyed twice (or not at all) shows.
class CountedItem : public CBase {
public:
    CountedItem(const char* name, int* destroyed) : CBase(name, 1), m_destroyed(destroyed) {}
    CountedItem(const CountedItem&) = delete;
    CountedItem& operator=(const CountedItem&) = delete;
    ~CountedItem() override { ++*m_destroyed; }

private:
    int* m_destroyed;
};

TEST(Container, ItemHeldTwiceIsDestroyedOnce) {
    for (const bool remove_all : {false, true}) {
        SCOPED_TRACE(remove_all ? "RemoveAll" : "destructor");
        int twice = 0;
        int once = 0;
        {
            CContainer c;
            auto* shared = new CountedItem("twice", &twice);
            c.Add(shared);
            c.Add(new CountedItem("once", &once));
            c.Add(shared);
            c.InsertAt(0, shared);
            if (remove_all) {
                c.RemoveAll();
                EXPECT_EQ(c.GetSize(), 0);
                EXPECT_EQ(twice, 1);
                EXPECT_EQ(once, 1);
            }
        }
        EXPECT_EQ(twice, 1);
        EXPECT_EQ(once, 1);
    }
}

TEST(Container, RemovingOneEntryOfAnItemHeldTwiceKeepsItForTheOther) {
    struct Case {
        const char* how;
        void (*remove)(CContainer&, CBase*);
    };
    const Case cases[] = {
        {"RemoveAt",
         [](CContainer& c, CBase* item) { EXPECT_EQ(c.RemoveAt(c.GetItemByPtr(item), 1), 0); }},
        {"RemoveByName", [](CContainer& c, CBase*) { EXPECT_EQ(c.RemoveByName("twice"), 1); }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.how);
        int twice = 0;
        int once = 0;
        {
            CContainer c;
            auto* shared = new CountedItem("twice", &twice);
            c.Add(shared);
            c.Add(new CountedItem("once", &once));
            c.Add(shared);

            test.remove(c, shared);
            EXPECT_EQ(twice, 0);  // the entry at index 1 (formerly 2) still holds it
            ASSERT_EQ(c.GetSize(), 2);
            EXPECT_EQ(c.GetItemByPtr(shared), 1);
            EXPECT_STREQ(c.GetItemByName("twice")->GetName(), "twice");  // still alive (ASan)

            test.remove(c, shared);
            EXPECT_EQ(twice, 1);  // the last entry that held it
            ASSERT_EQ(c.GetSize(), 1);
            EXPECT_EQ(c.GetItemByName("twice"), nullptr);
            EXPECT_EQ(once, 0);
        }
        EXPECT_EQ(twice, 1);
        EXPECT_EQ(once, 1);
    }
}

// Each nested record is loaded in place during the walk, so Load must leave intact the bytes that
// lead to the next entry. The counter is also the expected index, which checks the order as well
// as the number.
TEST(Container, ClientWalkThatLoadsEachItemOnTheWaySeesEveryItem) {
    CContainer c;
    for (int i = 0; i < 40; ++i) {
        c.AddAndInit(("item" + std::to_string(i)).c_str(), static_cast<DWORD>(i));
    }
    POLICY* r = nullptr;
    ASSERT_NE(c.Store(&r), 0);
    int seen = 0;
    for (POLICY_ENTRY* e = PolicyFindEntry(r, 1002); e != nullptr;
         e = PolicyNextEntryWithId(e, 1002)) {
        CBase item;
        EXPECT_EQ(item.Load(reinterpret_cast<POLICY*>(PolicyEntryData(e))), 0);
        EXPECT_EQ(item.GetNameStdStr(), "item" + std::to_string(seen));
        ++seen;
    }
    EXPECT_EQ(seen, 40);
    PolicyFree(r);
}

TEST(Container, ItemClaimingMoreThanItsEntryIsRefused) {
    auto item = base_bytes(0x10000001, "one", 1);
    // Offset 8 holds the record's total size. The entry around it keeps its true length, so only
    // the inner claim is wrong.
    RecordBytes::put(item, 8, 500);  // the nested record claims 500 bytes inside a 52-byte entry
    auto bytes = RecordBytes(0x1008)
                     .record(1001, base_bytes(0x1008, "", 0))
                     .record(1002, base_bytes(0x10000001, "ok", 1))
                     .record(1002, item)
                     .finish();
    CContainer c;
    EXPECT_EQ(c.Load(as_record(bytes)), 1);
    EXPECT_EQ(c.GetSize(), 1);  // the items before the bad one stay
}

TEST(ValueObjects, RecordsAreLaidOutAsDocumented) {
    CAddress address("10.0.0.1", -1, 2);
    address.ParseFullName("abc");
    address.m_dwType = 7;
    const auto base = base_bytes(6, "abc", 7);
    EXPECT_EQ(stored(address), RecordBytes(6)
                                   .record(1001, base)
                                   .text(1002, "10.0.0.1")
                                   .dword(1003, 0xFFFFFFFF)
                                   .dword(1004, 2)
                                   .finish());
    // The 8 bytes are the id and length of the entry around the base record. The 69 are 16 for the
    // header, 8 + 9 for the address with its NUL, 12 for each number and 12 for the terminator.
    EXPECT_EQ(stored(address).size(), base.size() + 8 + 69);

    COSVersion os;
    os.Set(5, 1, 2600, 2);
    os.m_strServicePack = "SP";
    EXPECT_EQ(stored(os), RecordBytes(50)
                              .record(1001, base_bytes(50, "", 0))
                              .text(1002, "SP")
                              .dword(1003, 5)
                              .dword(1004, 1)
                              .dword(1005, 2600)
                              .dword(1006, 2)
                              .finish());

    SYSTEMTIME t{2026, 12, 2, 22, 15, 30, 5, 999};
    CTimeStore time(&t);
    time.ParseFullName("abc");
    time.m_dwType = 7;
    auto bytes = stored(time);
    // The sum is 16 for the header, 8 + 52 for the base record, 8 + 16 for the time and 12 for the
    // terminator. The time is eight 16-bit words, low byte first, so 999 milliseconds, 0x03E7,
    // become E7 03.
    EXPECT_EQ(bytes.size(), 112u);
    EXPECT_EQ(bytes,
              RecordBytes(51)
                  .record(1001, base_bytes(51, "abc", 7))
                  .entry(1002, {0xEA, 0x07, 12, 0, 2, 0, 22, 0, 15, 0, 30, 0, 5, 0, 0xE7, 0x03})
                  .finish());
    CTimeStore back;
    ASSERT_EQ(back.Load(as_record(bytes)), 0);
    SYSTEMTIME out{};
    back.Get(&out);
    EXPECT_EQ(std::memcmp(&out, &t, sizeof(t)), 0);
    EXPECT_STREQ(back.GetName(), "abc");
}

TEST(ValueObjects, LoadingKeepsMissingFieldsAndSkipsShortOnes) {
    CAddress a("keep", 4, 5);
    auto partial = RecordBytes(6).dword(1003, 9).entry(1004, {1, 2}).finish();
    ASSERT_EQ(a.Load(as_record(partial)), 0);
    EXPECT_STREQ(a.GetAddressStr(), "keep");
    EXPECT_EQ(a.m_nValue1, 9);
    EXPECT_EQ(a.m_nValue2, 5);  // a 2-byte entry is too short for the value

    CTimeStore t;
    t.Set();
    EXPECT_EQ(t.IsValid(), 1);
    // A missing entry leaves a CAddress field as it was, but it makes a CTimeStore invalid.
    auto none = RecordBytes(51).finish();
    ASSERT_EQ(t.Load(as_record(none)), 0);
    EXPECT_EQ(t.IsValid(), 0);
    EXPECT_EQ(t.Get(nullptr), 0);
}

// Assignment copies the address and leaves the target its own name, while the copy constructor
// takes the name too.
TEST(ValueObjects, CopyRules) {
    CAddress source("addr", 1, 2);
    source.ParseFullName("source");
    CAddress target;
    target.ParseFullName("target");
    target = source;
    EXPECT_STREQ(target.GetName(), "target");
    EXPECT_STREQ(target.GetAddressStr(), "addr");
    CAddress copy(source);
    EXPECT_STREQ(copy.GetName(), "source");
}

// An emulated system, with the fields and the text that COSVersion must derive from it.
struct OsCase {
    tsl::platform::WindowsIdentity identity;
    DWORD major, minor, build;
    const char* text;
};

TEST(ValueObjects, OSVersionFromTheEmulatedSystem) {
#ifdef _WIN32
    GTEST_SKIP() << "the identity is the system's own on Windows";
#else
    const auto saved = tsl::platform::windows_identity();
    // On platform 1 the major becomes 95, 98 or 100 and the minor packs the real version as major
    // * 256 + minor, so 4.10 gives 0x040A. On platform 2 the numbers pass unchanged. The extra
    // text follows a space, so " A" shows two spaces and an empty text leaves one before the
    // bracket.
    const OsCase cases[] = {
        {{1, 4, 10, 1998, " A"}, 98, 0x040A, 1998, "Microsoft Windows 98 (4.10.1998  A)"},
        {{1, 4, 90, 3000, ""}, 100, 0x045A, 3000, "Microsoft Windows Me (4.90.3000 )"},
        {{1, 4, 0, 950, ""}, 95, 0x0400, 950, "Microsoft Windows 95 (4.0.950 )"},
        {{2, 5, 1, 2600, "Service Pack 2"},
         5,
         1,
         2600,
         "Microsoft Windows XP Service Pack 2 (Build 2600)"},
        {{2, 4, 0, 1381, "Service Pack 6"},
         4,
         0,
         1381,
         "Microsoft Windows NT 4.0 Service Pack 6 (Build 1381)"},
        {{2, 5, 0, 2195, "SP4"}, 5, 0, 2195, "Microsoft Windows 2000 SP4 (Build 2195)"},
        {{2, 5, 2, 3790, "SP1"}, 5, 2, 3790, "Microsoft Windows NT SP1 (Build 3790)"},
    };
    for (const OsCase& c : cases) {
        tsl::platform::set_windows_identity(c.identity);
        COSVersion v;
        ASSERT_EQ(v.Init(), 1);
        EXPECT_EQ(v.m_dwMajor, c.major) << c.text;
        EXPECT_EQ(v.m_dwMinor, c.minor) << c.text;
        EXPECT_EQ(v.m_dwBuild, c.build) << c.text;
        EXPECT_EQ(v.GetStrInfo(), c.text);
        EXPECT_EQ(v.IsNT(), c.identity.platform_id == 2 ? 1 : 0);
    }
    // The identity is shared by the whole process, so later tests would otherwise see the last
    // emulated system.
    tsl::platform::set_windows_identity(saved);
#endif
}

TEST(ValueObjects, OSVersionDescriptionIsCut) {
    COSVersion longer;
    longer.Set(5, 1, 1, 2);
    // The service pack text alone passes the limit, and the description is cut to 255 characters
    // instead of failing.
    longer.m_strServicePack.assign(400, 'x');
    EXPECT_EQ(longer.GetStrInfo().size(), 255u);
    EXPECT_EQ(COSVersion().IsValid(), 0);
}

}  // namespace
