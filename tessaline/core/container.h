// CContainer: an ordered, owning collection of CBase objects that is itself a CBase.
//
// Its record: header type m_dwRecordType (0x1008), param 0;
//   entry 1001  the collection's own CBase record (name and type), built by CBase::Store itself
//   entry 1002  one per item, in index order: the item's record from its virtual Store
//   terminator
// Size: 16 + (8 + own record) + the sum over the items of (8 + item record) + 12.
//
// Items are held by pointer, owned and destroyed by the collection, and get the collection as their
// owner when they enter. Loading empties the collection first and asks the virtual NewItem for
// each item, so a derived collection chooses the class of what it loads.
//
// Copies are deep: copy construction and assignment store each item of the source and load it into
// a new item made by NewItem (in a copy constructor that is CContainer's own: plain CBase items);
// each collection owns its own items. One thread at a time.
#pragma once

#include <vector>

#include "tessaline/core/base.h"
#include "tessaline/export.h"

class TSL_EXPORT CContainer : public CBase {
public:
    CContainer();
    CContainer(const CContainer& other);
    CContainer& operator=(const CContainer& other);
    ~CContainer() override;

    int Store(POLICY** out) override;
    int Load(POLICY* record) override;

    virtual int GetSize();
    virtual int Add(CBase* item);
    virtual CBase* AddAndInit(const char* name, DWORD type);
    virtual void InsertAt(int index, CBase* item);
    virtual int RemoveByName(const char* name);
    virtual int RemoveAt(int index, int destroy);
    virtual void RemoveAll();
    virtual CBase* GetItem(int index);
    virtual CBase* GetItemByName(const char* name);
    virtual CBase* GetItemByType(DWORD type);
    virtual int GetItemByPtr(CBase* item);
    virtual int GetItemIndexByName(const char* name);
    virtual int IsDupObjectNameInList(const char* name);
    virtual CBase* NewItem(void* stored_item);

    // The item pointer at the index, unchecked: the index must be valid.
    CBase*& operator[](int index) { return m_items[static_cast<std::size_t>(index)]; }

private:
    // Deep copies of the source's items, made through their records; false when one failed.
    bool copy_items_from(const CContainer& source, std::vector<CBase*>& copies);

    std::vector<CBase*> m_items;
};

constexpr DWORD kContainerRecordType = 0x1008;
constexpr DWORD kContainerOwnEntry = 1001;
constexpr DWORD kContainerItemEntry = 1002;
