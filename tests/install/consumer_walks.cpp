// Walking records entry by entry through the installed package, the way client code does it:
// with PolicyNextEntry / PolicyNextEntryWithId from an entry alone, whatever else the thread did.
#include <tessaline/tessaline.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "check.h"

TSL_CHECK_CASE(walk_of_a_collection_that_loads_each_item_sees_every_item) {
    CContainer c;
    for (int i = 0; i < 40; ++i) {
        // The type doubles as the item's index, which lets the walk below check the order as well
        // as the count.
        c.AddAndInit(("item" + std::to_string(i)).c_str(), static_cast<DWORD>(i));
    }
    POLICY* r = nullptr;
    TSL_EXPECT(c.Store(&r) != 0);
    int seen = 0;
    // Each item is a whole record held in the data of an entry 1002. Loading it reads another
    // record in the middle of the walk, so the next step may depend on nothing but e. The items
    // have entries 1002 of their own, which the walk must not enter: it has to see exactly 40.
    for (POLICY_ENTRY* e = PolicyFindEntry(r, 1002); e != nullptr;
         e = PolicyNextEntryWithId(e, 1002)) {
        CBase item;
        TSL_EXPECT(item.Load(reinterpret_cast<POLICY*>(e->data)) == 0);
        TSL_EXPECT(item.m_dwType == static_cast<DWORD>(seen));
        ++seen;
    }
    TSL_EXPECT(seen == 40);
    PolicyFree(r);
}

TSL_CHECK_CASE(walk_after_seventeen_other_records_were_opened) {
    CBase object("first", 1);
    POLICY* r = nullptr;
    TSL_EXPECT(object.Store(&r) != 0);
    // Taken before the other records are opened and used again only after them. Those stay
    // allocated until the step is done, so each has its own block.
    POLICY_ENTRY* first = PolicyFirstEntry(r);
    std::vector<POLICY*> others;
    for (int i = 0; i < 17; ++i) {
        POLICY* other = nullptr;
        CBase("other", 2).Store(&other);
        TSL_EXPECT(PolicyFindEntry(other, 1002) != nullptr);
        others.push_back(other);
    }
    POLICY_ENTRY* second = PolicyNextEntry(first);
    // The entry after the name is 1002, whose data is the four-byte type.
    TSL_EXPECT(second != nullptr && second->id == 1002 && second->length == 4);
    for (POLICY* other : others) {
        PolicyFree(other);
    }
    PolicyFree(r);
}

TSL_CHECK_CASE(walk_of_a_record_built_where_a_settings_record_was_freed) {
    Private::CUserSettingsRTP_v1 settings;
    settings.m_strName = "rtp";
    POLICY* stored = nullptr;
    const int size = settings.Store(&stored);
    TSL_EXPECT(size > 0);
    Private::CUserSettingsRTP_v1 loaded;
    TSL_EXPECT(loaded.Load(stored) == 0);
    PolicyFree(stored);
    // A record of the same block size, so that the heap is likely to hand the same block out.
    const DWORD room = static_cast<DWORD>(size) - 32;
    POLICY_BUILDER* b = PolicyCreate(7, 0, room);
    // With its id and length each entry takes at most an eighth of room, so all eight fit: a room
    // of 100 gives 100 / 8 - 8 = 4 data bytes, 12 per entry and 96 in all. The arithmetic is
    // unsigned, so a room below 64 would wrap round to a huge size.
    const std::vector<BYTE> data(room / 8 - 8, 0x5A);
    for (DWORD id = 1; id <= 8; ++id) {
        PolicyAddEntry(b, id, data.data(), static_cast<DWORD>(data.size()), 0);
    }
    POLICY* fresh = PolicyClose(b);
    TSL_EXPECT(fresh != nullptr);
    int seen = 0;
    // The terminator is an entry with id 0, so the loop stops there as well as on null; the ids 1
    // to 8 used above never collide with it.
    for (POLICY_ENTRY* e = PolicyFirstEntry(fresh); e != nullptr && e->id != 0;
         e = PolicyNextEntry(e)) {
        ++seen;
    }
    TSL_EXPECT(seen == 8);
    PolicyFree(fresh);
}
