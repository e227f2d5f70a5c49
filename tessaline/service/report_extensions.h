// Three requests of the reference service about its reports, beside the quarantine's
// (quarantine_extensions.h): a listing of the reports it keeps, one report with its findings, and
// "quarantine every detection of this report that is still where it was". A report is what one
// run of a named task left: which task, of which kind, when it ran, how it ended, what it scanned
// and each finding with the action taken. The service keeps them in its state folder, so they
// outlive a restart; a run that was cut off (the service killed) reads back as interrupted with
// every finding it had written.
//
// Framing as for every request (the command word, then one record frame); command words in the
// extensions' range 0xE0000000 to 0xE00000FF. Layouts (integers 32-bit little-endian unless
// marked; texts with their NUL; "8" marks an 8-byte little-endian integer):
//
//   kListReportsCommand 0xE0000010
//     request  1 first id (u32): list reports with this id or higher; absent: 1
//     reply    1 status (u32): kReportsListed
//              2 more (u32): 1 when reports above the last one listed were left out
//              3 one per report, in id order, a report record without objects and findings
//   kGetReportCommand 0xE0000011
//     request  1 report id (u32)   2 first finding (u32): the index of the first finding to send;
//              absent: 0
//     reply    1 status (u32): kReportFound or kReportMissing
//              2 more (u32): 1 when findings after the last one sent were left out
//              3 the report record (when found), with its objects and its findings from the first
//                asked for
//   kQuarantineReportCommand 0xE0000012
//     request  1 report id (u32)
//     reply    1 status (u32): kReportFound, kReportMissing, kReportQuarantineOff (the
//              service's quarantine cannot be used), or kReportRefused (only the administrator
//              may ask this)
//              2 moved (u32): detections moved into the quarantine now
//              3 one per detection that stayed, a nested record of type kReportFailureRecord:
//                1 the path (text)   2 why it stayed (text)
//
// The report record, type kReportRecord:
//   1 id (u32)   2 task name (text)   3 kind (u32, ReportKind)   4 state (u32: the task state
//   codes of task_types.h while it runs and when it ended, kReportInterrupted for a run cut off)
//   5 started (8, seconds since 1970)   6 ended (8; 0 while it runs)   7 files (8)   8 bytes (8)
//   9 detections (8)   10 unreadable files (8)   11 files known clean from the cache (8)
//   12 why it failed (text; empty unless failed)   13 findings the report holds (u32)
//   14 findings left out (u32: beyond the kMaxReportFindings kept, counted only)
//   15 the index of the first finding in this record (u32)
//   16 one per object scanned (text: a host path), in order
//   17 one per finding, in order, a nested record of type kReportFindingRecord:
//        1 kind (u32, ReportFindingKind)   2 path (text: a host path)   3 the detection's name or
//        the reason (text)   4 action (u32, ReportAction)   5 the quarantine item's id (u32; 0
//        unless quarantined)   6 why it was left (text; empty unless kLeftRefused)
//        7 the file as it was found (32 bytes: device 8, inode 8, size 8, modification time 8 in
//        seconds since 1970), absent when it could not be read
//
// A reply holds at most kReportListMax reports or kReportFindingsMax findings and at most
// kReportBytesMax bytes of them, far below the frame limit (16 MiB): with more, "more" is 1 and
// the next page is asked from the last listed plus one (ListServiceReports and GetServiceReport
// do that).
//
// Results, never exceptions: each call returns whether the exchange went through and the reply
// checked out; what it fills is the caller's own. A reply that does not check out counts as none.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tessaline/core/policy.h"
#include "tessaline/export.h"
#include "tessaline/platform/windows_types.h"

class CInterfaceCCServiceIPCServer;

