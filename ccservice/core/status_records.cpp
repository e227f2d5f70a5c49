/*
 * Turns facts the caller already holds (the newest report, the updater's facts, the settings, the
 * current time) into status records. The builders share no state and can be called in any order;
 * `now` is passed in, in seconds like the times it is compared with. The due flags are worked out
 * afresh on each call.
 */
#include "ccservice/core/status_records.h"

#include <algorithm>

#include "tessaline/service/task_types.h"

namespace tsl::ccservice {
namespace {

constexpr std::int64_t kDay = 86400;

DWORD clamp_time(std::int64_t t) {
    // Clamping comes before the cast, which would otherwise wrap: -1 gives 0, and 4294967296 gives
    // 4294967295 instead of 0.
    return static_cast<DWORD>(std::clamp<std::int64_t>(t, 0, 0xFFFFFFFFll));
}

}  // namespace

bool is_status_type(DWORD type) {
    return type == Private::CProductStatus_v1::kTag || type == Private::CRTPGUIStatus_v1::kTag ||
           type == Private::CFullScanStatus_v1::kTag || type == Private::CUPDStatus_v1::kTag;
}

Private::CFullScanStatus_v1 full_scan_status(const std::optional<ServiceReport>& newest,
                                             std::int64_t last_completed, bool running,
                                             const Private::CUserSettingsODS_v1& settings,
                                             std::int64_t now) {
    Private::CFullScanStatus_v1 s;
    s.State = 0;
    s.Flag3 = 0;
    if (newest) {
        bool left = false;
        for (const ServiceReportFinding& f : newest->findings) {
            // One detection with any action other than quarantined is enough; findings of other
            // kinds don't count.
            left = left || (f.kind == static_cast<DWORD>(service::ReportFindingKind::detected) &&
                            f.action != static_cast<DWORD>(service::ReportAction::quarantined));
        }
        switch (newest->state) {
            case CCTS_Completed:
                s.State = newest->detections > 0 ? 3 : 2;
                break;
            case CCTS_Stopped:
                s.State = 4;
                break;
            case CCTS_Failed:
                s.State = 5;
                break;
            case service::kReportInterrupted:
                s.State = 6;
                break;
            default:
                s.State = 1;
                break;
        }
        s.Flag3 = left ? 1 : 0;
    }
    s.Flag1 = running ? 1 : 0;
    s.SetSettingsStatus(settings);
    // Tested apart from `newest`, so a stopped or failed run does not hide an earlier completion.
    // The comparison is strict: at exactly 604800 seconds (7 days) the flag is still 0, one second
    // later it is 1.
    s.Flag4 = last_completed == 0 || now - last_completed > kFullScanDueDays * kDay ? 1 : 0;
    return s;
}

Private::CUPDStatus_v1 update_status(const UpdateFacts& facts, std::int64_t now) {
    Private::CUPDStatus_v1 s;
    const bool failed = facts.last_attempt != 0 && !facts.last_error.empty();
    // Failure outranks an earlier success, so State can be 2 while Value1 still carries the last
    // success.
    s.State = failed ? 2 : facts.last_success != 0 ? 1 : 0;
    s.SecondState = facts.running ? 1 : 0;
    s.Flag1 = facts.last_success == 0 || now - facts.last_success > kBasesDueDays * kDay ? 1 : 0;
    s.Flag2 = failed ? 1 : 0;
    s.Value1 = clamp_time(facts.last_success);
    s.Value2 = clamp_time(facts.bases_date);
    s.Value3 = facts.signatures;
    return s;
}

Private::CRTPGUIStatus_v1 rtp_status(const Private::CUserSettingsRTP_v1& settings) {
    Private::CRTPGUIStatus_v1 s;
    s.State = kRtpUnavailable;
    s.SetSettingsStatus(settings);
    return s;
}

}  // namespace tsl::ccservice
