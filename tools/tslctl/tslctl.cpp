#include "tools/tslctl/tslctl.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <thread>

#include "ipc/ipc.h"
#include "tessaline/env/app_data_folders.h"
#include "tessaline/platform/paths.h"
#include "tessaline/records/product_version.h"
#include "tessaline/records/scan_objects.h"
#include "tessaline/records/settings_ods.h"
#include "tessaline/records/settings_rtp.h"
#include "tessaline/records/task_state.h"
#include "tessaline/service/service_protocol.h"
#include "tessaline/service/task_descriptors.h"
#include "tessaline/service/task_types.h"
#include "tools/common/json.h"
#include "tools/common/quarantine_index.h"
#include "tools/common/record_catalog.h"
#include "tools/common/record_fields.h"
#include "tools/tslctl/service_connection.h"

namespace tsl::tslctl {

std::string state_name(unsigned long state) {
    const char* name = service::task_state_name(static_cast<DWORD>(state));
    return name != nullptr && state <= 0xFFFFFFFFul ? name : std::to_string(state);
}

namespace {

using tools::Json;

constexpr DWORD kNoReport = service::kNoReportId;

struct Options {
    int wait = 5;
    DWORD timeout = 10000;
    bool quiet = false;
    bool json = false;
};

// A task named on the command line, as the library's descriptor of it.
struct NamedTask final : CInterfaceTask {
    explicit NamedTask(std::string text) : name(std::move(text)) {}
    const char* Name() const override { return name.c_str(); }
    std::string name;
};

struct TaskChoice {
    std::string name;
    std::unique_ptr<NamedTask> owned;
    CInterfaceTask* descriptor = nullptr;
};

TaskChoice choose_task(const std::string& given) {
    static CFullScanTask full;
    static CRemovableObjectsScanTask removable;
    static CUpdaterTask updater;
    TaskChoice c;
    if (given == "full-scan" || given == "CCT_FullScan") {
        c.name = "CCT_FullScan";
        c.descriptor = &full;
    } else if (given == "removable-scan" || given == "CCT_RemovableScan") {
        c.name = "CCT_RemovableScan";
        c.descriptor = &removable;
    } else if (given == "updater" || given == "CCT_Updater") {
        c.name = "CCT_Updater";
        c.descriptor = &updater;
    } else {
        c.name = given;
        c.owned = std::make_unique<NamedTask>(given);
        c.descriptor = c.owned.get();
    }
    return c;
}

bool parse_number(const std::string& text, long long low, long long high, long long& out) {
    if (text.empty() || text.size() > 12) {
        return false;
    }
    char* end = nullptr;
    out = std::strtoll(text.c_str(), &end, 10);
    return end != nullptr && *end == 0 && out >= low && out <= high;
}

std::string host_folder(const std::string& windows_folder) {
    std::string host = platform::host_path(windows_folder.c_str());
    while (host.size() > 1 && host.back() == '/') {
        host.pop_back();
    }
    return host;
}

class Tool {
public:
    Tool(Options options, std::ostream& out, std::ostream& err)
        : o_(options), out_(out), err_(err) {}

    int command(const std::string& name, std::vector<std::string> args);

private:
    // ---- plumbing ----
    int fail(int status, const std::string& message) {
        err_ << "tslctl: " << message << "\n";
        return status;
    }
    int usage(const std::string& command, const std::string& message) {
        err_ << "tslctl: " << message << "\nTry 'tslctl " << command << " --help'.\n";
        return kUsage;
    }
    int connect();
    // A query that always gets its reply: true while the service answers. Requests on one
    // connection are answered in order, so after it the service has done what was sent before.
    bool in_step();
    // After a failed query: kNoService when the service no longer answers at all.
    int query_failed(const std::string& what) {
        if (!in_step()) {
            return fail(kNoService, "the connection to the service broke");
        }
        return fail(kFailed, "the service did not answer " + what);
    }
    int not_sent() { return fail(kNoService, "the connection to the service broke"); }
    bool task_state(const std::string& name, Private::CCTaskStateInfo_v1& info) {
        return conn_->GetTaskState(name.c_str(), info, o_.timeout) == 1;
    }
    std::string quarantine_index_file() const {
        return host_folder(AppDataFolders().QuarantineFolder()) + "/" + tools::kQuarantineIndexName;
    }
    void print_json(const Json& j) { out_ << j.dump(2) << "\n"; }

