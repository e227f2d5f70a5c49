#include "tools/common/record_catalog.h"

#include <cstdlib>
#include <new>
#include <string>

#include "tessaline/records/product_version.h"
#include "tessaline/records/scan_objects.h"
#include "tessaline/records/schedule.h"
#include "tessaline/records/settings_gui.h"
#include "tessaline/records/settings_ods.h"
#include "tessaline/records/settings_quarantine.h"
#include "tessaline/records/settings_report.h"
#include "tessaline/records/settings_rtp.h"
#include "tessaline/records/settings_updater.h"
#include "tessaline/records/user_settings.h"

namespace tsl::tools {
namespace {

template <typename Record>
std::unique_ptr<CBase> make() {
    return std::make_unique<Record>();
}

constexpr RecordKind kKinds[] = {
    {128, 1, "CUserSettings_v1", "all", true, make<Private::CUserSettings_v1>},
    {129, 1, "CUserSettingsRTP_v1", "rtp", true, make<Private::CUserSettingsRTP_v1>},
    {130, 1, "CUserSettingsUpdater_v1", "updater", true, make<Private::CUserSettingsUpdater_v1>},
    {131, 1, "CUserSettingsODS_v1", "ods", true, make<Private::CUserSettingsODS_v1>},
    {132, 1, "CUserSettingsGUI_v1", "gui", true, make<Private::CUserSettingsGUI_v1>},
    {134, 1, "CCODSScanObjects_v1", "scan-objects", true, make<Private::CCODSScanObjects_v1>},
    {136, 1, "CCSelectObjectDlg_Objects_v1", "select-objects", true,
     make<Private::CCSelectObjectDlg_Objects_v1>},
    {137, 1, "CUserSettingsUpdaterGUI_v1", "updater-gui", true,
     make<Private::CUserSettingsUpdaterGUI_v1>},
    {138, 1, "CQuarantineSettings_v1", "quarantine", true, make<Private::CQuarantineSettings_v1>},
    {139, 2, "CScheduleSettings_v2", "schedule", true, make<Private::CScheduleSettings_v2>},
    {140, 1, "CCODSReportSettings_v1", "report", true, make<Private::CCODSReportSettings_v1>},
    {180, 1, "CProductVersion_v1", "product-version", false, make<Private::CProductVersion_v1>},
};

bool same_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::span<const RecordKind> record_kinds() {
    return kKinds;
}

const RecordKind* find_record_kind(DWORD type) {
    for (const RecordKind& k : kKinds) {
        if (k.type == type) {
            return &k;
        }
    }
    return nullptr;
}

const RecordKind* find_record_kind(std::string_view name) {
    for (const RecordKind& k : kKinds) {
        if (same_text(name, k.alias) || same_text(name, k.class_name)) {
            return &k;
        }
    }
    if (name.empty() || name.size() > 10) {
        return nullptr;
    }
    const std::string text(name);
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 0);
    if (end == nullptr || *end != 0 || text[0] == '-' || text[0] == '+' || value > 0xFFFFFFFFul) {
        return nullptr;
    }
    return find_record_kind(static_cast<DWORD>(value));
}

std::unique_ptr<CBase> make_record(DWORD type) {
    const RecordKind* kind = find_record_kind(type);
    if (kind == nullptr) {
        return nullptr;
    }
    try {
        return kind->make();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace tsl::tools
