// Client code written to the interface's own signatures, built against the installed package:
// task descriptors of the client's own, a record subclass with its own version, the process's
// version information, the record fields by name, and registry presence tests.
#include <tessaline/tessaline.h>

#include <cstring>

#include "check.h"

namespace {

// Derives straight from the interface, so it supplies both overrides. The const on the returned
// enum is part of the function type and must be repeated for the override to match.
struct ClientTask : CInterfaceTask {
    const char* Name() const override { return "CCT_ClientTask"; }
    const CCTaskType Type() const override { return CCTT_Scan; }
};

// Replaces the name alone; the scan type checked below is inherited from CFullScanTask.
struct NightlyScan : CFullScanTask {
    const char* Name() const override { return "CCT_NightlyScan"; }
};

struct ChosenObjectsScan : CObjectsScanTask {
    explicit ChosenObjectsScan(const Private::CCODSScanObjects_v1& objects)
        : CObjectsScanTask(objects) {}
};

// Store asks for the version through the virtual call, so this one override changes what is
// written without touching the fields.
struct RtpVersion2 : Private::CUserSettingsRTP_v1 {
    DWORD GetVersion() override { return 2; }
};

}  // namespace

TSL_CHECK_CASE(descriptors_written_to_the_interface) {
    ClientTask client;
    NightlyScan nightly;
    Private::CCODSScanObjects_v1 objects;
    ChosenObjectsScan chosen(objects);
    // The calls go through base pointers, so they reach the client's overrides only by virtual
    // dispatch.
    CInterfaceTask* tasks[] = {&client, &nightly, &chosen};
    for (CInterfaceTask* task : tasks) {
        TSL_EXPECT(task->Type() == CCTT_Scan);
        TSL_EXPECT(std::strncmp(task->Name(), "CCT_", 4) == 0);
    }
}

TSL_CHECK_CASE(a_record_subclass_with_its_own_version) {
    RtpVersion2 record;
    POLICY* stored = nullptr;
    TSL_EXPECT(record.Store(&stored) > 0);
    POLICY_ENTRY* fields = PolicyFindEntry(stored, 1002);
    // Entry 1002 opens with the record type and the version, four bytes each, low byte first. Byte
    // 4 is thus the low byte of the version, and the length test keeps the read inside the entry.
    TSL_EXPECT(fields != nullptr && fields->length >= 8 && fields->data[4] == 2);
    TSL_EXPECT(stored->type == 129 && stored->size == PolicyGetSize(stored) && stored->count == 3);
    PolicyFree(stored);
}

TSL_CHECK_CASE(version_information_through_a_plain_pointer) {
    // The result must convert to a pointer to non-const, or this line does not compile.
    OSVERSIONINFOA* p = GetOSVersionInfo();
    TSL_EXPECT(p != nullptr && p->dwOSVersionInfoSize == 148);
}

TSL_CHECK_CASE(registry_presence_tests) {
    const consumer::ScopedRoot root;
    CRegistryLocation location(HKEY_CURRENT_USER, "Software\\PresenceCheck");
    TSL_EXPECT(location.SetDWORD("there", 1) == 1);
    // With null outputs the query methods only report presence: 1 for a value that exists, 0 for
    // one that does not. The write above has to come first, as it creates the value they look for.
    TSL_EXPECT(location.QueryValue("there", nullptr, 0) == 1);
    TSL_EXPECT(location.QueryDWORD("there", nullptr) == 1);
    TSL_EXPECT(location.QueryValueSize("there", nullptr, nullptr) == 1);
    TSL_EXPECT(location.QueryDWORD("missing", nullptr) == 0);
    CRegistryKey key;
    TSL_EXPECT(key.Open(HKEY_CURRENT_USER, "Software\\PresenceCheck", false) == 1);
    TSL_EXPECT(key.QueryValue("there", nullptr, 0) == 1);
    TSL_EXPECT(key.QueryValueSize("missing", nullptr, nullptr) == 0);
}
