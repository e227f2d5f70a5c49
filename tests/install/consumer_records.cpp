// Versioned records through the installed package: store, load, copy and compare.
#include <tessaline/tessaline.h>

#include "check.h"

namespace {

// The bytes of entry 1002, the marshalled fields.
std::vector<unsigned char> fields_of(CBase& record) {
    // Goes through a complete Store, so the bytes are those a stored record really carries. A
    // record with no entry 1002 gives an empty vector.
    POLICY* p = nullptr;
    record.Store(&p);
    std::vector<unsigned char> out;
    if (POLICY_ENTRY* e = PolicyFindEntry(p, 1002)) {
        const BYTE* data = PolicyEntryData(e);
        // The entry lies inside the record, so its bytes are copied out before the record is
        // freed.
        out.assign(data, data + PolicyEntryLength(e));
    }
    PolicyFree(p);
    return out;
}

}  // namespace

TSL_CHECK_CASE(rtp_settings_store_and_load) {
    Private::CUserSettingsRTP_v1 r;
    TSL_EXPECT(r.IsDefault());
    // This 129 is the stored size in bytes; the record type, seen as 0x81 in the bytes below,
    // merely has the same value.
    TSL_EXPECT(r.Store(nullptr) == 129);
    // The defaults byte for byte, beginning with type 0x81 and version 1 as four-byte
    // little-endian numbers. A changed default, field width or field order breaks the comparison.
    const std::vector<unsigned char> expected = {0x81, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0,    0,
                                                 2,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0x3C, 0,
                                                 0,    0, 0, 0, 0, 0, 0, 1, 0, 0, 0,    0};
    TSL_EXPECT(fields_of(r) == expected);

    r.m_strName = "rtp";
    r.UseExcludeList = 1;
    r.ExcludeList = {u"C:\\Temp", u"D:\\"};
    r.ExtraString = "carried";
    POLICY* p = nullptr;
    // Measured again with text and a list filled in, since these make the size vary.
    TSL_EXPECT(r.Store(&p) == r.Store(nullptr));
    Private::CUserSettingsRTP_v1 back;
    TSL_EXPECT(back.Load(p) == 0);
    PolicyFree(p);
    // Equality leaves out the name and ExtraString, so both are checked separately below.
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
    // Assignment carries over settings such as Level but not the name or ExtraString. The two
    // records still compare equal, because equality ignores those two members.
    target = source;
    TSL_EXPECT(target == source);
    TSL_EXPECT(target.GetNameStdStr().empty());
    TSL_EXPECT(target.ExtraString.empty());
    TSL_EXPECT(!target.IsOASSettingsChange(source));
    // Level came over as 3, so going back to the defaults must make target differ from source.
    target.SetRecomended();
    TSL_EXPECT(target != source);
    TSL_EXPECT(target.IsDefault());
}

TSL_CHECK_CASE(ods_settings_exclusions) {
    Private::CUserSettingsODS_v1 r;
    TSL_EXPECT(r.IsDefault() && !r.IsExclude());
    // Include3 takes the record away from its defaults without counting as an exclusion, whereas
    // AuxFlag2 does count as one.
    r.Include3 = 2;
    TSL_EXPECT(!r.IsDefault() && !r.IsExclude());
    r.Include3 = 0;
    r.AuxFlag2 = 1;
    TSL_EXPECT(r.IsExclude());
    r.SetRecomended();
    // SetRecomended leaves AuxFlag2 as it was, and IsDefault does not look at it, so a record can
    // be default and still have an exclusion.
    TSL_EXPECT(r.IsDefault() && r.AuxFlag2 == 1);
    TSL_EXPECT(fields_of(r).size() == 29);
}

