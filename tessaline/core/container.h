// CContainer: an ordered, owning collection of CBase objects that is itself a CBase.
//
// Its record: header type m_dwRecordType (0x1008), param 0;
//   entry 1001  the collection's own CBase record (name and type), built by CBase::Store itself
//   entry 1002  one per item, in index order: the item's record from its virtual Store
//   terminator
// Size: 16 + (8 + own record) + the sum over the items of (8 + item record) + 12.
//
// Items are held by pointer, owned and destroyed by the collection, and get the collection as their
// owner when they enter. The same pointer may be held at several indexes: it is destroyed once,
// when the last entry that holds it is removed with destruction, or by RemoveAll. Loading empties
// the collection first and asks the virtual NewItem for each item, so a derived collection chooses
// the class of what it loads.
//
// Copies are deep: copy construction and assignment store each item of the source and load it into
// a new item made by NewItem (in a copy constructor that is CContainer's own: plain CBase items);
// each collection owns its own items. One thread at a time.
#pragma once

#include <vector>

#include "tessaline/core/base.h"
#include "tessaline/export.h"

// An ordered collection that owns its items (see the file comment of container.h).
class TSL_EXPORT CContainer : public CBase {
public:
    // An empty collection of record type kContainerRecordType.
    CContainer();
    // Deep copies (see the file comment of container.h); an assignment that runs out of memory
    // leaves the target as it was.
    CContainer(const CContainer& other);
    CContainer& operator=(const CContainer& other);
    // Destroys the items.
    ~CContainer() override;

    int Store(POLICY** out) override;
    // Empties the collection, takes its own CBase part from entry 1001 and makes one item per
    // entry 1002 through NewItem and the item's Load. 1 for a null record or a failed item.
    int Load(POLICY* record) override;

    // The number of items.
    virtual int GetSize();
    // Appends the item and takes ownership: its index, or -1 (for a null item or when memory ran
    // out; the caller then keeps the item).
    virtual int Add(CBase* item);
    // Appends a new plain CBase with that name and type: the item, or none.
    virtual CBase* AddAndInit(const char* name, DWORD type);
    // Inserts the item before the index (0 to GetSize()) and takes ownership; nothing happens
    // for a null item or an index out of range.
    virtual void InsertAt(int index, CBase* item);
    // Removes the first item of that name and destroys it unless another index holds it too: 1,
    // or 0 when there is none.
    virtual int RemoveByName(const char* name);
    // Removes the item at the index: 0, or 1 for an index out of range. When `destroy` is nonzero
    // the item is destroyed unless another index still holds it; otherwise the caller owns it
    // again (while no other index holds it). O(size), as the removal itself is.
    virtual int RemoveAt(int index, int destroy);
    // Destroys every distinct item once, in index order: one pass when the items lie in address
    // order, else a sorted copy of the pointers (O(size log size)).
    virtual void RemoveAll();
    // The item at the index, or none.
    virtual CBase* GetItem(int index);
    // The first item whose name equals `name` (compared byte by byte, whole characters), or none.
    virtual CBase* GetItemByName(const char* name);
    // The first item whose m_dwType equals `type`, or none.
    virtual CBase* GetItemByType(DWORD type);
    // The index of the item, or -1.
    virtual int GetItemByPtr(CBase* item);
    // The index of the first item of that name, or -1 (also for a null name).
    virtual int GetItemIndexByName(const char* name);
    // 1 when an item has that name, ASCII letters compared without regard to case; else 0.
    virtual int IsDupObjectNameInList(const char* name);
    // Makes the object an item's stored record is loaded into; a derived collection picks the
    // class from the record (its type word). A plain CBase here; none when memory ran out.
    virtual CBase* NewItem(void* stored_item);

    // The item pointer at the index, unchecked: the index must be valid.
    CBase*& operator[](int index) { return m_items[static_cast<std::size_t>(index)]; }

private:
    // Deep copies of the source's items, made through their records; false when one failed.
    bool copy_items_from(const CContainer& source, std::vector<CBase*>& copies);

    std::vector<CBase*> m_items;
};

constexpr DWORD kContainerRecordType = 0x1008;  // the record type of a collection
constexpr DWORD kContainerOwnEntry = 1001;      // the entry of its own CBase record
constexpr DWORD kContainerItemEntry = 1002;     // the entry of each item's record