namespace tsl::service {

constexpr DWORD kListReportsCommand = 0xE0000010u;
constexpr DWORD kGetReportCommand = 0xE0000011u;
constexpr DWORD kQuarantineReportCommand = 0xE0000012u;
constexpr DWORD kReportRecord = 0x54520001u;
constexpr DWORD kReportFindingRecord = 0x54520002u;
constexpr DWORD kReportFailureRecord = 0x54520003u;

namespace rext_entry {
constexpr DWORD kFirstId = 1;       // list request
constexpr DWORD kReportId = 1;      // get and quarantine requests
constexpr DWORD kFirstFinding = 2;  // get request
constexpr DWORD kStatus = 1;        // replies
constexpr DWORD kMore = 2;          // list and get replies
constexpr DWORD kMoved = 2;         // quarantine reply
constexpr DWORD kItem = 3;          // a report (list, get) or a failure (quarantine)
}  // namespace rext_entry

constexpr DWORD kReportsListed = 0;
constexpr DWORD kReportFound = 0;
constexpr DWORD kReportMissing = 1;
constexpr DWORD kReportQuarantineOff = 2;
constexpr DWORD kReportRefused = 3;

// The state of a report whose run was cut off (not a task state).
constexpr DWORD kReportInterrupted = 10;

constexpr DWORD kReportListMax = 1024;
constexpr DWORD kReportFindingsMax = 4096;
constexpr DWORD kReportBytesMax = 8u << 20;
// The findings one report keeps; beyond them a report counts what it left out.
constexpr DWORD kMaxReportFindings = 2000;

enum class ReportKind : DWORD { task = 0, full = 1, removable = 2, objects = 3, update = 4 };
enum class ReportFindingKind : DWORD { detected = 0, unreadable = 1, failed = 2 };
enum class ReportAction : DWORD {
    left = 0,          // reported and left where it was
    quarantined = 1,   // moved into the quarantine (item_id)
    left_refused = 2,  // the quarantine refused it (reason)
    not_readable = 3,  // the file could not be read
    not_judged = 4,    // the engine could not judge it
};

// One word each, for scripts: "task", "full", ...; "left", "quarantined", ...; "running",
// "completed", "interrupted", ... (a report's state).
TSL_EXPORT const char* report_kind_name(DWORD kind);
TSL_EXPORT const char* report_finding_kind_name(DWORD kind);
TSL_EXPORT const char* report_action_name(DWORD action);
TSL_EXPORT const char* report_state_name(DWORD state);

}  // namespace tsl::service

struct ServiceReportFinding {
    DWORD kind = 0;  // tsl::service::ReportFindingKind
    std::string path;
    std::string detail;
    DWORD action = 0;  // tsl::service::ReportAction
    DWORD item_id = 0;
    std::string reason;
    bool has_identity = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
};

struct ServiceReport {
    DWORD id = 0;
    std::string task;
    DWORD kind = 0;   // tsl::service::ReportKind
    DWORD state = 0;  // see the file comment
    std::int64_t started_at = 0;
    std::int64_t ended_at = 0;
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::uint64_t detections = 0;
    std::uint64_t unreadable = 0;
    std::uint64_t from_cache = 0;
    std::string error;
    DWORD findings_total = 0;     // findings the report holds
    DWORD findings_left_out = 0;  // beyond those kept
    DWORD first_finding = 0;      // the index of findings[0]
    std::vector<std::string> objects;
    std::vector<ServiceReportFinding> findings;
};

struct ReportQuarantineFailure {
    std::string path;
    std::string reason;
};

struct ReportQuarantineResult {
    DWORD status = 0;  // kReportFound, kReportMissing, kReportQuarantineOff or kReportRefused
    DWORD moved = 0;
    std::vector<ReportQuarantineFailure> failures;
};

// The report record of the file comment, with the findings from `first_finding` on, at most
// `max_findings` of them and no more than `max_bytes` of finding records; `more` (when given)
// says whether findings were left out. `with_contents` false leaves out objects and findings
// (a listing). None when memory is short. The caller frees it with PolicyFree.
TSL_EXPORT POLICY* StoreServiceReport(const ServiceReport& report, bool with_contents,
                                      DWORD first_finding, DWORD max_findings, DWORD max_bytes,
                                      bool* more);
// Reads a report record, as outside input: every entry is read only when it holds what it should.
// False (and `out` left as it was) when it is not a whole report record.
TSL_EXPORT bool LoadServiceReport(POLICY* record, ServiceReport& out);

// Every report, page after page (each page with the time-out). True when every page arrived.
TSL_EXPORT bool ListServiceReports(CInterfaceCCServiceIPCServer& connection,
                                   std::vector<ServiceReport>& out, DWORD timeout);
// One report with all its findings, page after page. True when the replies arrived and checked
// out: then `found` says whether the service has it, and `out` holds it when it does.
TSL_EXPORT bool GetServiceReport(CInterfaceCCServiceIPCServer& connection, DWORD id,
                                 ServiceReport& out, bool& found, DWORD timeout);
// Asks the service to quarantine every detection of the report that is still where it was. True
// when the reply arrived and checked out.
TSL_EXPORT bool QuarantineReportDetections(CInterfaceCCServiceIPCServer& connection, DWORD id,
                                           ReportQuarantineResult& out, DWORD timeout);