    // ---- commands ----
    int connect_command();
    int status();
    int settings(std::vector<std::string>& args);
    int settings_list();
    int settings_get(const tools::RecordKind& kind);
    int settings_set(const tools::RecordKind& kind, const std::vector<std::string>& assignments,
                     const std::string& from);
    int settings_reset(const std::string& which);
    int send_settings(const tools::RecordKind& kind, CBase& record);
    bool fetch(CBase& record);
    int task(std::vector<std::string>& args);
    int manage(const std::string& verb, const std::string& given, const std::string& text);
    int show_task(const std::string& name);
    int wait_task(const std::string& name, long long seconds);
    int scan(const std::vector<std::string>& paths, DWORD kind, const std::string& text);
    int quarantine(std::vector<std::string>& args);
    int quarantine_add(const std::vector<std::string>& paths);
    int quarantine_list();
    int quarantine_restore(const std::vector<std::string>& which, bool force);
    int quarantine_remove(const std::vector<std::string>& which);
    int report(std::vector<std::string>& args);
    int quit();

    Json task_json(const std::string& name, const Private::CCTaskStateInfo_v1& info) const;
    std::string task_line(const std::string& name, const Private::CCTaskStateInfo_v1& info) const;

    Options o_;
    std::ostream& out_;
    std::ostream& err_;
    std::unique_ptr<ServiceConnection> conn_;
};

// Takes the flag out of the arguments; true when it was there.
bool take_flag(std::vector<std::string>& args, const std::string& flag) {
    for (auto it = args.begin(); it != args.end(); ++it) {
        if (*it == flag) {
            args.erase(it);
            return true;
        }
    }
    return false;
}

// Takes "--name VALUE" out of the arguments. False when the flag has no value.
bool take_value(std::vector<std::string>& args, const std::string& flag, std::string& value,
                bool& given) {
    given = false;
    for (auto it = args.begin(); it != args.end(); ++it) {
        if (*it == flag) {
            if (std::next(it) == args.end()) {
                return false;
            }
            value = *std::next(it);
            args.erase(it, it + 2);
            given = true;
            return true;
        }
    }
    return true;
}

// An argument that looks like an option but is none of the command's.
const std::string* stray_option(const std::vector<std::string>& args) {
    for (const std::string& a : args) {
        if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
            return &a;
        }
    }
    return nullptr;
}

int Tool::connect() {
    if (conn_ != nullptr) {
        return kOk;
    }
    const std::string root = platform::root_folder();
    conn_ = std::make_unique<ServiceConnection>(o_.wait, [&](int attempt, int attempts, bool last) {
        if (o_.quiet || last) {
            return;
        }
        err_ << "tslctl: waiting for the service under " << root << " (attempt " << attempt
             << " of " << attempts << ")\n";
        err_.flush();
    });
    if (!conn_->open(o_.timeout)) {
        return fail(kNoService, "no service answers under " + root +
                                    " (start tsl-ccservice there, or give --root)");
    }
    return kOk;
}

bool Tool::in_step() {
    Private::CCTaskStateInfo_v1 info;
    return conn_->GetTaskState(nullptr, info, o_.timeout) == 1;
}

int Tool::command(const std::string& name, std::vector<std::string> args) {
    if (help_text(name).empty()) {
        return fail(kUsage, "unknown command '" + name + "'\nTry 'tslctl --help'.");
    }
    if (take_flag(args, "--help") || take_flag(args, "-h")) {
        out_ << help_text(name);
        return kOk;
    }
    if (take_flag(args, "--json")) {
        o_.json = true;
    }
    if (name == "connect" || name == "status" || name == "quit") {
        if (!args.empty()) {
            return usage(name, "'" + name + "' takes no arguments");
        }
        return name == "connect" ? connect_command() : name == "status" ? status() : quit();
    }
    if (name == "settings") {
        return settings(args);
    }
    if (name == "task") {
        return task(args);
    }
    if (name == "quarantine") {
        return quarantine(args);
    }
    return report(args);
}

int Tool::connect_command() {
    if (const int s = connect(); s != kOk) {
        return s;
    }
    if (o_.json) {
        Json j = Json::object();
        j.set("connected", Json::boolean(true));
        j.set("root", Json::string(platform::root_folder()));
        print_json(j);
    } else {
        out_ << "the service answers under " << platform::root_folder() << "\n";
    }
    return kOk;
}

// ---- status ----

Json Tool::task_json(const std::string& name, const Private::CCTaskStateInfo_v1& info) const {
    Json j = Json::object();
    j.set("name", Json::string(name));
    j.set("state", Json::string(state_name(info.State)));
    j.set("code", Json::integer(info.State));
    j.set("started", Json::boolean(IsStartedTaskState(info.State)));
    j.set("progress", Json::integer(info.StateParam));
    j.set("report", info.AuxValue == kNoReport ? Json() : Json::integer(info.AuxValue));
    return j;
}

std::string Tool::task_line(const std::string& name,
                            const Private::CCTaskStateInfo_v1& info) const {
    std::string line = name + ": " + state_name(info.State);
    if (info.State != CCTS_NotRun) {
        line += ", " + std::to_string(info.StateParam) + "% done";
    }
    if (info.AuxValue != kNoReport) {
        line += ", report " + std::to_string(info.AuxValue);
    }
    return line;
}

int Tool::status() {
    if (const int s = connect(); s != kOk) {
        return s;
    }
    Private::CProductVersion_v1 version;
    if (!fetch(version)) {
        return query_failed("with the product version");
    }
    const int load = conn_->GetAVSLoadPercent(o_.timeout);
    const char* const names[] = {"CCT_FullScan", "CCT_RemovableScan", "CCT_Updater"};
    std::vector<Private::CCTaskStateInfo_v1> states(std::size(names));
    for (std::size_t i = 0; i < std::size(names); ++i) {
        if (!task_state(names[i], states[i])) {
            return query_failed(std::string("with the state of ") + names[i]);
        }
    }
    if (o_.json) {
        Json j = Json::object();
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
        print_json(j);
        return kOk;
    }
    out_ << "Tessaline " << version.VersionMajor << "." << version.VersionMinor << "."
         << version.VersionBuild << ", service under " << platform::root_folder() << "\n"
         << "load: " << load << "%\n";
    for (std::size_t i = 0; i < std::size(names); ++i) {
        out_ << task_line(names[i], states[i]) << "\n";
    }
    return kOk;
}

// ---- settings ----

bool Tool::fetch(CBase& record) {
    return conn_->GetUserSettingsFromService(record, o_.timeout) == 1;
}

int Tool::settings(std::vector<std::string>& args) {
    if (args.empty()) {
        return usage("settings", "'settings' needs list, get, set or reset");
    }
    const std::string verb = args[0];
    args.erase(args.begin());
    std::string from;
    bool from_given = false;
    if (!take_value(args, "--from", from, from_given)) {
        return usage("settings", "--from needs a file name");
    }
    if (const std::string* stray = stray_option(args)) {
        return usage("settings", "unknown option " + *stray);
    }
    if (verb == "list") {
        return args.empty() ? settings_list() : usage("settings", "'list' takes no arguments");
    }
    if (verb != "get" && verb != "set" && verb != "reset") {
        return usage("settings", "unknown settings command '" + verb + "'");
    }
    if (args.empty()) {
        return usage("settings", "'" + verb + "' needs a settings type (see 'settings list')");
    }
    const std::string type = args[0];
    args.erase(args.begin());
    if (verb == "reset") {
        return args.empty() ? settings_reset(type) : usage("settings", "'reset' takes one type");
    }
    const tools::RecordKind* kind = tools::find_record_kind(type);
    if (kind == nullptr) {
        return usage("settings", "unknown settings type '" + type + "' (see 'settings list')");
    }
    if (verb == "get") {
        return args.empty() ? settings_get(*kind) : usage("settings", "'get' takes one type");
    }
    if (!kind->setting) {
        return usage("settings", std::string(kind->alias) +
                                     " is not a setting: it can be read, "
                                     "not set");
    }
    if (args.empty() != from_given) {  // neither or both
        if (args.empty()) {
            return usage("settings", "'set' needs FIELD=VALUE assignments or --from FILE");
        }
        return usage("settings", "'set' takes FIELD=VALUE assignments or --from FILE, not both");
    }
    return settings_set(*kind, args, from);
}

int Tool::settings_list() {
    if (o_.json) {
        Json list = Json::array();
        for (const tools::RecordKind& k : tools::record_kinds()) {
            Json j = Json::object();
            j.set("name", Json::string(k.alias));
            j.set("class", Json::string(k.class_name));
            j.set("type", Json::integer(k.type));
            j.set("settable", Json::boolean(k.setting));
            list.push(std::move(j));
        }
        print_json(list);
        return kOk;
    }
    for (const tools::RecordKind& k : tools::record_kinds()) {
        std::string line = std::string(k.alias);
        line.resize(17, ' ');
        line += std::string(k.class_name);
        line.resize(48, ' ');
        out_ << line << "type " << k.type << (k.setting ? "" : "  (read only)") << "\n";
    }
    return kOk;
}

int Tool::settings_get(const tools::RecordKind& kind) {
    if (const int s = connect(); s != kOk) {
        return s;
    }
    std::unique_ptr<CBase> record = tools::make_record(kind.type);
    if (record == nullptr || !fetch(*record)) {
        return query_failed(std::string("with the ") + kind.alias + " settings");
    }
    const Json fields = tools::record_to_json(*record);
    if (o_.json) {
        print_json(fields);
        return kOk;
    }
    out_ << kind.class_name << " (" << kind.alias << ", type " << kind.type << "):\n";
    for (const std::string& line : tools::flatten_fields(fields)) {
        out_ << "  " << line << "\n";
    }
    return kOk;
}

int Tool::send_settings(const tools::RecordKind& kind, CBase& record) {
    if (conn_->SendUserSettingsToService(record, o_.timeout) != 1) {
        return not_sent();
    }
    std::unique_ptr<CBase> back = tools::make_record(kind.type);
    if (back == nullptr || !fetch(*back)) {
        return query_failed(std::string("with the ") + kind.alias + " settings");
    }
    const Json sent = tools::record_to_json(record);
    const Json kept = tools::record_to_json(*back);
    if (sent.dump() != kept.dump()) {
        return fail(kFailed, std::string("the service did not take the ") + kind.alias +
                                 " settings (its log tells why)");
    }
    if (o_.json) {
        print_json(kept);
    } else {
        out_ << "the service took the " << kind.alias << " settings\n";
    }
    return kOk;
}

int Tool::settings_set(const tools::RecordKind& kind, const std::vector<std::string>& assignments,
                       const std::string& from) {
    std::string error;
    Json patch;
    if (!from.empty()) {
        std::stringstream text;
        if (from == "-") {
            text << std::cin.rdbuf();
        } else {
            std::ifstream file(from);
            if (!file) {
                return fail(kUsage, "cannot read " + from);
            }
            text << file.rdbuf();
        }
        patch = Json::parse(text.str(), &error);
        if (!error.empty()) {
            return fail(kUsage, from + ": not JSON: " + error);
        }
    }
    for (const std::string& a : assignments) {
        if (a.find('=') == std::string::npos || a[0] == '=') {
            return usage("settings", "'" + a + "' is not FIELD=VALUE");
        }
    }
    if (const int s = connect(); s != kOk) {
        return s;
    }
    std::unique_ptr<CBase> record = tools::make_record(kind.type);
    if (record == nullptr || !fetch(*record)) {
        return query_failed(std::string("with the ") + kind.alias + " settings");
    }
    if (!from.empty() && !tools::record_from_json(*record, patch, error)) {
        return fail(kUsage, from + ": " + error);
    }
    for (const std::string& a : assignments) {
        const std::size_t eq = a.find('=');
        Json fields = tools::record_to_json(*record);
        if (!tools::set_field_path(fields, a.substr(0, eq), a.substr(eq + 1), error) ||
            !tools::record_from_json(*record, fields, error)) {
            return fail(kUsage, error + " (see 'tslctl settings get " + kind.alias + "')");
        }
    }
    return send_settings(kind, *record);
}

int Tool::settings_reset(const std::string& which) {
    std::vector<const tools::RecordKind*> kinds;
    if (which == "all") {
        for (const tools::RecordKind& k : tools::record_kinds()) {
            if (k.setting && k.type != 128) {  // the aggregate is made of the others
                kinds.push_back(&k);
            }
        }
    } else {
        const tools::RecordKind* k = tools::find_record_kind(which);
        if (k == nullptr || !k->setting) {
            return usage("settings", "'" + which + "' is no settings type (see 'settings list')");
        }
        if (k->type == 128) {
            return settings_reset("all");
        }
        kinds.push_back(k);
    }
    if (const int s = connect(); s != kOk) {
        return s;
    }
    const bool json = o_.json;
    o_.json = false;
    int status = kOk;
    for (const tools::RecordKind* k : kinds) {
        std::unique_ptr<CBase> record = tools::make_record(k->type);
        if (record == nullptr) {
            return fail(kFailed, "out of memory");
        }
        // The two records that know their recommended values keep the fields those leave alone.
        auto* rtp = dynamic_cast<Private::CUserSettingsRTP_v1*>(record.get());
        auto* ods = dynamic_cast<Private::CUserSettingsODS_v1*>(record.get());
        if (rtp != nullptr || ods != nullptr) {
            if (!fetch(*record)) {
                return query_failed(std::string("with the ") + k->alias + " settings");
            }
            if (rtp != nullptr) {
                rtp->SetRecomended();
            } else {
                ods->SetRecomended();
            }
        }
        if (const int s = send_settings(*k, *record); s != kOk) {
            status = s;
            if (s == kNoService) {
                return s;
            }
        }
    }
    o_.json = json;
    if (json && status == kOk) {
        Json j = Json::object();
        j.set("reset", Json::integer(static_cast<std::int64_t>(kinds.size())));
        print_json(j);
    }
    return status;
}

// ---- tasks ----

int Tool::task(std::vector<std::string>& args) {
    if (args.empty()) {
        return usage("task", "'task' needs start, stop, pause, resume, state, wait or scan");
    }
    const std::string verb = args[0];
    args.erase(args.begin());
    std::string text;
    std::string seconds_text = "60";
    std::string kind_text = "1";
    bool text_given = false;
    bool seconds_given = false;
    bool kind_given = false;
    if (!take_value(args, "--text", text, text_given) ||
        !take_value(args, "--seconds", seconds_text, seconds_given) ||
        !take_value(args, "--kind", kind_text, kind_given)) {
        return usage("task", "an option is missing its value");
    }
    if (const std::string* stray = stray_option(args)) {
        return usage("task", "unknown option " + *stray);
    }
    if (verb == "scan") {
        long long kind = 0;
        if (args.empty()) {
            return usage("task", "'scan' needs at least one path");
        }
        if (!parse_number(kind_text, 0, 0xFFFFFFFFll, kind)) {
            return usage("task", "--kind takes a number");
        }
        return scan(args, static_cast<DWORD>(kind), text);
    }
    if (args.size() != 1) {
        return usage("task", "'" + verb + "' takes one task name");
    }
    if (verb == "state") {
        return show_task(choose_task(args[0]).name);
    }
    if (verb == "wait") {
        long long seconds = 0;
        if (!parse_number(seconds_text, 1, 86400, seconds)) {
            return usage("task", "--seconds takes a number from 1 to 86400");
        }
        return wait_task(choose_task(args[0]).name, seconds);
    }
    if (verb != "start" && verb != "stop" && verb != "pause" && verb != "resume") {
        return usage("task", "unknown task command '" + verb + "'");
    }
    return manage(verb, args[0], text);
}

int Tool::manage(const std::string& verb, const std::string& given, const std::string& text) {
    if (const int s = connect(); s != kOk) {
        return s;
    }
    TaskChoice task = choose_task(given);
    const CCTaskManagementCommand command = verb == "start"   ? CCTMC_Start
                                            : verb == "stop"  ? CCTMC_Stop
                                            : verb == "pause" ? CCTMC_Pause
                                                              : CCTMC_Resume;
    Private::CCTaskStateInfo_v1 before;
    if (!task_state(task.name, before)) {
        return query_failed("with the state of " + task.name);
    }
    if (conn_->ManageTask(*task.descriptor, command, text.empty() ? nullptr : text.c_str()) == 0) {
        return not_sent();
    }
    Private::CCTaskStateInfo_v1 after;
    if (!task_state(task.name, after)) {
        return query_failed("with the state of " + task.name);
    }
    bool taken = false;
    switch (command) {
        case CCTMC_Start:
            taken = after.AuxValue != before.AuxValue && after.AuxValue != kNoReport;
            break;
        case CCTMC_Pause:
            taken = after.State == CCTS_Paused && before.State != CCTS_Paused;
            break;
        case CCTMC_Resume:
            taken = before.State == CCTS_Paused && after.State != CCTS_Paused;
            break;
        case CCTMC_Stop:
            taken = IsStartedTaskState(before.State) && before.State != CCTS_Stopping &&
                    (after.State == CCTS_Stopping || after.State == CCTS_Stopped);
            break;
    }
    if (!taken) {
        return fail(kFailed, "the service did not " + verb + " " + task.name + ": it is " +
                                 state_name(after.State));
    }
    if (o_.json) {
        print_json(task_json(task.name, after));
    } else {
        out_ << task_line(task.name, after) << "\n";
    }
    return kOk;
}

int Tool::show_task(const std::string& name) {
    if (const int s = connect(); s != kOk) {
        return s;
    }
    Private::CCTaskStateInfo_v1 info;
    if (!task_state(name, info)) {
        return query_failed("with the state of " + name);
    }
    if (o_.json) {
        print_json(task_json(name, info));
    } else {
        out_ << task_line(name, info) << "\n";
    }
    return kOk;
}

int Tool::wait_task(const std::string& name, long long seconds) {
    if (const int s = connect(); s != kOk) {
        return s;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    Private::CCTaskStateInfo_v1 info;
    for (;;) {
        if (!task_state(name, info)) {
            return query_failed("with the state of " + name);
        }
        if (!IsStartedTaskState(info.State)) {
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return fail(kFailed, name + " is still " + state_name(info.State) + " after " +
                                     std::to_string(seconds) + " s");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (o_.json) {
        print_json(task_json(name, info));
    } else {
        out_ << task_line(name, info) << "\n";
    }
    return kOk;
}

int Tool::scan(const std::vector<std::string>& paths, DWORD kind, const std::string& text) {
    Private::CCODSScanObjects_v1 objects;
    for (const std::string& p : paths) {
        std::u16string wide;
        if (!tools::utf8_to_utf16(p, wide)) {
            return usage("task", "'" + p + "' is not UTF-8 text");
        }
        objects.Objects.emplace_back(kind, wide);
    }
    if (const int s = connect(); s != kOk) {
        return s;
    }
    CObjectsScanTask task(objects);
    const std::string name = task.Name();
    if (name.size() <= 4) {
        return fail(kFailed, "no task name could be made");
    }
    if (conn_->ManageTask(task, CCTMC_Start, text.empty() ? nullptr : text.c_str()) == 0) {
        return not_sent();
    }
    Private::CCTaskStateInfo_v1 after;
    if (!task_state(name, after)) {
        return query_failed("with the state of " + name);
    }
    if (after.AuxValue == kNoReport) {
        return fail(kFailed, "the service did not start the scan");
    }
    if (o_.json) {
        print_json(task_json(name, after));
    } else {
        out_ << task_line(name, after) << "\n";
    }
    return kOk;
}

// ---- quarantine ----

int Tool::quarantine(std::vector<std::string>& args) {
    if (args.empty()) {
        return usage("quarantine", "'quarantine' needs add, list, restore or remove");
    }
    const std::string verb = args[0];
    args.erase(args.begin());
    const bool force = take_flag(args, "--force");
    if (const std::string* stray = stray_option(args)) {
        return usage("quarantine", "unknown option " + *stray);
    }
    if (force && verb != "restore") {
        return usage("quarantine", "--force belongs to 'restore'");
    }
    if (verb == "list") {
        return args.empty() ? quarantine_list() : usage("quarantine", "'list' takes no arguments");
    }
    if (verb != "add" && verb != "restore" && verb != "remove") {
        return usage("quarantine", "unknown quarantine command '" + verb + "'");
    }
    if (args.empty()) {
        return usage("quarantine",
                     "'" + verb + "' needs at least one " + (verb == "add" ? "path" : "item"));
    }
    if (verb == "add") {
        return quarantine_add(args);
    }
    if (verb == "restore") {
        return quarantine_restore(args, force);
    }
    return quarantine_remove(args);
}

// A path as the service takes it: absolute (a relative one is taken from here).
std::string absolute_path(const std::string& path) {
    const bool windows = path.size() >= 2 && path[1] == ':';
    if (windows || (!path.empty() && path[0] == '/')) {
        return path;
    }
    std::error_code error;
    const std::filesystem::path full = std::filesystem::absolute(path, error);
    return error ? path : full.lexically_normal().string();
}

int Tool::quarantine_add(const std::vector<std::string>& given) {
    std::vector<std::string> paths;
    paths.reserve(given.size());
    for (const std::string& p : given) {
        paths.push_back(absolute_path(p));
    }
    if (const int s = connect(); s != kOk) {
        return s;
    }
    tools::QuarantineIndex before;
    tools::load_quarantine_index(quarantine_index_file(), before);
    DWORD highest = 0;
    for (const tools::QuarantineItem& item : before.items) {
        highest = std::max(highest, item.id);
    }
    if (!conn_->AddFilesToQuarantine(paths, false, o_.timeout)) {
        return not_sent();
    }
    if (!in_step()) {
        return fail(kNoService, "the connection to the service broke");
    }
    tools::QuarantineIndex after;
    tools::load_quarantine_index(quarantine_index_file(), after);
    int status = kOk;
    Json list = Json::array();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const tools::QuarantineItem* found = nullptr;
        for (const tools::QuarantineItem& item : after.items) {
            if (item.id > highest && item.named_path == paths[i]) {
                found = &item;
            }
        }
        if (found == nullptr) {
            status = fail(kFailed, "the service did not quarantine " + given[i] +
                                       " (it takes only regular files; its log tells why)");
            continue;
        }
        if (o_.json) {
            Json j = Json::object();
            j.set("id", Json::integer(found->id));
            j.set("path", Json::string(found->host_path));
            list.push(std::move(j));
        } else {
            out_ << "quarantined " << found->host_path << " as item " << found->id << "\n";
        }
    }
    if (o_.json) {
        print_json(list);
    }
    return status;
}

int Tool::quarantine_list() {
    tools::QuarantineIndex index;
    const std::string file = quarantine_index_file();
    if (!tools::load_quarantine_index(file, index) && std::filesystem::exists(file)) {
        return fail(kFailed, "the quarantine index " + file + " does not check out");
    }
    if (o_.json) {
        Json list = Json::array();
        for (const tools::QuarantineItem& item : index.items) {
            Json j = Json::object();
            j.set("id", Json::integer(item.id));
            j.set("path", Json::string(item.host_path));
            j.set("named", Json::string(tools::ansi_to_utf8(item.named_path)));
            j.set("size", Json::integer(static_cast<std::int64_t>(item.size)));
            j.set("quarantined_at", Json::integer(item.quarantined_at));
            j.set("sent_for_analysis",
                  Json::boolean((item.flags & tools::kItemSentForAnalysis) != 0));
            list.push(std::move(j));
        }
        print_json(list);
        return kOk;
    }
    if (index.items.empty()) {
        out_ << "the quarantine is empty\n";
    }
    for (const tools::QuarantineItem& item : index.items) {
        out_ << "item " << item.id << ": " << item.host_path << " (" << item.size << " bytes)\n";
    }
    return kOk;
}

int Tool::quarantine_restore(const std::vector<std::string>& which, bool force) {
    std::vector<int> ids;
    std::vector<std::string> paths;
    for (const std::string& w : which) {
        long long id = 0;
        if (parse_number(w, 1, 0x7FFFFFFF, id)) {
            ids.push_back(static_cast<int>(id));
        } else {
            paths.push_back(absolute_path(w));
        }
    }
    if (const int s = connect(); s != kOk) {
        return s;
    }
    tools::QuarantineIndex before;
    tools::load_quarantine_index(quarantine_index_file(), before);
    // Which items the request means, to tell afterwards whether each went back.
    std::vector<std::pair<std::string, std::vector<DWORD>>> wanted;
    for (const int id : ids) {
        std::vector<DWORD> matching;
        for (const tools::QuarantineItem& item : before.items) {
            if (item.id == static_cast<DWORD>(id)) {
                matching.push_back(item.id);
            }
        }
        wanted.push_back({"item " + std::to_string(id), matching});
    }
    for (const std::string& p : paths) {
        std::vector<DWORD> matching;
        const std::string host = platform::host_path(p.c_str());
        for (const tools::QuarantineItem& item : before.items) {
            if (item.named_path == p || item.host_path == host) {
                matching.push_back(item.id);
            }
        }
        wanted.push_back({p, matching});
    }
    const auto send = [&](const std::vector<int>& i, const std::vector<std::string>& p) {
        return force ? conn_->ForcedRestoreFromQuarantine(i, p, o_.timeout)
                     : conn_->RestoreFromQuarantine(i, p, o_.timeout);
    };
    if ((!ids.empty() && !send(ids, {})) || (!paths.empty() && !send({}, paths))) {
        return not_sent();
    }
    if (!in_step()) {
        return fail(kNoService, "the connection to the service broke");
    }
    tools::QuarantineIndex after;
    tools::load_quarantine_index(quarantine_index_file(), after);
    const auto kept = [&](DWORD id) {
        for (const tools::QuarantineItem& item : after.items) {
            if (item.id == id) {
                return true;
            }
        }
        return false;
    };
    int status = kOk;
    for (const auto& [what, items] : wanted) {
        bool restored = !items.empty();
        for (const DWORD id : items) {
            restored = restored && !kept(id);
        }
        if (items.empty()) {
            status = fail(kFailed, "the quarantine holds no " +
                                       (what.rfind("item ", 0) == 0 ? what : "item from " + what));
        } else if (!restored) {
            status = fail(kFailed, "the service did not restore " + what +
                                       (force ? ""
                                              : " (a file in its place stays; --force "
                                                "replaces it)"));
        } else if (!o_.json) {
            out_ << "restored " << what << "\n";
        }
    }
    if (o_.json && status == kOk) {
        Json j = Json::object();
        j.set("restored", Json::integer(static_cast<std::int64_t>(wanted.size())));
        print_json(j);
    }
    return status;
}

int Tool::quarantine_remove(const std::vector<std::string>& which) {
    std::vector<int> ids;
    for (const std::string& w : which) {
        long long id = 0;
        if (!parse_number(w, 1, 0x7FFFFFFF, id)) {
            return usage("quarantine", "'" + w + "' is not an item id");
        }
        ids.push_back(static_cast<int>(id));
    }
    if (const int s = connect(); s != kOk) {
        return s;
    }
    if (!conn_->RemoveFromQuarantine(ids, false, o_.timeout)) {
        return not_sent();
    }
    if (!in_step()) {
        return fail(kNoService, "the connection to the service broke");
    }
    tools::QuarantineIndex after;
    tools::load_quarantine_index(quarantine_index_file(), after);
    int status = kOk;
    for (const int id : ids) {
        bool kept = false;
        for (const tools::QuarantineItem& item : after.items) {
            kept = kept || item.id == static_cast<DWORD>(id);
        }
        if (kept) {
            status = fail(kFailed, "the service did not remove item " + std::to_string(id));
        } else if (!o_.json) {
            out_ << "item " << id << " is gone\n";
        }
    }
    return status;
}

// ---- reports, quit ----

int Tool::report(std::vector<std::string>& args) {
    if (args.empty() || args[0] != "delete") {
        return usage("report", "'report' needs delete");
    }
    args.erase(args.begin());
    const bool all = take_flag(args, "--all");
    if (const std::string* stray = stray_option(args)) {
        return usage("report", "unknown option " + *stray);
    }
    if (all == !args.empty()) {  // neither or both
        return usage("report", "'delete' takes report ids or --all");
    }
    std::vector<int> ids;
    for (const std::string& a : args) {
        long long id = 0;
        if (!parse_number(a, 0, 0xFFFFFFFFll, id)) {
            return usage("report", "'" + a + "' is not a report id");
        }
        ids.push_back(static_cast<int>(static_cast<DWORD>(id)));
    }
    if (const int s = connect(); s != kOk) {
        return s;
    }
    if (all && !conn_->DeleteAllReportManagerRecords(o_.timeout)) {
        return not_sent();
    }
    for (const int id : ids) {
        if (!conn_->DeleteReportManagerRecord(id, o_.timeout)) {
            return not_sent();
        }
    }
    if (!in_step()) {
        return fail(kNoService, "the connection to the service broke");
    }
    if (!o_.json) {
        out_ << (all ? std::string("asked the service to delete every report record")
                     : "asked the service to delete " + std::to_string(ids.size()) +
                           " report record(s)")
             << "\n";
    }
    return kOk;
}

int Tool::quit() {
    if (const int s = connect(); s != kOk) {
        return s;
    }
    if (conn_->SendQuitCommand(o_.timeout) == 0) {
        return not_sent();
    }
    conn_->Disconnect();
    // Gone once nothing listens at its name any more.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(o_.wait);
    for (;;) {
        void* probe = IpcConnect(service::kServiceServerName, 200);
        if (probe == nullptr) {
            break;
        }
        if (probe != IpcRefusedHandle()) {
            IpcClose(probe);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return fail(kFailed, "the service was asked to quit but still listens");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!o_.json) {
        out_ << "the service has stopped\n";
    }
    return kOk;
}

}  // namespace

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    Options options;
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool has_value = i + 1 < args.size();
        long long n = 0;
        if (a == "--help" || a == "-h") {
            out << help_text("");
            return kOk;
        }
        if (a == "--quiet") {
            options.quiet = true;
        } else if (a == "--json") {
            options.json = true;
        } else if (a == "--root" && has_value) {
            ::setenv("TESSALINE_ROOT", args[++i].c_str(), 1);
        } else if (a == "--wait" && has_value) {
            if (!parse_number(args[++i], 1, 50, n)) {
                err << "tslctl: --wait takes 1 to 50 seconds\n";
                return kUsage;
            }
            options.wait = static_cast<int>(n);
        } else if (a == "--timeout" && has_value) {
            if (!parse_number(args[++i], 1, 600000, n)) {
                err << "tslctl: --timeout takes 1 to 600000 ms\n";
                return kUsage;
            }
            options.timeout = static_cast<DWORD>(n);
        } else if (a.size() > 1 && a[0] == '-') {
            err << "tslctl: unknown option or missing value: " << a << "\nTry 'tslctl --help'.\n";
            return kUsage;
        } else {
            break;
        }
    }
    if (i == args.size()) {
        err << "tslctl: a command is missing\nTry 'tslctl --help'.\n";
        return kUsage;
    }
    const std::string& name = args[i];
    Tool tool(options, out, err);
    return tool.command(
        name, std::vector<std::string>(args.begin() + static_cast<long>(i) + 1, args.end()));
}

}  // namespace tsl::tslctl
