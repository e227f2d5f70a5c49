// Loads a versioned record from arbitrary bytes. The first byte picks the record and whether the
// rest is the marshalled byte string (carried as entry 1002 of a well-formed record) or a whole
// POLICY of its own. A record that loaded must store again, and load from what it stored into
// the same marshalled bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tessaline/platform/byte_order.h"
#include "tessaline/tessaline.h"

namespace {

std::vector<BYTE> marshalled(CVersionedRecord& record) {
    PoliMemoryStream stream;
    PoliType writer(stream, false);
    record.MarshalImpl(writer);
    return std::vector<BYTE>(stream.Data(), stream.Data() + stream.Size());
}

POLICY* wrap(const std::uint8_t* data, std::size_t size) {
    POLICY_BUILDER* builder = PolicyCreate(1, 0, 0);
    CBase base("fuzz", 1);
    POLICY* base_record = nullptr;
    const int base_size = base.Store(&base_record);
    PolicyAddEntry(builder, 1001, base_record, static_cast<DWORD>(base_size), 1);
    static const BYTE none = 0;
    PolicyAddEntry(builder, 1002, size == 0 ? &none : data, static_cast<DWORD>(size), 0);
    return PolicyClose(builder);
}

// The bytes as a record of their own, its size field set to what is really there.
POLICY* as_record(const std::uint8_t* data, std::size_t size) {
    if (size < POLICY_MIN_SIZE) {
        return nullptr;
    }
    auto* copy = static_cast<BYTE*>(std::malloc(size));
    std::memcpy(copy, data, size);
    tsl::store_le32(copy + 8, static_cast<DWORD>(size));
    return reinterpret_cast<POLICY*>(copy);
}

template <typename Record>
void exercise(bool whole, const std::uint8_t* data, std::size_t size) {
    POLICY* input = whole ? as_record(data, size) : wrap(data, size);
    if (input == nullptr) {
        return;
    }
    Record record;
    const int loaded = record.Load(input);
    PolicyFree(input);
    if (loaded != 0) {
        return;
    }
    POLICY* stored = nullptr;
    if (record.Store(&stored) == 0) {
        std::abort();
    }
    Record again;
    if (again.Load(stored) != 0 || marshalled(again) != marshalled(record)) {
        std::abort();
    }
    PolicyFree(stored);
}

using Exercise = void (*)(bool, const std::uint8_t*, std::size_t);

const Exercise kRecords[] = {
    exercise<Private::CUserSettingsRTP_v1>,    exercise<Private::CUserSettingsODS_v1>,
    exercise<Private::CCODSScanObjects_v1>,    exercise<Private::CCSelectObjectDlg_Objects_v1>,
    exercise<Private::CUserSettingsGUI_v1>,    exercise<Private::CScheduleSettings_v1>,
    exercise<Private::CScheduleSettings_v2>,   exercise<Private::CQuarantineSettings_v1>,
    exercise<Private::CCODSReportSettings_v1>, exercise<Private::CCTaskStateInfo_v1>,
    exercise<Private::CRTPGUIStatus_v1>,       exercise<Private::CFullScanStatus_v1>,
    exercise<Private::CUPDStatus_v1>,          exercise<Private::CProductStatus_v1>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    constexpr std::size_t count = sizeof(kRecords) / sizeof(kRecords[0]);
    kRecords[(data[0] >> 1) % count]((data[0] & 1) != 0, data + 1, size - 1);
    return 0;
}
