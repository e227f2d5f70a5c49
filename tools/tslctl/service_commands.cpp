// tslctl connect, status and quit.
#include <chrono>
#include <thread>

#include "tessaline/ipc.h"
#include "tessaline/records/product_version.h"
#include "tessaline/records/status.h"
#include "tessaline/records/task_state.h"
#include "tessaline/service/service_protocol.h"
#include "tools/common/machine.h"
#include "tools/tslctl/commands.h"
#include "tools/tslctl/task_view.h"

namespace tsl::tslctl {

using tools::Json;

namespace {

// The status records' State words as the service means them (ccservice/core/status_records.h).
const char* full_scan_state(DWORD state) {
    // The position in the array is the State number, so the order must not change and new names go
    // at the end. State 2 gives "completed-clean"; 7 and above give "unknown" instead of reading
    // past the array.
    constexpr const char* kNames[] = {
        "never-run", "running", "completed-clean", "completed-with-detections",
        "stopped",   "failed",  "interrupted"};
    return state < std::size(kNames) ? kNames[state] : "unknown";
}

const char* update_state(DWORD state) {
    // Indexed by number in the same way, with 3 and above as "unknown".
    constexpr const char* kNames[] = {"never-updated", "updated", "update-failed"};
    return state < std::size(kNames) ? kNames[state] : "unknown";
}

// The status records, when the service composes them (an older one answers none).
struct StatusRecords {
    // While this is false the three records below must not be used, as some or all of them may
    // never have been filled.
    bool known = false;
    Private::CFullScanStatus_v1 full_scan;
    Private::CUPDStatus_v1 update;
    Private::CRTPGUIStatus_v1 rtp;
};

// All three records count as one unit. The && stops at the first query that does not return 1, so
// later ones are not sent, and known stays false even if an earlier record did arrive.
StatusRecords status_records(Context& c) {
    StatusRecords s;
    s.known = c.service().GetUserSettingsFromService(s.full_scan, c.options().timeout) == 1 &&
              c.service().GetUserSettingsFromService(s.update, c.options().timeout) == 1 &&
              c.service().GetUserSettingsFromService(s.rtp, c.options().timeout) == 1;
    return s;
}

}  // namespace

// Connecting is the whole test: no further request is sent, and a failure returns the status that
// c.connect gave.
int connect_command(Context& c, Args& args) {
    if (!args.empty()) {
        return c.usage("'connect' takes no arguments");
    }
    if (const int s = c.connect(); s != kOk) {
        return s;
    }
    if (c.json()) {
        Json j = Json::object();
        j.set("connected", Json::boolean(true));
        j.set("root", Json::string(tools::machine_root()));
        c.print(j);
    } else {
        c.done("the service answers under " + tools::machine_root());
    }
    return kOk;
}

// Everything is fetched before anything is printed, so a failed query never leaves half a report
// behind. The product version and the task states are required and end the command when missing;
// the status records are optional and only shorten the output.
int status_command(Context& c, Args& args) {
    if (!args.empty()) {
        return c.usage("'status' takes no arguments");
    }
    if (const int s = c.connect(); s != kOk) {
        return s;
    }
    Private::CProductVersion_v1 version;
    if (c.service().GetUserSettingsFromService(version, c.options().timeout) != 1) {
        return c.query_failed("with the product version");
    }
    const int load = c.service().GetAVSLoadPercent(c.options().timeout);
    const char* const names[] = {"CCT_FullScan", "CCT_RemovableScan", "CCT_Updater"};
    // Runs parallel to names: states[i] belongs to names[i] in the queries and in both output
    // forms. Its size comes from names, so adding a task there is enough.
    std::vector<Private::CCTaskStateInfo_v1> states(std::size(names));
    for (std::size_t i = 0; i < std::size(names); ++i) {
        if (!c.task_state(names[i], states[i])) {
            return c.query_failed(std::string("with the state of ") + names[i]);
        }
    }
    const StatusRecords records = status_records(c);
    if (c.json()) {
        Json j = Json::object();
        // Without the records the keys full_scan, update and real_time are absent altogether, so a
        // script can tell "not known" from "not running".
        if (records.known) {
            const Private::CFullScanStatus_v1& f = records.full_scan;
            Json full = Json::object();
            full.set("state", Json::string(full_scan_state(f.State)));
            full.set("running", Json::boolean(f.Flag1 != 0));
            full.set("detections_left", Json::boolean(f.Flag3 != 0));
            full.set("due", Json::boolean(f.Flag4 != 0));
            full.set("settings_status", Json::integer(f.SettingsStatus));
            j.set("full_scan", std::move(full));
            const Private::CUPDStatus_v1& u = records.update;
            Json update = Json::object();
            update.set("state", Json::string(update_state(u.State)));
            update.set("running", Json::boolean(u.SecondState != 0));
            // The same field name means different things in the two records: Flag1 is "running"
            // for the full scan but "out of date" for the update, where running is in SecondState.
            update.set("out_of_date", Json::boolean(u.Flag1 != 0));
            update.set("last_success", Json::integer(u.Value1));
            update.set("bases_date", Json::integer(u.Value2));
            update.set("signatures", Json::integer(u.Value3));
            j.set("update", std::move(update));
            Json rtp = Json::object();
            // State 0 has a name and other values are given as digits, but as a string, so the
            // type of this key does not change: 0 gives "unavailable", 3 gives "3".
            rtp.set("state",
                    Json::string(records.rtp.State == 0 ? std::string("unavailable")
                                                        : std::to_string(records.rtp.State)));
            rtp.set("settings_status", Json::integer(records.rtp.SettingsStatus));
            j.set("real_time", std::move(rtp));
        }
        Json v = Json::object();
        v.set("major", Json::integer(version.VersionMajor));
        v.set("minor", Json::integer(version.VersionMinor));
        v.set("build", Json::integer(version.VersionBuild));
        j.set("version", std::move(v));
        j.set("load", Json::integer(load));
        Json tasks = Json::array();
        for (std::size_t i = 0; i < std::size(names); ++i) {
            tasks.push(task_json(names[i], states[i]));
        }
        j.set("tasks", std::move(tasks));
        c.print(j);
        return kOk;
    }
    c.out() << "Tessaline " << version.VersionMajor << "." << version.VersionMinor << "."
            << version.VersionBuild << ", service under " << tools::machine_root() << "\n"
            << "load: " << load << "%\n";
    for (std::size_t i = 0; i < std::size(names); ++i) {
        c.out() << task_line(names[i], states[i]) << "\n";
    }
    if (records.known) {
        const Private::CFullScanStatus_v1& f = records.full_scan;
        c.out() << "full scan: " << full_scan_state(f.State) << (f.Flag1 != 0 ? ", running" : "")
                << (f.Flag3 != 0 ? ", detections left where they were" : "")
                << (f.Flag4 != 0 ? ", one is due" : "") << "\n";
        const Private::CUPDStatus_v1& u = records.update;
        c.out() << "update: " << update_state(u.State) << (u.SecondState != 0 ? ", running" : "")
                << (u.Flag1 != 0 ? ", the bases are out of date" : "");
        // A count of 0 is left out of the text, while the JSON above still gives it as 0.
        if (u.Value3 != 0) {
            c.out() << ", " << u.Value3 << " signatures";
        }
        c.out() << "\n"
                << "real-time protection: "
                << (records.rtp.State == 0 ? std::string("unavailable")
                                           : std::to_string(records.rtp.State))
                << "\n";
    }
    return kOk;
}

// Asks the service to stop and then waits until it really has, so that a script can go on with
// work that needs it gone.
int quit_command(Context& c, Args& args) {
    if (!args.empty()) {
        return c.usage("'quit' takes no arguments");
    }
    if (const int s = c.connect(); s != kOk) {
        return s;
    }
    if (c.service().SendQuitCommand(c.options().timeout) == 0) {
        return c.connection_broke();
    }
    // The client is done with its own connection here; from now on the loop judges the service by
    // fresh connection attempts alone.
    c.service().Disconnect();
    // Gone once nothing listens at its name any more.
    const int seconds = c.options().wait > 0 ? c.options().wait : 5;
    // The steady clock keeps the wait right even if the system time is changed meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        // There are three outcomes. Null means nobody listens, which is the goal. The refused
        // handle means that the service is still there but turned this attempt away; it is a
        // marker and must not be closed. Anything else is a real connection, which has to be
        // closed or each round would leave one open.
        void* probe = IpcConnect(service::kServiceServerName, 200);
        if (probe == nullptr) {
            break;
        }
        if (probe != IpcRefusedHandle()) {
            IpcClose(probe);
        }
        // Checked after the probe, so there is at least one attempt, and a service that went away
        // just before the deadline still counts as stopped. The total wait can run over by the
        // length of one probe and one pause.
        if (std::chrono::steady_clock::now() >= deadline) {
            return c.fail(kTimedOut, "the service was asked to quit but still listens after " +
                                         std::to_string(seconds) + " s");
        }
        // Keeps the loop from spinning when probes come back at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (c.json()) {
        Json j = Json::object();
        j.set("stopped", Json::boolean(true));
        c.print(j);
    } else {
        c.done("the service has stopped");
    }
    return kOk;
}

}  // namespace tsl::tslctl
