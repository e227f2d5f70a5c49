// The tags and versions of every versioned record, held here once. A record's tag is also its
// m_dwRecordType and the type of the POLICY its Store makes. The two schedule versions share one
// tag so that either can read the other's bytes as far as its version check allows.
#pragma once

#include "tessaline/platform/windows_types.h"

namespace tsl::records {

struct RecordTag {
    DWORD tag;
    DWORD version;
};

namespace tags {
inline constexpr RecordTag user_settings{128, 1};
inline constexpr RecordTag settings_rtp{129, 1};
inline constexpr RecordTag settings_updater{130, 1};
inline constexpr RecordTag settings_ods{131, 1};
inline constexpr RecordTag settings_gui{132, 1};
inline constexpr RecordTag scan_object{133, 1};
inline constexpr RecordTag scan_objects{134, 1};
inline constexpr RecordTag select_object{135, 1};
inline constexpr RecordTag select_objects{136, 1};
inline constexpr RecordTag settings_updater_gui{137, 1};
inline constexpr RecordTag settings_quarantine{138, 1};
inline constexpr RecordTag schedule_v1{139, 1};
inline constexpr RecordTag schedule_v2{139, 2};
inline constexpr RecordTag report_settings{140, 1};
inline constexpr RecordTag task_state{141, 1};
inline constexpr RecordTag product_status{176, 1};
inline constexpr RecordTag rtp_status{177, 1};
inline constexpr RecordTag full_scan_status{178, 1};
inline constexpr RecordTag updater_status{179, 1};
inline constexpr RecordTag product_version{180, 1};
inline constexpr RecordTag quarantine_command{9063, 1};
}  // namespace tags

struct NamedRecordTag {
    const char* name;
    RecordTag id;
};

// Every record class with its tag and version, in tag order.
inline constexpr NamedRecordTag kRecordTable[] = {
    {"CUserSettings_v1", tags::user_settings},
    {"CUserSettingsRTP_v1", tags::settings_rtp},
    {"CUserSettingsUpdater_v1", tags::settings_updater},
    {"CUserSettingsODS_v1", tags::settings_ods},
    {"CUserSettingsGUI_v1", tags::settings_gui},
    {"CCODSScanObject_v1", tags::scan_object},
    {"CCODSScanObjects_v1", tags::scan_objects},
    {"CCSelectObjectDlg_Object_v1", tags::select_object},
    {"CCSelectObjectDlg_Objects_v1", tags::select_objects},
    {"CUserSettingsUpdaterGUI_v1", tags::settings_updater_gui},
    {"CQuarantineSettings_v1", tags::settings_quarantine},
    {"CScheduleSettings_v1", tags::schedule_v1},
    {"CScheduleSettings_v2", tags::schedule_v2},
    {"CCODSReportSettings_v1", tags::report_settings},
    {"CCTaskStateInfo_v1", tags::task_state},
    {"CProductStatus_v1", tags::product_status},
    {"CRTPGUIStatus_v1", tags::rtp_status},
    {"CFullScanStatus_v1", tags::full_scan_status},
    {"CUPDStatus_v1", tags::updater_status},
    {"CProductVersion_v1", tags::product_version},
    {"CQuarantineCommand_v1", tags::quarantine_command},
};

}  // namespace tsl::records
