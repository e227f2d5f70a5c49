// The report record and the client's side of the report extensions (layouts in
// report_extensions.h). A record is read as another process's bytes (or a file's): an entry only
// when it holds what it should, a nested record only when it lies wholly inside its entry.
#include "tessaline/service/report_extensions.h"

#include <new>

#include "tessaline/core/base.h"
#include "tessaline/platform/byte_order.h"
#include "tessaline/service/cc_service_ipc_server.h"
#include "tessaline/service/service_protocol.h"
#include "tessaline/service/service_requests.h"
#include "tessaline/service/task_types.h"

namespace {

namespace re = tsl::service::rext_entry;
using tsl::PolicyPtr;

// The report record's entries.
namespace field {
// StoreServiceReport writes these ids and LoadServiceReport reads them. Changing a number makes
// records stored earlier unreadable, so a new field needs a new number.
constexpr DWORD kId = 1;
constexpr DWORD kTask = 2;
constexpr DWORD kKind = 3;
constexpr DWORD kState = 4;
// From here to kFromCache the values are 8 bytes long, written by add_u64 and read by read_u64;
// the remaining numbers are 32-bit.
constexpr DWORD kStarted = 5;
constexpr DWORD kEnded = 6;
constexpr DWORD kFiles = 7;
constexpr DWORD kBytes = 8;
constexpr DWORD kDetections = 9;
constexpr DWORD kUnreadable = 10;
constexpr DWORD kFromCache = 11;
constexpr DWORD kError = 12;
constexpr DWORD kFindingsTotal = 13;
constexpr DWORD kFindingsLeftOut = 14;
constexpr DWORD kFirstFinding = 15;
// This id and the next may occur many times, one entry for each object or finding, and their order
// in the record is the list's order.
constexpr DWORD kObject = 16;
constexpr DWORD kFinding = 17;
}  // namespace field

// The finding record's entries.
namespace finding_field {
// These ids count separately from the outer record's: 1 is the kind here but the report's id
// there.
constexpr DWORD kKind = 1;
constexpr DWORD kPath = 2;
constexpr DWORD kDetail = 3;
constexpr DWORD kAction = 4;
constexpr DWORD kItemId = 5;
constexpr DWORD kReason = 6;
// The one optional entry of a finding: its absence means that no identity was recorded.
constexpr DWORD kIdentity = 7;
}  // namespace finding_field

// Writes the low word first, whatever the host's byte order: 0x0000000200000001 becomes 01 00 00
// 00 02 00 00 00. The target must have room for 8 bytes.
void put_u64(BYTE* at, std::uint64_t value) {
    tsl::store_le32(at, static_cast<DWORD>(value));
    tsl::store_le32(at + 4, static_cast<DWORD>(value >> 32));
}

// The inverse of put_u64. It checks no length, so the caller must already know that 8 bytes are
// there.
std::uint64_t get_u64(const BYTE* at) {
    return tsl::load_le32(at) | (static_cast<std::uint64_t>(tsl::load_le32(at + 4)) << 32);
}

// The length of 8 is part of the format, as read_u64 refuses any other.
void add_u64(POLICY_BUILDER* b, DWORD id, std::uint64_t value) {
    BYTE bytes[8];
    put_u64(bytes, value);
    PolicyAddEntry(b, id, bytes, 8, 0);
}

bool read_u32(POLICY* record, DWORD id, DWORD& value) {
    const POLICY_ENTRY* e = PolicyFindEntry(record, id);
    return e != nullptr && tsl::entry_dword(e, value);
}

bool read_u64(POLICY* record, DWORD id, std::uint64_t& value) {
    POLICY_ENTRY* e = PolicyFindEntry(record, id);
    if (e == nullptr || PolicyEntryLength(e) != 8) {
        return false;
    }
    value = get_u64(PolicyEntryData(e));
    return true;
}

// Only a missing entry fails. StoreServiceReport writes the error entry even when the text is
// empty, so a report without an error still loads.
bool read_text(POLICY* record, DWORD id, std::string& value) {
    const POLICY_ENTRY* e = PolicyFindEntry(record, id);
    if (e == nullptr) {
        return false;
    }
    value = tsl::entry_text(e);
    return true;
}

// Builds the nested record for one finding. The result may be null, and StoreServiceReport tests
// for that before it asks for the size.
PolicyPtr finding_record(const ServiceReportFinding& f) {
    namespace ff = finding_field;
    POLICY_BUILDER* b = PolicyCreate(tsl::service::kReportFindingRecord, 0, 0);
    if (b == nullptr) {
        return nullptr;
    }
    PolicyAddDword(b, ff::kKind, f.kind);
    PolicyAddString(b, ff::kPath, f.path.c_str(), 0);
    PolicyAddString(b, ff::kDetail, f.detail.c_str(), 0);
    PolicyAddDword(b, ff::kAction, f.action);
    PolicyAddDword(b, ff::kItemId, f.item_id);
    PolicyAddString(b, ff::kReason, f.reason.c_str(), 0);
    // Without an identity the entry is left out instead of being filled with zeros, so a reader
    // can tell "not recorded" from real zero values.
    if (f.has_identity) {
        // Four 8-byte values at offsets 0, 8, 16 and 24: device, inode, size and modification
        // time. read_finding uses the same offsets, so both must change together.
        BYTE identity[32];
        put_u64(identity, f.device);
        put_u64(identity + 8, f.inode);
        put_u64(identity + 16, f.size);
        put_u64(identity + 24, static_cast<std::uint64_t>(f.modified));
        PolicyAddEntry(b, ff::kIdentity, identity, sizeof identity, 0);
    }
    return PolicyPtr(PolicyClose(b));
}

// Fills `f` as it goes, so after a false it may hold some of the fields. LoadServiceReport passes
// a fresh finding and drops it then.
bool read_finding(POLICY_ENTRY* entry, ServiceReportFinding& f) {
    namespace ff = finding_field;
    POLICY* nested = tsl::policy::nested_record(entry);
    if (nested == nullptr || PolicyGetType(nested) != tsl::service::kReportFindingRecord ||
        !read_u32(nested, ff::kKind, f.kind) || !read_text(nested, ff::kPath, f.path) ||
        !read_text(nested, ff::kDetail, f.detail) || !read_u32(nested, ff::kAction, f.action) ||
        !read_u32(nested, ff::kItemId, f.item_id) || !read_text(nested, ff::kReason, f.reason)) {
        return false;
    }
    POLICY_ENTRY* identity = PolicyFindEntry(nested, ff::kIdentity);
    if (identity != nullptr) {
        // A missing identity is accepted, but one of the wrong length refuses the finding, and
        // with it the whole report. The check also keeps the four reads below inside the entry.
        if (PolicyEntryLength(identity) != 32) {
            return false;
        }
        const BYTE* data = PolicyEntryData(identity);
        f.has_identity = true;
        f.device = get_u64(data);
        f.inode = get_u64(data + 8);
        f.size = get_u64(data + 16);
        f.modified = static_cast<std::int64_t>(get_u64(data + 24));
    }
    return true;
}

}  // namespace

