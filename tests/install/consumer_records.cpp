// Versioned records through the installed package: store, load, copy and compare.
#include <tessaline/tessaline.h>

#include "check.h"

namespace {

// The bytes of entry 1002, the marshalled fields.
std::vector<unsigned char> fields_of(CBase& record) {
    POLICY* p = nullptr;
    record.Store(&p);
    std::vector<unsigned char> out;
    if (POLICY_ENTRY* e = PolicyFindEntry(p, 1002)) {
        const BYTE* data = PolicyEntryData(e);
        out.assign(data, data + PolicyEntryLength(e));
    }
    PolicyFree(p);
    return out;
}

}  // namespace

TSL_CHECK_CASE(rtp_settings_store_and_load) {
    Private::CUserSettingsRTP_v1 r;
    TSL_EXPECT(r.IsDefault());
    TSL_EXPECT(r.Store(nullptr) == 129);
    const std::vector<unsigned char> expected = {0x81, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0,    0,
                                                 2,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0x3C, 0,
                                                 0,    0, 0, 0, 0, 0, 0, 1, 0, 0, 0,    0};
    TSL_EXPECT(fields_of(r) == expected);

    r.m_strName = "rtp";
    r.UseExcludeList = 1;
    r.ExcludeList = {u"C:\\Temp", u"D:\\"};
    r.ExtraString = "carried";
    POLICY* p = nullptr;
    TSL_EXPECT(r.Store(&p) == r.Store(nullptr));
    Private::CUserSettingsRTP_v1 back;
    TSL_EXPECT(back.Load(p) == 0);
    PolicyFree(p);
    TSL_EXPECT(back == r);
    TSL_EXPECT(back.IsExclude());
    TSL_EXPECT(back.ExtraString == "carried");
    TSL_EXPECT(back.GetNameStdStr() == "rtp");
}

TSL_CHECK_CASE(rtp_settings_copy_rules) {
    Private::CUserSettingsRTP_v1 source;
    source.m_strName = "source";
    source.Level = 3;
    source.ExtraString = "text";
    Private::CUserSettingsRTP_v1 target;
    target = source;
    TSL_EXPECT(target == source);
    TSL_EXPECT(target.GetNameStdStr().empty());
    TSL_EXPECT(target.ExtraString.empty());
    TSL_EXPECT(!target.IsOASSettingsChange(source));
    target.SetRecomended();
    TSL_EXPECT(target != source);
    TSL_EXPECT(target.IsDefault());
}
