// The status records (tessaline/records/status.h) the service composes when it is asked for them
// through GetUserSettings; they are never stored, and a set request for one is refused. What
// each field means here (the records leave it to the service):
//
// CFullScanStatus_v1 (178), from the newest report of the full scan ("CCT_FullScan"):
//   State           0 never run, 1 running (or paused), 2 completed with no detection,
//                   3 completed with detections, 4 stopped, 5 failed, 6 interrupted (the service
//                   was cut off while it ran)
//   Flag1           1 while a full scan runs (any started state)
//   SettingsStatus  SetSettingsStatus of the on-demand settings the service holds
//   Flag3           1 when the newest full scan left detections where they were (reported only,
//                   or refused by the quarantine): something still needs the user
//   Flag4           1 when no full scan completed in the last kFullScanDueDays days: one is due
// CRTPGUIStatus_v1 (177): State kRtpUnavailable (0): the service has no real-time protection;
//   SettingsStatus by SetSettingsStatus of the real-time settings the service holds.
// CUPDStatus_v1 (179), from the updater's facts (update/update_facts.h):
//   State        0 never updated, 1 the last update succeeded, 2 the last update failed
//   SecondState  1 while an update runs (the facts say so, or the task "CCT_Updater" is started),
//                else 0
//   Flag1        1 when the bases are out of date: no success, or none in kBasesDueDays days
//   Flag2        1 when the last attempt failed
//   Value1       the last success, seconds since 1970 (0: never; past 2106 clamped)
//   Value2       the bases' build date, seconds since 1970 (0: not known)
//   Value3       the signatures loaded (0: not known)
// CProductStatus_v1 (176): the three above as its members.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ccservice/update/update_facts.h"
#include "tessaline/records/status.h"
#include "tessaline/service/report_extensions.h"

namespace tsl::ccservice {

// What the updater knows (update/update_facts.h), read through a function the service is given.
using update::UpdateFacts;
using UpdateFactsSource = std::function<UpdateFacts()>;

constexpr DWORD kRtpUnavailable = 0;
constexpr std::int64_t kFullScanDueDays = 7;
constexpr std::int64_t kBasesDueDays = 7;

// Whether `type` is one of the four status record types.
bool is_status_type(DWORD type);

// The full scan's record from its newest report (none: never run), the newest completed one's
// end, whether one runs now, and the on-demand settings.
Private::CFullScanStatus_v1 full_scan_status(const std::optional<ServiceReport>& newest,
                                             std::int64_t last_completed, bool running,
                                             const Private::CUserSettingsODS_v1& settings,
                                             std::int64_t now);
Private::CUPDStatus_v1 update_status(const UpdateFacts& facts, std::int64_t now);
Private::CRTPGUIStatus_v1 rtp_status(const Private::CUserSettingsRTP_v1& settings);

}  // namespace tsl::ccservice