TSL_CHECK_CASE(scan_object_lists) {
    Private::CCODSScanObjects_v1 list;
    list.m_strName = "objects";
    list.Objects.push_back(Private::CCODSScanObject_v1(6, u""));
    list.Objects.push_back(Private::CCODSScanObject_v1(1, u"C:\\Data"));
    // The list takes 12 bytes, and each object 16 plus two for each UTF-16 unit of its path, with
    // no terminator counted. The empty path gives 16 and the seven units of C:\Data give 30, so
    // the total is 58.
    TSL_EXPECT(fields_of(list).size() == 12 + 16 + (16 + 2 * 7));

    // Copy construction drops the list's name, while assignment keeps it; code that needs the name
    // must assign.
    Private::CCODSScanObjects_v1 copy(list);
    TSL_EXPECT(copy.GetNameStdStr().empty());
    Private::CCODSScanObjects_v1 assigned;
    assigned = list;
    TSL_EXPECT(assigned.GetNameStdStr() == "objects");

    POLICY* p = nullptr;
    list.Store(&p);
    Private::CCODSScanObjects_v1 back;
    // An object already in the list shows that Load replaces the contents: two objects remain
    // afterwards, not three.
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

TSL_CHECK_CASE(gui_settings_text_rule) {
    Private::CUserSettingsGUI_v1 a;
    Private::CUserSettingsGUI_v1 b;
    a.Text = "one";
    TSL_EXPECT(a == b);
    // Text counts in the comparison only once TextEnabled is set: the records were equal above
    // despite different texts, and differ here with the same texts.
    a.TextEnabled = b.TextEnabled = 1;
    TSL_EXPECT(a != b);
    TSL_EXPECT(fields_of(b).size() == 8 + 19);
}

TSL_CHECK_CASE(schedule_upgrade) {
    Private::CScheduleSettings_v1 old;
    old.Mode = 1;
    old.Interval = 4;
    // Read as seconds from the start of 1970, 144000 is 40 hours, or 16:00 on 2 January. That is
    // far enough from the month's edge for the year and month checked below to hold in any time
    // zone.
    old.Time = 144000;
    POLICY* p = nullptr;
    old.Store(&p);
    Private::CScheduleSettings_v2 now;
    // The newer class accepts a version 1 record: it keeps the old fields, fills LocalTime from
    // Time and remembers in m_dwStoredVersion which version it read.
    TSL_EXPECT(now.Load(p) == 0);
    PolicyFree(p);
    TSL_EXPECT(now.Interval == 4 && now.Time == 144000 && now.m_dwStoredVersion == 1);
    TSL_EXPECT(now.LocalTime.wYear == 1970 && now.LocalTime.wMonth == 1);
    TSL_EXPECT(fields_of(now).size() == 8 + 35);
    Private::CScheduleSettings_v2 odd;
    odd.Mode = 0;
    // With Mode 0 a record is unequal even to itself, so equality cannot be used to recognise such
    // a record.
    TSL_EXPECT(odd != odd);
}

TSL_CHECK_CASE(quarantine_and_report_settings) {
    Private::CQuarantineSettings_v1 q;
    TSL_EXPECT(q.Value1 == 100 && q.Value2 == 90 && fields_of(q).size() == 8 + 11);

    Private::CUserSettingsODS_v1 settings;
    settings.m_strName = "settings";
    Private::CCODSScanObjects_v1 objects;
    objects.m_strName = "objects";
    // The constructor keeps both names, although copying a scan object list by construction drops
    // its name. Assigning a report, below, loses the settings' name and keeps the list's.
    Private::CCODSReportSettings_v1 report(settings, objects);
    TSL_EXPECT(report.ODSSettings.GetNameStdStr() == "settings");
    TSL_EXPECT(report.ScanObjects.GetNameStdStr() == "objects");
    Private::CCODSReportSettings_v1 other;
    other = report;
    TSL_EXPECT(other.ODSSettings.GetNameStdStr().empty());
    TSL_EXPECT(other.ScanObjects.GetNameStdStr() == "objects");
}

TSL_CHECK_CASE(status_records) {
    Private::CUPDStatus_v1 a;
    Private::CUPDStatus_v1 b;
    // Value3 takes no part in the comparison.
    b.Value3 = 1;
    TSL_EXPECT(a == b);

    Private::CUserSettingsRTP_v1 rtp;
    rtp.Level = 4;
    Private::CRTPGUIStatus_v1 rtp_status;
    // The status is derived from the settings passed in and replaces the previous one: Level 4
    // gives 3, then Level 1 gives 2.
    rtp_status.SetSettingsStatus(rtp);
    TSL_EXPECT(rtp_status.SettingsStatus == 3);
    rtp.Level = 1;
    rtp_status.SetSettingsStatus(rtp);
    TSL_EXPECT(rtp_status.SettingsStatus == 2);

    Private::CUserSettingsODS_v1 ods;
    Private::CFullScanStatus_v1 scan;
    scan.SetSettingsStatus(ods);
    TSL_EXPECT(scan.SettingsStatus == 1);
    // Default settings gave status 1; moving Mode off its default turns it to 0.
    ods.Mode = 5;
    scan.SetSettingsStatus(ods);
    TSL_EXPECT(scan.SettingsStatus == 0);

    Private::CProductStatus_v1 product;
    product.RTPStatus.State = 1;
    product.FullScanStatus.State = 2;
    POLICY* p = nullptr;
    product.Store(&p);
    Private::CProductStatus_v1 loaded;
    loaded.Load(p);
    PolicyFree(p);
    // The real-time state does not survive the round trip unchanged: 1 comes back as 3, while the
    // full scan's 2 stays 2.
    TSL_EXPECT(loaded.RTPStatus.State == 3 && loaded.FullScanStatus.State == 2);

    Private::CCTaskStateInfo_v1 task;
    TSL_EXPECT(task.AuxValue == 0xFFFFFFFFu && task.Data.empty());
}