namespace tsl::service {

// The value is the position in the table: 0 gives "task", 4 gives "update", 5 and above "unknown".
// Names can be added at the end, but reordering them would relabel stored reports.
const char* report_kind_name(DWORD kind) {
    constexpr const char* kNames[] = {"task", "full", "removable", "objects", "update"};
    return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "unknown";
}

const char* report_finding_kind_name(DWORD kind) {
    constexpr const char* kNames[] = {"detected", "unreadable", "failed"};
    return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "unknown";
}

// Positions must match the action values: 1 gives "quarantined" and 2 "left-refused".
const char* report_action_name(DWORD action) {
    constexpr const char* kNames[] = {"left", "quarantined", "left-refused", "not-readable",
                                      "not-judged"};
    return action < sizeof kNames / sizeof kNames[0] ? kNames[action] : "unknown";
}

// kReportInterrupted is handled before task_state_name is asked. A null from that function becomes
// "unknown", so callers can print the result without a test.
const char* report_state_name(DWORD state) {
    if (state == kReportInterrupted) {
        return "interrupted";
    }
    const char* name = task_state_name(state);
    return name != nullptr ? name : "unknown";
}

}  // namespace tsl::service

// Without contents the record holds the summary fields alone, the form that suits a listing. With
// contents it holds every object plus a run of findings from first_finding on; max_findings and
// max_bytes limit the findings, not the objects.
POLICY* StoreServiceReport(const ServiceReport& r, bool with_contents, DWORD first_finding,
                           DWORD max_findings, DWORD max_bytes, bool* more) {
    try {
        // Cleared before anything can fail, so the caller does not find an old value there after a
        // null result.
        if (more != nullptr) {
            *more = false;
        }
        POLICY_BUILDER* b = PolicyCreate(tsl::service::kReportRecord, 0, 0);
        if (b == nullptr) {
            return nullptr;
        }
        PolicyAddDword(b, field::kId, r.id);
        PolicyAddString(b, field::kTask, r.task.c_str(), 0);
        PolicyAddDword(b, field::kKind, r.kind);
        PolicyAddDword(b, field::kState, r.state);
        add_u64(b, field::kStarted, static_cast<std::uint64_t>(r.started_at));
        add_u64(b, field::kEnded, static_cast<std::uint64_t>(r.ended_at));
        add_u64(b, field::kFiles, r.files);
        add_u64(b, field::kBytes, r.bytes);
        add_u64(b, field::kDetections, r.detections);
        add_u64(b, field::kUnreadable, r.unreadable);
        add_u64(b, field::kFromCache, r.from_cache);
        PolicyAddString(b, field::kError, r.error.c_str(), 0);
        // The total is counted from the list itself, not taken from r.findings_total, so `r` must
        // hold all its findings and not just a page of them.
        PolicyAddDword(b, field::kFindingsTotal, static_cast<DWORD>(r.findings.size()));
        PolicyAddDword(b, field::kFindingsLeftOut, r.findings_left_out);
        // A summary holds no findings, so its start is written as 0. That keeps
        // LoadServiceReport's range check true whatever first_finding was passed.
        PolicyAddDword(b, field::kFirstFinding, with_contents ? first_finding : 0);
        if (with_contents) {
            for (const std::string& object : r.objects) {
                PolicyAddString(b, field::kObject, object.c_str(), 0);
            }
            std::size_t bytes = 0;
            DWORD sent = 0;
            // A start equal to the number of findings gives an empty last page. A start beyond it
            // also adds none, but LoadServiceReport then refuses the record, because its start
            // exceeds its total.
            for (std::size_t i = first_finding; i < r.findings.size(); ++i) {
                const PolicyPtr nested = finding_record(r.findings[i]);
                if (nested == nullptr) {
                    // The builder has to be closed to get a record that PolicyFree can release. A
                    // report with one finding missing is not returned.
                    PolicyFree(PolicyClose(b));
                    return nullptr;
                }
                const DWORD size = PolicyGetSize(nested.get());
                // Tested before adding and only for a finding that exists, so exactly max_findings
                // findings leave `more` false. With max_bytes 1000 and findings of 400 bytes, the
                // first two pass (0 + 400, then 408 + 400) and the third, at 816 + 400, sets
                // `more`.
                if (sent == max_findings || bytes + size > max_bytes) {
                    if (more != nullptr) {
                        *more = true;
                    }
                    break;
                }
                PolicyAddEntry(b, field::kFinding, nested.get(), size, 0);
                // Each finding counts 8 bytes beyond its record's size towards the limit.
                bytes += size + 8;
                ++sent;
            }
        }
        return PolicyClose(b);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Reads into a local report and replaces `out` only at the end. A null record is refused here, so
// callers can pass nested_record's result straight in.
bool LoadServiceReport(POLICY* record, ServiceReport& out) {
    try {
        if (record == nullptr || PolicyGetType(record) != tsl::service::kReportRecord) {
            return false;
        }
        ServiceReport r;
        std::uint64_t started = 0;
        std::uint64_t ended = 0;
        // All fifteen single entries are required. Id 0 is refused, since ListServiceReports uses
        // 0 for "none seen yet". Kind and state are not checked for range; the name functions turn
        // unknown values into "unknown".
        if (!read_u32(record, field::kId, r.id) || r.id == 0 ||
            !read_text(record, field::kTask, r.task) || !read_u32(record, field::kKind, r.kind) ||
            !read_u32(record, field::kState, r.state) ||
            !read_u64(record, field::kStarted, started) ||
            !read_u64(record, field::kEnded, ended) || !read_u64(record, field::kFiles, r.files) ||
            !read_u64(record, field::kBytes, r.bytes) ||
            !read_u64(record, field::kDetections, r.detections) ||
            !read_u64(record, field::kUnreadable, r.unreadable) ||
            !read_u64(record, field::kFromCache, r.from_cache) ||
            !read_text(record, field::kError, r.error) ||
            !read_u32(record, field::kFindingsTotal, r.findings_total) ||
            !read_u32(record, field::kFindingsLeftOut, r.findings_left_out) ||
            !read_u32(record, field::kFirstFinding, r.first_finding)) {
            return false;
        }
        r.started_at = static_cast<std::int64_t>(started);
        r.ended_at = static_cast<std::int64_t>(ended);
        // Objects may be absent, as they are in a summary record; that is no error.
        for (POLICY_ENTRY* e = PolicyFindEntry(record, field::kObject); e != nullptr;
             e = PolicyNextEntryWithId(record, e, field::kObject)) {
            r.objects.push_back(tsl::entry_text(e));
        }
        for (POLICY_ENTRY* e = PolicyFindEntry(record, field::kFinding); e != nullptr;
             e = PolicyNextEntryWithId(record, e, field::kFinding)) {
            ServiceReportFinding f;
            if (!read_finding(e, f)) {
                return false;
            }
            r.findings.push_back(std::move(f));
        }
        // The findings must fit inside the announced total: start 3 with 2 findings passes for a
        // total of 5 and fails for 4. A larger total is normal for a page or a summary. The sum is
        // made in 64 bits so that a start near 0xFFFFFFFF cannot wrap and pass.
        if (static_cast<std::uint64_t>(r.first_finding) + r.findings.size() > r.findings_total) {
            return false;
        }
        out = std::move(r);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Collects pages in a local list, so `out` changes only after the last page has checked out.
bool ListServiceReports(CInterfaceCCServiceIPCServer& connection, std::vector<ServiceReport>& out,
                        DWORD timeout) {
    try {
        std::vector<ServiceReport> all;
        DWORD first = 1;
        for (;;) {
            POLICY_BUILDER* b = PolicyCreate(tsl::service::kListReportsCommand, 0, 0);
            PolicyAddDword(b, re::kFirstId, first);
            const PolicyPtr reply =
                tsl::service::exchange(connection, tsl::service::kListReportsCommand, b, timeout);
            DWORD status = 0;
            DWORD more = 0;
            // Any status but kReportsListed fails the call, unlike ListQuarantinePage, which
            // reports an unavailable service through its result.
            if (reply == nullptr || !read_u32(reply.get(), re::kStatus, status) ||
                status != tsl::service::kReportsListed || !read_u32(reply.get(), re::kMore, more)) {
                return false;
            }
            DWORD last = 0;
            std::size_t listed = 0;
            for (POLICY_ENTRY* e = PolicyFindEntry(reply.get(), re::kItem); e != nullptr;
                 e = PolicyNextEntryWithId(reply.get(), e, re::kItem)) {
                ServiceReport r;
                // Ids must rise strictly from `first`: after a request from 4, the reports 4 and 6
                // pass, while 3 or a second 6 ends the call.
                if (!LoadServiceReport(tsl::policy::nested_record(e), r) || r.id < first ||
                    r.id <= last) {
                    return false;  // not a report, or out of order: nothing to page on
                }
                last = r.id;
                all.push_back(std::move(r));
                ++listed;
            }
            // The highest id ends the listing even if the reply announces more, because last + 1
            // would wrap to 0.
            if (more == 0 || last == 0xFFFFFFFFu) {
                break;
            }
            if (listed == 0) {
                return false;  // "more" with nothing listed would never end
            }
            first = last + 1;
        }
        out = std::move(all);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// The return value tells whether the exchange worked, `found` whether the report exists. When the
// call returns false, both `found` and `out` keep their old values; when the report is missing,
// only `found` is set.
bool GetServiceReport(CInterfaceCCServiceIPCServer& connection, DWORD id, ServiceReport& out,
                      bool& found, DWORD timeout) {
    try {
        ServiceReport whole;
        // The number of findings received so far, which is also the position the next request
        // starts from.
        DWORD next = 0;
        for (bool first_page = true;; first_page = false) {
            POLICY_BUILDER* b = PolicyCreate(tsl::service::kGetReportCommand, 0, 0);
            PolicyAddDword(b, re::kReportId, id);
            PolicyAddDword(b, re::kFirstFinding, next);
            const PolicyPtr reply =
                tsl::service::exchange(connection, tsl::service::kGetReportCommand, b, timeout);
            DWORD status = 0;
            DWORD more = 0;
            if (reply == nullptr || !read_u32(reply.get(), re::kStatus, status) ||
                !read_u32(reply.get(), re::kMore, more)) {
                return false;
            }
            // Missing is a proper answer only to the first request. Later it means that the pages
            // already held can no longer be completed.
            if (status == tsl::service::kReportMissing) {
                if (!first_page) {
                    return false;  // deleted between pages
                }
                found = false;
                return true;
            }
            ServiceReport page;
            // The page must name the requested report and start exactly where the last one ended;
            // otherwise findings could be repeated, skipped or mixed with another report's.
            if (status != tsl::service::kReportFound ||
                !LoadServiceReport(
                    tsl::policy::nested_record(PolicyFindEntry(reply.get(), re::kItem)), page) ||
                page.id != id || page.first_finding != next) {
                return false;
            }
            if (more != 0 && page.findings.empty()) {
                return false;  // would never end
            }
            // Pages of 100 and 40 findings take `next` from 0 to 100 to 140. LoadServiceReport has
            // checked that start plus count stays within a 32-bit total, so the sum cannot wrap.
            // It is taken before the moves below empty the page.
            next += static_cast<DWORD>(page.findings.size());
            if (first_page) {
                // The first page supplies the summary fields and the objects; later pages add only
                // their findings.
                whole = std::move(page);
            } else {
                for (ServiceReportFinding& f : page.findings) {
                    whole.findings.push_back(std::move(f));
                }
            }
            if (more == 0) {
                break;
            }
        }
        whole.first_finding = 0;
        out = std::move(whole);
        found = true;
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// True means that a reply arrived and checked out, not that files were moved. The caller reads the
// outcome from the status, the moved count and the failures in `out`.
bool QuarantineReportDetections(CInterfaceCCServiceIPCServer& connection, DWORD id,
                                ReportQuarantineResult& out, DWORD timeout) {
    try {
        POLICY_BUILDER* b = PolicyCreate(tsl::service::kQuarantineReportCommand, 0, 0);
        PolicyAddDword(b, re::kReportId, id);
        const PolicyPtr reply =
            tsl::service::exchange(connection, tsl::service::kQuarantineReportCommand, b, timeout);
        ReportQuarantineResult result;
        // A status above kReportRefused is treated as a broken reply instead of being passed on.
        // The moved count is required with every status, a refusal included.
        if (reply == nullptr || !read_u32(reply.get(), re::kStatus, result.status) ||
            result.status > tsl::service::kReportRefused ||
            !read_u32(reply.get(), re::kMoved, result.moved)) {
            return false;
        }
        // No failure entries is a valid reply, but one that does not check out discards the whole
        // result, including the moved count.
        for (POLICY_ENTRY* e = PolicyFindEntry(reply.get(), re::kItem); e != nullptr;
             e = PolicyNextEntryWithId(reply.get(), e, re::kItem)) {
            POLICY* nested = tsl::policy::nested_record(e);
            ReportQuarantineFailure failure;
            // In the failure record, entry 1 is the path and entry 2 the reason; both must be
            // present.
            if (nested == nullptr || PolicyGetType(nested) != tsl::service::kReportFailureRecord ||
                !read_text(nested, 1, failure.path) || !read_text(nested, 2, failure.reason)) {
                return false;
            }
            result.failures.push_back(std::move(failure));
        }
        out = std::move(result);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}
