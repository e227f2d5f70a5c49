// The tags and versions of every versioned record, held here once; each record class binds its
// own (CTaggedRecord's kTag and kVersion). A record's tag is also its m_dwRecordType and the type
// of the POLICY its Store makes. The two schedule versions share one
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

}  // namespace tsl::records
