// tslctl report list, show and delete, and the quarantine of a report's detections (quarantine
// add --report). The reports come from the service's report extensions
// (tessaline/service/report_extensions.h); delete goes through the protocol's own requests, which
// the service answers with nothing, so tslctl asks the listing afterwards whether they are gone.
#include <ctime>

#include "tessaline/service/report_extensions.h"
#include "tessaline/service/service_protocol.h"
#include "tools/tslctl/commands.h"

namespace tsl::tslctl {
namespace {

using tools::Json;
using tsl::service::ReportAction;

// Turns seconds since 1970 into text for people; the JSON output keeps the raw numbers instead.
// For example 86400 becomes "1970-01-02 00:00:00 UTC".
std::string utc(std::int64_t seconds) {
    // Zero and negative values count as no time at all, so a report whose ended_at is 0 shows "-"
    // and not a date in 1970.
    if (seconds <= 0) {
        return "-";
    }
    const auto t = static_cast<std::time_t>(seconds);
    // gmtime hands back a pointer to storage that the next call may overwrite, so the fields are
    // formatted at once and the pointer never leaves this function. It gives null for a time it
    // cannot represent, and then the bare number is shown.
    const std::tm* tm = std::gmtime(&t);
    if (tm == nullptr) {
        return std::to_string(seconds);
    }
    // With a four-digit year the text takes 23 characters and its terminator, which fits in 32.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", tm);
    return text;
}

Json counts_json(const ServiceReport& r) {
    Json counts = Json::object();
    counts.set("files", Json::integer(static_cast<std::int64_t>(r.files)));
    counts.set("bytes", Json::integer(static_cast<std::int64_t>(r.bytes)));
    counts.set("detections", Json::integer(static_cast<std::int64_t>(r.detections)));
    counts.set("unreadable", Json::integer(static_cast<std::int64_t>(r.unreadable)));
    counts.set("from_cache", Json::integer(static_cast<std::int64_t>(r.from_cache)));
    return counts;
}

// Builds the part of a report that list and show have in common. show adds its objects and
// findings to the same object, so a key changed here changes in both outputs.
Json summary_json(const ServiceReport& r) {
    Json j = Json::object();
    j.set("id", Json::integer(r.id));
    j.set("task", Json::string(r.task));
    j.set("kind", Json::string(service::report_kind_name(r.kind)));
    j.set("state", Json::string(service::report_state_name(r.state)));
    j.set("started_at", Json::integer(r.started_at));
    j.set("ended_at", Json::integer(r.ended_at));
    j.set("counts", counts_json(r));
    // The key is missing, not empty, when the report has no error, so a reader of the JSON has to
    // test for it.
    if (!r.error.empty()) {
        j.set("error", Json::string(r.error));
    }
    return j;
}

// What was done with a finding, in words.
std::string action_text(const ServiceReportFinding& f) {
    // The action arrives as a plain number and may match no enumerator. Each case returns, so such
    // a value falls out of the switch to "unknown". There is no default, which lets a compiler
    // warn when a new ReportAction has no text here.
    switch (static_cast<ReportAction>(f.action)) {
        case ReportAction::quarantined:
            return "quarantined as item " + std::to_string(f.item_id);
        case ReportAction::left:
            return "left";
        case ReportAction::left_refused:
            return "left: " + f.reason;
        case ReportAction::not_readable:
            return "not readable";
        case ReportAction::not_judged:
            return "not judged";
    }
    return "unknown";
}

// One query fetches the reports, and both output forms are made from that one vector in the order
// the service gave.
int list(Context& c) {
    if (const int s = c.connect(); s != kOk) {
        return s;
    }
    std::vector<ServiceReport> reports;
    if (!ListServiceReports(c.service(), reports, c.options().timeout)) {
        return c.query_failed("the report listing");
    }
    // With no reports the JSON is still an object with an empty "reports" array; the sentence
    // about keeping none is for the text form only.
    if (c.json()) {
        Json all = Json::array();
        for (const ServiceReport& r : reports) {
            all.push(summary_json(r));
        }
        Json j = Json::object();
        j.set("reports", std::move(all));
        c.print(j);
        return kOk;
    }
    if (reports.empty()) {
        c.out() << "the service keeps no reports\n";
    }
    for (const ServiceReport& r : reports) {
        c.out() << "report " << r.id << ": " << r.task << " (" << service::report_kind_name(r.kind)
                << "), " << service::report_state_name(r.state) << ", started " << utc(r.started_at)
                << ", " << r.files << " files, " << r.detections << " detections\n";
    }
    return kOk;
}

// Reads an id for show and for the quarantine. The bounds leave out 0 and 0xFFFFFFFF, so neither
// ever reaches the service from those two. On failure id keeps its old value, and callers must not
// use it.
bool report_id(const std::string& text, DWORD& id) {
    // The value is parsed in a long long because the upper bound does not fit a signed 32-bit
    // type; after the range check the cast to DWORD loses nothing.
    long long value = 0;
    if (!parse_number(text, 1, 0xFFFFFFFEll, value)) {
        return false;
    }
    id = static_cast<DWORD>(value);
    return true;
}

// The arguments are checked before connecting, so a mistyped id is reported as a usage error even
// when no service is running.
int show(Context& c, const Args& args) {
    DWORD id = 0;
    if (args.size() != 1) {
        return c.usage("'show' takes one report id");
    }
    if (!report_id(args[0], id)) {
        return c.usage("'" + args[0] + "' is not a report id");
    }
    if (const int s = c.connect(); s != kOk) {
        return s;
    }
    ServiceReport r;
    // Two different failures are kept apart: the call returning false means the query itself
    // failed, while found staying false means it was answered but there is no such report. found
    // is looked at only after the call succeeded.
    bool found = false;
    if (!GetServiceReport(c.service(), id, r, found, c.options().timeout)) {
        return c.query_failed("report " + std::to_string(id));
    }
    if (!found) {
        return c.fail(kFailed, "the service keeps no report " + std::to_string(id));
    }
    if (c.json()) {
        Json j = summary_json(r);
        Json objects = Json::array();
        for (const std::string& o : r.objects) {
            objects.push(Json::string(o));
        }
        j.set("objects", std::move(objects));
        Json findings = Json::array();
        for (const ServiceReportFinding& f : r.findings) {
            Json one = Json::object();
            one.set("kind", Json::string(service::report_finding_kind_name(f.kind)));
            one.set("path", Json::string(f.path));
            one.set("detail", Json::string(f.detail));
            one.set("action", Json::string(service::report_action_name(f.action)));
            // item_id is passed on only for a finding that was quarantined. For the other actions
            // the key is left out, so nobody takes a leftover number for a quarantine item.
            if (f.action == static_cast<DWORD>(ReportAction::quarantined)) {
                one.set("item", Json::integer(f.item_id));
            }
            if (!f.reason.empty()) {
                one.set("reason", Json::string(f.reason));
            }
            findings.push(std::move(one));
        }
        j.set("findings", std::move(findings));
        // Given even when it is 0, unlike the text form, which mentions it only above 0.
        j.set("findings_left_out", Json::integer(r.findings_left_out));
        c.print(j);
        return kOk;
    }
    std::ostream& o = c.out();
    // These three kinds get the word "scan" after their name in the heading; another kind closes
    // the parenthesis right after the name.
    const bool scan = r.kind == static_cast<DWORD>(service::ReportKind::full) ||
                      r.kind == static_cast<DWORD>(service::ReportKind::removable) ||
                      r.kind == static_cast<DWORD>(service::ReportKind::objects);
    o << "report " << r.id << ": " << r.task << " (" << service::report_kind_name(r.kind)
      << (scan ? " scan)\n" : ")\n");
    o << "  started:  " << utc(r.started_at) << "\n"
      << "  ended:    " << utc(r.ended_at) << "\n"
      << "  outcome:  " << service::report_state_name(r.state);
    if (!r.error.empty()) {
        o << ": " << r.error;
    }
    o << "\n";
    if (!r.objects.empty()) {
        o << "  scanned:";
        for (const std::string& object : r.objects) {
            o << " " << object;
        }
        o << "\n";
    }
    o << "  files:    " << r.files << " (" << r.bytes << " bytes; " << r.from_cache
      << " known clean from earlier scans)\n"
      << "  detections: " << r.detections << ", unreadable: " << r.unreadable << "\n";
    for (const ServiceReportFinding& f : r.findings) {
        // A detection puts its detail first and what was done in parentheses. Other findings turn
        // this round, because there the action is the news: a path "a.zip" that was not readable
        // with the detail "locked" prints as "a.zip: not readable (locked)".
        if (f.kind == static_cast<DWORD>(service::ReportFindingKind::detected)) {
            o << "  " << f.path << ": " << f.detail << " (" << action_text(f) << ")\n";
        } else {
            o << "  " << f.path << ": " << action_text(f) << " (" << f.detail << ")\n";
        }
    }
    if (r.findings_left_out > 0) {
        o << "  (" << r.findings_left_out << " more findings were counted, not kept)\n";
    }
    return kOk;
}

// Checks every argument before it connects, so one bad id in a list means that no delete is sent
// for the others either.
int remove(Context& c, Args& args) {
    // The flag has to be gone from args before the next checks: whatever is left is taken for ids,
    // and --all on its own must leave args empty.
    const bool all = take_flag(args, "--all");
    if (const std::string* stray = stray_option(args)) {
        return c.usage("unknown option " + *stray);
    }
    // With --all and an id both sides are true, with neither both are false, and each of these is
    // refused. Only --all alone or ids alone get past.
    if (all == !args.empty()) {  // neither or both
        return c.usage("'delete' takes report ids or --all");
    }
    std::vector<int> ids;
    for (const std::string& a : args) {
        long long id = 0;
        if (!parse_number(a, 0, 0xFFFFFFFFll, id)) {
            return c.usage("'" + a + "' is not a report id");
        }
        // The request takes the id as an int, so ids above 0x7FFFFFFF travel as negative numbers:
        // 4294967295 becomes -1. The bits stay the same, and the JSON below casts back to DWORD to
        // show the number that was typed.
        ids.push_back(static_cast<int>(static_cast<DWORD>(id)));
    }
    if (const int s = c.connect(); s != kOk) {
        return s;
    }
    if (all && !c.service().DeleteAllReportManagerRecords(c.options().timeout)) {
        return c.connection_broke();
    }
    // Ids go out one by one in the order given, and a repeated id is sent and counted twice. If
    // the connection breaks halfway, the requests already sent are not taken back.
    for (const int id : ids) {
        if (!c.service().DeleteReportManagerRecord(id, c.options().timeout)) {
            return c.connection_broke();
        }
    }
    // Sending without an error is not enough to report success; the connection must also still be
    // in step after the last request.
    if (!c.in_step()) {
        return c.connection_broke();
    }
    if (c.json()) {
        Json j = Json::object();
        if (all) {
            // "asked_to_delete" has two shapes: the string "all", or an array of ids.
            j.set("asked_to_delete", Json::string("all"));
        } else {
            Json list = Json::array();
            for (const int id : ids) {
                list.push(Json::integer(static_cast<DWORD>(id)));
            }
            j.set("asked_to_delete", std::move(list));
        }
        // Always false here, since this function only knows that the requests were sent, not what
        // became of them.
        j.set("confirmed", Json::boolean(false));
        c.print(j);
        return kOk;
    }
    c.done(all ? std::string("asked the service to delete every report record")
               : "asked the service to delete " + std::to_string(ids.size()) + " report record(s)");
    c.note("the service does not tell whether a report record existed");
    return kOk;
}

}  // namespace

// Takes the id as typed and checks it with the same rule as show, so the caller need not parse it
// first.
int quarantine_report(Context& c, const std::string& id_text) {
    DWORD id = 0;
    if (!report_id(id_text, id)) {
        return c.usage("'" + id_text + "' is not a report id");
    }
    if (const int s = c.connect(); s != kOk) {
        return s;
    }
    ReportQuarantineResult result;
    if (!QuarantineReportDetections(c.service(), id, result, c.options().timeout)) {
        return c.query_failed("the quarantine of report " + std::to_string(id));
    }
    // These three answers mean that the request as a whole was turned down. Any other status goes
    // on to the per-file results, so a new refusal code needs a case of its own here or it would
    // be printed as a finished move.
    switch (result.status) {
        case service::kReportMissing:
            return c.fail(kFailed, "the service keeps no report " + std::to_string(id));
        case service::kReportQuarantineOff:
            return c.fail(kFailed, "the service's quarantine is off (its log tells why)");
        case service::kReportRefused:
            return c.fail(kFailed, "only an administrator may quarantine a report's detections");
        default:
            break;
    }
    // Starts as success and takes the value of c.fail as soon as one file stayed behind. The loop
    // goes on after a failure, so every such file is named.
    int status = kOk;
    Json failures = Json::array();
    for (const ReportQuarantineFailure& f : result.failures) {
        status = c.fail(kFailed, f.path + " stays where it is: " + f.reason);
        Json j = Json::object();
        j.set("path", Json::string(f.path));
        j.set("reason", Json::string(f.reason));
        failures.push(std::move(j));
    }
    if (c.json()) {
        Json j = Json::object();
        j.set("report", Json::integer(id));
        j.set("moved", Json::integer(result.moved));
        j.set("left", std::move(failures));
        c.print(j);
        return status;
    }
    // Printed after a partial move too: with 3 moved and 1 left, the failure is reported first,
    // then this line with 3, and the command still returns the failure status.
    c.done(std::to_string(result.moved) + " detection(s) of report " + std::to_string(id) +
           " moved into the quarantine");
    return status;
}

int report_command(Context& c, Args& args) {
    if (args.empty()) {
        return c.usage("'report' needs list, show or delete");
    }
    // A copy, because the erase on the next line removes the element it comes from.
    const std::string verb = args[0];
    args.erase(args.begin());
    // delete is handed over before the check for stray options, which would otherwise reject its
    // --all. list and show have no options of their own, so anything that looks like one is
    // refused for them.
    if (verb == "delete") {
        return remove(c, args);
    }
    if (const std::string* stray = stray_option(args)) {
        return c.usage("unknown option " + *stray);
    }
    if (verb == "list") {
        return args.empty() ? list(c) : c.usage("'list' takes no arguments");
    }
    if (verb == "show") {
        return show(c, args);
    }
    return c.usage(unknown_word("report command", verb, {"delete", "list", "show"}));
}

}  // namespace tsl::tslctl
