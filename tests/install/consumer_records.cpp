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

TSL_CHECK_CASE(ods_settings_exclusions) {
    Private::CUserSettingsODS_v1 r;
    TSL_EXPECT(r.IsDefault() && !r.IsExclude());
    r.Include3 = 2;
    TSL_EXPECT(!r.IsDefault() && !r.IsExclude());
    r.Include3 = 0;
    r.AuxFlag2 = 1;
    TSL_EXPECT(r.IsExclude());
    r.SetRecomended();
    TSL_EXPECT(r.IsDefault() && r.AuxFlag2 == 1);
    TSL_EXPECT(fields_of(r).size() == 29);
}

TSL_CHECK_CASE(scan_object_lists) {
    Private::CCODSScanObjects_v1 list;
    list.m_strName = "objects";
    list.Objects.push_back(Private::CCODSScanObject_v1(6, u""));
    list.Objects.push_back(Private::CCODSScanObject_v1(1, u"C:\\Data"));
    TSL_EXPECT(fields_of(list).size() == 12 + 16 + (16 + 2 * 7));

    Private::CCODSScanObjects_v1 copy(list);
    TSL_EXPECT(copy.GetNameStdStr().empty());
    Private::CCODSScanObjects_v1 assigned;
    assigned = list;
    TSL_EXPECT(assigned.GetNameStdStr() == "objects");

    POLICY* p = nullptr;
    list.Store(&p);
    Private::CCODSScanObjects_v1 back;
    back.Objects.push_back(Private::CCODSScanObject_v1(9, u"old"));
    TSL_EXPECT(back.Load(p) == 0);
    PolicyFree(p);
    TSL_EXPECT(back.Objects.size() == 2);
    TSL_EXPECT(back.Objects.back().ObjectPath == u"C:\\Data");

    Private::CCSelectObjectDlg_Object_v1 chosen(1, 2, u"A");
    Private::CCSelectObjectDlg_Objects_v1 dialog;
    dialog.Objects.push_back(chosen);
    TSL_EXPECT(dialog.Objects.front().ObjectParam == 2);
}
