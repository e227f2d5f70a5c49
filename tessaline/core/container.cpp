#include "tessaline/core/container.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <new>
#include <utility>

#include "tessaline/platform/mbcs.h"

namespace {

// Clears every entry of `items` that repeats an earlier one, so that each distinct item is left
// once, at its first index. False when memory ran out.
bool clear_repeats(std::vector<CBase*>& items) {
    const std::less<CBase*> before;
    // The usual case costs one pass: items made one after another tend to lie in address order,
    // and then none repeats.
    if (std::adjacent_find(items.begin(), items.end(),
                           [&](CBase* a, CBase* b) { return !before(a, b); }) == items.end()) {
        return true;
    }
    try {
        std::vector<CBase*> sorted(items);
        std::sort(sorted.begin(), sorted.end(), before);
        if (std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) {
            return true;
        }
        // Some item repeats (rare): sort (item, index) pairs, so that within one item its first
        // index comes first, and clear every later entry.
        std::vector<std::pair<CBase*, std::size_t>> order;
        order.reserve(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            order.emplace_back(items[i], i);
        }
        std::sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
            return a.first != b.first ? before(a.first, b.first) : a.second < b.second;
        });
        for (std::size_t k = 1; k < order.size(); ++k) {
            if (order[k].first == order[k - 1].first) {
                items[order[k].second] = nullptr;
            }
        }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Destroys each distinct item once, in index order, and empties the sequence. The same pointer
// may sit at several indexes; it is destroyed at its first. Repeats are found in one pass when the
// items lie in address order, else by sorting a copy (O(n log n)); when even that copy cannot be
// had, a scan of the earlier entries (quadratic, but needing no memory) stands in, so that
// destruction never fails.
void destroy_all(std::vector<CBase*>& items) {
    if (!clear_repeats(items)) {
        for (std::size_t i = 1; i < items.size(); ++i) {
            const auto at = items.begin() + static_cast<std::ptrdiff_t>(i);
            if (std::find(items.begin(), at, items[i]) != at) {
                items[i] = nullptr;
            }
        }
    }
    for (CBase* item : items) {
        delete item;
    }
    items.clear();
}

}  // namespace

CContainer::CContainer() {
    m_dwRecordType = kContainerRecordType;
}

CContainer::CContainer(const CContainer& other) : CBase(other) {
    std::vector<CBase*> copies;
    // A constructor has no result to return, so a failed copy shows only as an empty collection
    // that still has the source's base part.
    if (copy_items_from(other, copies)) {
        m_items.swap(copies);
    }
    for (CBase* item : m_items) {
        item->SetOwner(this);
    }
}

CContainer& CContainer::operator=(const CContainer& other) {
    if (this == &other) {
        return *this;
    }
    std::vector<CBase*> copies;
    if (!copy_items_from(other, copies)) {
        return *this;  // out of memory: the target stays as it was
    }
    // The source may itself be an item of this collection, so its base part is read before
    // destroy_all could delete it; nothing reads the source after that.
    CBase::operator=(other);
    destroy_all(m_items);
    m_items.swap(copies);
    for (CBase* item : m_items) {
        item->SetOwner(this);
    }
    return *this;
}

CContainer::~CContainer() {
    RemoveAll();
}

bool CContainer::copy_items_from(const CContainer& source, std::vector<CBase*>& copies) {
    try {
        // With the room reserved here, push_back below cannot throw and lose a copy that is not
        // yet in the list.
        copies.reserve(source.m_items.size());
        for (CBase* item : source.m_items) {
            POLICY* record = nullptr;
            if (item->Store(&record) == 0 || record == nullptr) {
                destroy_all(copies);
                return false;
            }
            CBase* copy = NewItem(record);
            const bool loaded = copy != nullptr && copy->Load(record) == 0;
            // The record is released whether or not the load worked, so an item's Load must not
            // keep pointers into it.
            PolicyFree(record);
            if (!loaded) {
                delete copy;
                destroy_all(copies);
                return false;
            }
            copies.push_back(copy);
        }
    } catch (const std::bad_alloc&) {
        destroy_all(copies);
        return false;
    }
    return true;
}

int CContainer::Store(POLICY** out) {
    // The qualified call measures only the base part; a virtual call would enter this method again
    // without end. With a base record of 40 bytes, items of 50 and 60, and entry headers of 8,
    // size becomes 48 + 58 + 68 = 174.
    std::size_t size = static_cast<std::size_t>(CBase::Store(nullptr)) + POLICY_ENTRY_HEADER_SIZE;
    for (CBase* item : m_items) {
        const int item_size = item->Store(nullptr);
        if (item_size <= 0) {
            return 0;
        }
        size += static_cast<std::size_t>(item_size) + POLICY_ENTRY_HEADER_SIZE;
    }
    // The size is returned as an int, so a larger total is reported as 0, the failure value.
    if (size + POLICY_MIN_SIZE > 0x7FFFFFFF) {
        return 0;
    }
    if (out == nullptr) {
        return static_cast<int>(size + POLICY_MIN_SIZE);
    }
    *out = nullptr;
    // The builder is given the size of the entries alone, without POLICY_MIN_SIZE, which the size
    // query above adds.
    POLICY_BUILDER* builder = PolicyCreate(m_dwRecordType, 0, static_cast<DWORD>(size));
    if (builder == nullptr) {
        return 0;
    }
    bool complete = true;
    POLICY* own = nullptr;
    const int own_size = CBase::Store(&own);
    if (own_size == 0 || own == nullptr) {
        complete = false;
    } else {
        PolicyAddEntry(builder, kContainerOwnEntry, own, static_cast<DWORD>(own_size), 1);
    }
    // An item that cannot store itself fails the whole record: a collection written without one
    // of its items would be taken for the whole collection when loaded.
    for (std::size_t i = 0; complete && i < m_items.size(); ++i) {
        POLICY* item = nullptr;
        const int item_size = m_items[i]->Store(&item);
        if (item_size == 0 || item == nullptr) {
            complete = false;
            break;
        }
        PolicyAddEntry(builder, kContainerItemEntry, item, static_cast<DWORD>(item_size), 1);
    }
    // The builder is closed even after a failure, because that yields the record to free; *out
    // then stays null.
    POLICY* record = PolicyClose(builder);
    if (!complete) {
        PolicyFree(record);
        return 0;
    }
    if (record == nullptr) {
        return 0;
    }
    *out = record;
    return static_cast<int>(PolicyGetSize(record));
}

