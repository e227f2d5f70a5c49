// The form of a versioned record a client sent, checked before the service loads it: each case
// breaks one part of the layout, and only the whole record of the type and a readable version
// passes.
#include "ccservice/client/record_form.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/encoder.h"
#include "support/record_bytes.h"

namespace {

using tsl::test::Encoder;
using tsl::test::RecordBytes;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kType = 140;

Bytes base_part(std::uint32_t type = kType) {
    RecordBytes base(type);
    base.text(1001, "").dword(1002, 0);
    return base.finish();
}

Bytes fields(std::uint32_t tag, std::uint32_t version) {
    return Encoder().envelope(tag, version).word(7).narrow("x");
}

Bytes versioned(const Bytes& base, const Bytes& data, std::uint32_t type = kType) {
    RecordBytes r(type);
    r.record(1001, base).entry(1002, data);
    return r.finish();
}

TEST(RecordForm, OnlyAWholeRecordOfItsTypeAndAReadableVersionPasses) {
    Bytes cut_base = base_part();
    cut_base.pop_back();  // its size field now says one byte more than the entry holds
    RecordBytes no_base(kType);
    no_base.entry(1002, fields(kType, 1));
    RecordBytes no_fields(kType);
    no_fields.record(1001, base_part());
    struct Case {
        const char* what;
        Bytes record;
        bool passes;
    };
    const Case cases[] = {
        {"whole, version 1", versioned(base_part(), fields(kType, 1)), true},
        {"whole, the newest version", versioned(base_part(), fields(kType, 2)), true},
        {"a record of another type", versioned(base_part(141), fields(141, 1), 141), false},
        {"no CBase part", no_base.finish(), false},
        {"a CBase part cut short", versioned(cut_base, fields(kType, 1)), false},
        {"no fields", no_fields.finish(), false},
        {"fields shorter than the envelope", versioned(base_part(), Bytes{140, 0, 0, 0, 1, 0, 0}),
         false},
        {"an envelope of another tag", versioned(base_part(), fields(141, 1)), false},
        {"version 0", versioned(base_part(), fields(kType, 0)), false},
        {"a version newer than the service reads", versioned(base_part(), fields(kType, 3)), false},
    };
    for (const Case& c : cases) {
        Bytes record = c.record;
        EXPECT_EQ(
            tsl::ccservice::well_formed_record(reinterpret_cast<POLICY*>(record.data()), kType, 2),
            c.passes)
            << c.what;
    }
    EXPECT_FALSE(tsl::ccservice::well_formed_record(nullptr, kType, 2));
}

}  // namespace
