// A first look at the library: builds a collection of named objects and value objects, stores it
// to a record, loads the record into a fresh collection and tells what it did at every step.
#include <tessaline/tessaline.h>

#include <cstdio>
#include <memory>
#include <new>
#include <string>

namespace {

// A collection that rebuilds each item as the class its stored record names.
class DemoCollection : public CContainer {
public:
    // The stored item is a policy record and its type alone picks the class; a type without a case
    // here is left to the base class. With nothrow, a failed allocation comes back as null instead
    // of an exception.
    CBase* NewItem(void* stored_item) override {
        switch (PolicyGetType(static_cast<POLICY*>(stored_item))) {
            case kAddressRecordType:
                return new (std::nothrow) CAddress;
            case kOSVersionRecordType:
                return new (std::nothrow) COSVersion;
            case kTimeStoreRecordType:
                return new (std::nothrow) CTimeStore;
            default:
                return CContainer::NewItem(stored_item);
        }
    }
};

void describe(CBase* item) {
    std::printf("  %-10s type %-3u record type 0x%08X", item->GetName(), item->m_dwType,
                item->m_dwRecordType);
    // The casts are tried in order and the first that fits adds its details; an item that is none
    // of the three gets just the common part of the line.
    if (auto* address = dynamic_cast<CAddress*>(item)) {
        std::printf("  address %s (%d, %d)", address->GetAddressStr(), address->m_nValue1,
                    address->m_nValue2);
    } else if (auto* os = dynamic_cast<COSVersion*>(item)) {
        std::printf("  %s", os->GetStrInfo().c_str());
    } else if (auto* time = dynamic_cast<CTimeStore*>(item)) {
        SYSTEMTIME t{};
        time->Get(&t);
        std::printf("  %04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour,
                    t.wMinute, t.wSecond);
    }
    std::printf("\n");
}

}  // namespace

int main() {
    DemoCollection collection;
    collection.ParseFullName("demo");
    collection.AddAndInit("plain", 1);
    auto* update = new CAddress("https://updates.tessaline.example", 80, 1);
    update->ParseFullName("update");
    // After Add, main neither uses nor deletes this pointer again; the same goes for os and now
    // below.
    collection.Add(update);
    auto* os = new COSVersion;
    os->ParseFullName("system");
    os->Init();
    collection.Add(os);
    auto* now = new CTimeStore;
    now->ParseFullName("created");
    now->Set();
    collection.Add(now);

    std::printf("built collection \"%s\" with %d items:\n", collection.GetName(),
                collection.GetSize());
    for (int i = 0; i < collection.GetSize(); ++i) {
        describe(collection.GetItem(i));
    }

    POLICY* record = nullptr;
    // Store hands the record back through the pointer and returns its size in bytes; 0 counts as
    // failure.
    const int size = collection.Store(&record);
    if (size == 0) {
        std::fprintf(stderr, "storing the collection failed\n");
        return 1;
    }
    std::printf("stored it to a record of %d bytes, %u entries\n", size, PolicyGetCount(record));

    // It gets no name here, so the name printed further down is whatever Load leaves in it. It has
    // to be a DemoCollection too, since the NewItem override belongs to that class.
    DemoCollection loaded;
    const int result = loaded.Load(record);
    // Freed before the result is checked, so that the failure return does not leak it; nothing
    // below may read the record.
    PolicyFree(record);
    // Unlike Store, Load reports success with 0.
    if (result != 0) {
        std::fprintf(stderr, "loading the record failed\n");
        return 1;
    }
    std::printf("loaded it back into \"%s\" with %d items:\n", loaded.GetName(), loaded.GetSize());
    for (int i = 0; i < loaded.GetSize(); ++i) {
        describe(loaded.GetItem(i));
    }
    return 0;
}