int CContainer::Load(POLICY* record) {
    // Emptying comes before the null check, so a null record also clears the collection. A failure
    // further down leaves the items loaded so far in place.
    RemoveAll();
    if (record == nullptr) {
        return 1;
    }
    // A record without this entry still loads, and the base part then keeps its present values.
    if (POLICY_ENTRY* own = PolicyFindEntry(record, kContainerOwnEntry)) {
        if (POLICY* nested = tsl::policy::nested_record(own)) {
            if (CBase::Load(nested) != 0) {
                return 1;
            }
        }
    }
    for (POLICY_ENTRY* entry = PolicyFindEntry(record, kContainerItemEntry); entry != nullptr;
         entry = PolicyNextEntryWithId(record, entry, kContainerItemEntry)) {
        // An item is trusted only as far as its entry: one that claims more bytes is refused.
        POLICY* stored = tsl::policy::nested_record(entry);
        if (stored == nullptr) {
            return 1;
        }
        CBase* item = NewItem(stored);
        if (item == nullptr) {
            return 1;
        }
        if (item->Load(stored) != 0) {
            delete item;
            return 1;
        }
        // Add is virtual and may refuse the item; on -1 it is still owned here and must be
        // deleted.
        if (Add(item) == -1) {
            delete item;
            return 1;
        }
    }
    return 0;
}

int CContainer::GetSize() {
    return static_cast<int>(m_items.size());
}

int CContainer::Add(CBase* item) {
    if (item == nullptr) {
        return -1;
    }
    try {
        m_items.push_back(item);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    item->SetOwner(this);
    return static_cast<int>(m_items.size()) - 1;
}

CBase* CContainer::AddAndInit(const char* name, DWORD type) {
    CBase* item = new (std::nothrow) CBase();
    if (item == nullptr || item->ParseFullName(name) != 0) {
        delete item;
        return nullptr;
    }
    item->m_dwType = type;
    item->SetOwner(this);
    // Name, type and owner are set by now, so an overriding Add sees a finished item.
    if (Add(item) == -1) {
        delete item;
        return nullptr;
    }
    return item;
}

// An index equal to the size appends. No result tells the caller of a refusal, after which the
// item is still the caller's; GetItemByPtr can show whether it went in.
void CContainer::InsertAt(int index, CBase* item) {
    if (item == nullptr || index < 0 || index > static_cast<int>(m_items.size())) {
        return;
    }
    try {
        m_items.insert(m_items.begin() + index, item);
    } catch (const std::bad_alloc&) {
        return;
    }
    item->SetOwner(this);
}

int CContainer::RemoveByName(const char* name) {
    const int index = GetItemIndexByName(name);
    if (index < 0) {
        return 0;
    }
    RemoveAt(index, 1);
    return 1;
}

int CContainer::RemoveAt(int index, int destroy) {
    if (index < 0 || index >= static_cast<int>(m_items.size())) {
        return 1;
    }
    const auto at = m_items.begin() + index;
    CBase* item = *at;
    m_items.erase(at);
    // An item held at another index too stays alive for that entry.
    if (destroy != 0 && std::find(m_items.begin(), m_items.end(), item) == m_items.end()) {
        delete item;
    }
    return 0;
}

void CContainer::RemoveAll() {
    destroy_all(m_items);
}

CBase* CContainer::GetItem(int index) {
    if (index < 0 || index >= GetSize()) {
        return nullptr;
    }
    return m_items[static_cast<std::size_t>(index)];
}

CBase* CContainer::GetItemByName(const char* name) {
    const int index = GetItemIndexByName(name);
    return index < 0 ? nullptr : GetItem(index);
}

CBase* CContainer::GetItemByType(DWORD type) {
    for (int i = 0; i < GetSize(); ++i) {
        CBase* item = GetItem(i);
        if (item != nullptr && item->m_dwType == type) {
            return item;
        }
    }
    return nullptr;
}

int CContainer::GetItemByPtr(CBase* item) {
    for (int i = 0; i < GetSize(); ++i) {
        if (GetItem(i) == item) {
            return i;
        }
    }
    return -1;
}

// Case counts here, unlike in IsDupObjectNameInList: with an item named "Alpha", looking up
// "ALPHA" gives -1 here but 1 there.
int CContainer::GetItemIndexByName(const char* name) {
    if (name == nullptr) {
        return -1;
    }
    for (int i = 0; i < GetSize(); ++i) {
        CBase* item = GetItem(i);
        if (item != nullptr && tsl::platform::mbs_compare(item->GetName(), name) == 0) {
            return i;
        }
    }
    return -1;
}

int CContainer::IsDupObjectNameInList(const char* name) {
    if (name == nullptr) {
        return 0;
    }
    for (int i = 0; i < GetSize(); ++i) {
        CBase* item = GetItem(i);
        if (item != nullptr && tsl::platform::mbs_compare_nocase(item->GetName(), name) == 0) {
            return 1;
        }
    }
    return 0;
}

CBase* CContainer::NewItem(void* /*stored_item*/) {
    return new (std::nothrow) CBase();
}
