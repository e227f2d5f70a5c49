// What the tools read from outside: a JSON document of settings applied to a record (tslctl; the
// first byte picks the record kind and whether values are forced), and a quarantine index record
// as the service's index file holds it (the service reads it at start-up).
#include <cstdint>
#include <string_view>
#include <vector>

#include "tessaline/core/policy.h"
#include "tools/common/json.h"
#include "tools/common/quarantine_index.h"
#include "tools/common/record_catalog.h"
#include "tools/common/record_fields.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > (1u << 16)) {
        return 0;
    }
    const auto kinds = tsl::tools::record_kinds();
    if ((data[0] & 0x80) == 0) {
        const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
        const tsl::tools::Json json = tsl::tools::Json::parse(text);
        auto record = tsl::tools::make_record(kinds[data[0] % kinds.size()]);
        std::string error;
        const bool force = (data[0] & 0x40) != 0;
        if (record != nullptr && tsl::tools::record_from_json(*record, json, error, force)) {
            tsl::tools::flatten_fields(tsl::tools::record_to_json(*record));
        }
        json.dump(2);
        return 0;
    }
    std::vector<BYTE> bytes(data + 1, data + size);
    if (bytes.size() < POLICY_MIN_SIZE ||
        PolicyGetSize(reinterpret_cast<const POLICY*>(bytes.data())) != bytes.size()) {
        return 0;  // the object file's reader hands over whole records only
    }
    tsl::tools::QuarantineIndex index;
    tsl::tools::parse_quarantine_index(reinterpret_cast<POLICY*>(bytes.data()), index);
    return 0;
}
