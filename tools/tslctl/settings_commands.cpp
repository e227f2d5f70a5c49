// tslctl settings: list, describe, get, set and reset.
#include <cerrno>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "tessaline/records/settings_ods.h"
#include "tessaline/records/settings_rtp.h"
#include "tools/common/record_catalog.h"
#include "tools/common/record_fields.h"
#include "tools/tslctl/commands.h"

namespace tsl::tslctl {

using tools::Json;
using tools::RecordKind;

namespace {

// Type number of the record that combines the other settings. reset() treats a name of this type
// like "all" and leaves the record itself out of the loop.
constexpr DWORD kAggregateType = 128;

// Gives the word shown for a role in the text and JSON output. The switch has no default, so a
// compiler can warn when a new role lacks a case; the empty string covers a value outside the
// four.
const char* role_name(tools::RecordRole role) {
    switch (role) {
        case tools::RecordRole::setting:
            return "setting";
        case tools::RecordRole::answer:
            return "answer";
        case tools::RecordRole::status:
            return "status";
        case tools::RecordRole::element:
            return "element";
    }
    return "";
}

// A type that is none of the catalog's (or, for `settings_only`, no settings type): told with the
// nearest name of those it could have meant.
std::string which_type(const std::string& given, bool settings_only) {
    std::vector<std::string> names;
    for (const RecordKind& k : tools::record_kinds()) {
        if (!settings_only || k.setting()) {
            names.emplace_back(k.alias);
            names.emplace_back(k.class_name);
        }
    }
    if (settings_only) {
        names.emplace_back("all");
    }
    return unknown_word("settings type", given, names, "see 'settings list'");
}

// Overwrites the record with what the service keeps for its kind. A result other than 1 counts as
// failure, and the caller must then not use the record's contents.
bool fetch(Context& c, CBase& record) {
    return c.service().GetUserSettingsFromService(record, c.options().timeout) == 1;
}

int list(Context& c) {
    if (c.json()) {
        Json all = Json::array();
        for (const RecordKind& k : tools::record_kinds()) {
            Json j = Json::object();
            j.set("name", Json::string(k.alias));
            j.set("class", Json::string(k.class_name));
            j.set("type", Json::integer(k.type));
            j.set("version", Json::integer(k.version));
            j.set("role", Json::string(role_name(k.role)));
            j.set("settable", Json::boolean(k.setting()));
            j.set("meaning", Json::string(k.meaning));
            all.push(std::move(j));
        }
        Json j = Json::object();
        j.set("types", std::move(all));
        c.print(j);
        return kOk;
    }
    for (const RecordKind& k : tools::record_kinds()) {
        std::string line = std::string(k.alias);
        line.resize(19, ' ');
        line += std::string(k.class_name);
        line.resize(50, ' ');
        line += "type " + std::to_string(k.type) + " v" + std::to_string(k.version);
        if (!k.setting()) {
            line += k.answered() ? "  (read only)" : "  (" + std::string(role_name(k.role)) + ")";
        }
        c.out() << line << "\n";
    }
    return kOk;
}

// Puts the record's recommended values in place, for the two records that know them (rtp and
// ods), which leave some fields as they were; false for the others, which 'reset' gives their
// defaults.
bool knows_recommended(const CBase& record) {
    return dynamic_cast<const Private::CUserSettingsRTP_v1*>(&record) != nullptr ||
           dynamic_cast<const Private::CUserSettingsODS_v1*>(&record) != nullptr;
}

bool set_recommended(CBase& record) {
    if (auto* rtp = dynamic_cast<Private::CUserSettingsRTP_v1*>(&record)) {
        rtp->SetRecomended();
        return true;
    }
    if (auto* ods = dynamic_cast<Private::CUserSettingsODS_v1*>(&record)) {
        ods->SetRecomended();
        return true;
    }
    return false;
}

// What 'settings reset' does to each field of a kind whose record knows its recommended values,
// where that is not "the default": "keeps" (the field stays as it was) or the value it sets. Told
// by resetting a record whose every field was changed: what is still changed, the reset keeps.
std::map<std::string, Json> reset_differences(const RecordKind& kind) {
    std::map<std::string, Json> notes;
    std::unique_ptr<CBase> changed = tools::make_record(kind);
    std::unique_ptr<CBase> defaults = tools::make_record(kind);
    std::unique_ptr<CBase> recommended = tools::make_record(kind);
    if (changed == nullptr || defaults == nullptr || recommended == nullptr) {
        return notes;
    }
    tools::alter_every_field(*changed);
    if (!set_recommended(*changed) || !set_recommended(*recommended)) {
        return notes;
    }
    const Json reset = tools::record_to_json(*recommended);
    for (const std::string& path :
         tools::differing_paths(reset, tools::record_to_json(*defaults))) {
        if (const Json* value = reset.find(path)) {
            notes[path] = *value;
        }
    }
    for (const std::string& path : tools::differing_paths(tools::record_to_json(*changed), reset)) {
        notes[path] = Json::string("keeps");
    }
    return notes;
}

int describe(Context& c, const RecordKind& kind) {
    std::vector<tools::FieldDoc> docs = tools::describe_kind(kind);
    // What a reset leaves, or sets, other than the defaults shows beside them.
    const std::map<std::string, Json> reset = reset_differences(kind);
    std::vector<std::string> reset_notes;
    for (const tools::FieldDoc& d : docs) {
        const auto found = reset.find(d.path);
        if (found == reset.end()) {
            reset_notes.emplace_back();
        } else if (found->second.is(Json::Kind::string) && found->second.as_string() == "keeps") {
            reset_notes.emplace_back("'settings reset' keeps it as it is");
        } else {
            reset_notes.push_back("'settings reset' sets " + found->second.dump());
        }
    }
    if (c.json()) {
        Json j = Json::object();
        j.set("name", Json::string(kind.alias));
        j.set("class", Json::string(kind.class_name));
        j.set("type", Json::integer(kind.type));
        j.set("version", Json::integer(kind.version));
        j.set("role", Json::string(role_name(kind.role)));
        j.set("meaning", Json::string(kind.meaning));
        Json fields = tools::field_docs_json(docs);
        for (std::size_t i = 0; i < docs.size(); ++i) {
            const auto found = reset.find(docs[i].path);
            if (found != reset.end()) {
                fields.items()[i].set("on_reset", found->second);
            }
        }
        j.set("fields", std::move(fields));
        c.print(j);
        return kOk;
    }
    c.out() << kind.class_name << " (" << kind.alias << ", type " << kind.type << ", version "
            << kind.version << "): " << kind.meaning << "\n";
    for (std::size_t i = 0; i < docs.size(); ++i) {
        const tools::FieldDoc& d = docs[i];
        std::string line = std::string(2 + 2 * static_cast<std::size_t>(d.depth), ' ') + d.path;
        line += "  " + d.type;
        if (!d.default_value.is(Json::Kind::null)) {
            line += ", default " + d.default_value.dump();
        }
        if (!reset_notes[i].empty()) {
            line += " (" + reset_notes[i] + ")";
        }
        if (!d.allowed.empty()) {
            line += ", takes " + d.allowed;
        }
        c.out() << line << "\n";
        if (!d.meaning.empty()) {
            c.out() << std::string(6 + 2 * static_cast<std::size_t>(d.depth), ' ') << d.meaning
                    << "\n";
        }
    }
    return kOk;
}

// Fetches into a fresh record and turns it into JSON once; the text output is a flattened view of
// that same tree, so both forms show the same fields.
int get(Context& c, const RecordKind& kind) {
    if (const int s = c.connect(); s != kOk) {
        return s;
    }
    std::unique_ptr<CBase> record = tools::make_record(kind);
    if (record == nullptr || !fetch(c, *record)) {
        return c.query_failed(std::string("with the ") + kind.alias + " settings");
    }
    const Json fields = tools::record_to_json(*record);
    if (c.json()) {
        c.print(fields);
        return kOk;
    }
    c.out() << kind.class_name << " (" << kind.alias << ", type " << kind.type << "):\n";
    for (const std::string& line : tools::flatten_fields(fields)) {
        c.out() << "  " << line << "\n";
    }
    return kOk;
}

// Sends the record and reads it back; `kept` receives what the service keeps.
int send(Context& c, const RecordKind& kind, CBase& record, Json& kept) {
    if (c.service().SendUserSettingsToService(record, c.options().timeout) != 1) {
        return c.connection_broke();
    }
    // The answer goes into a new record, not the one that was sent. Reusing that one could make
    // values left over from sending look like values the service had kept.
    std::unique_ptr<CBase> back = tools::make_record(kind);
    if (back == nullptr || !fetch(c, *back)) {
        return c.query_failed(std::string("with the ") + kind.alias + " settings");
    }
    const Json sent = tools::record_to_json(record);
    kept = tools::record_to_json(*back);
    // Success is judged by comparing both records as JSON text, so a single field that the service
    // changed or refused makes the whole send fail. kept is filled by then, but callers use it
    // only after kOk.
    if (sent.dump() != kept.dump()) {
        return c.fail(kFailed, std::string("the service did not take the ") + kind.alias +
                                   " settings (its log tells why)");
    }
    return kOk;
}

int read_text(Context& c, const std::string& from, std::string& text) {
    std::stringstream read;
    std::string name;
    if (const int s = c.file_argument(from, name); s != kOk) {
        return s;
    }
    if (from == "-") {
        read << std::cin.rdbuf();
    } else {
        std::ifstream file(name);
        if (!file) {
            return c.fail(kFailed, "cannot read " + from + ": " + system_error(errno));
        }
        read << file.rdbuf();
        if (file.bad()) {
            return c.fail(kFailed, "cannot read " + from + ": " + system_error(errno));
        }
    }
    text = read.str();
    return kOk;
}

int set(Context& c, const RecordKind& kind, const Args& assignments, const std::string& from,
        bool force) {
    std::string error;
    Json patch;
    if (!from.empty()) {
        std::string text;
        if (const int s = read_text(c, from, text); s != kOk) {
            return s;
        }
        patch = Json::parse(text, &error);
        if (!error.empty()) {
            return c.fail(kUsage, from + ": not JSON: " + error);
        }
    }
    for (const std::string& a : assignments) {
        if (a.find('=') == std::string::npos || a[0] == '=') {
            return c.usage("'" + a + "' is not FIELD=VALUE");
        }
    }
    // The values are checked against a default record before the service is asked, so that a
    // mistake is told whether or not a service runs.
    std::unique_ptr<CBase> record = tools::make_record(kind);
    if (record == nullptr) {
        return c.fail(kFailed, "out of memory");
    }
    const auto apply = [&](CBase& target) {
        if (!from.empty() && !tools::record_from_json(target, patch, error, force)) {
            error = from + ": " + error;
            return false;
        }
        for (const std::string& a : assignments) {
            const std::size_t eq = a.find('=');
            Json fields = tools::record_to_json(target);
            if (!tools::set_field_path(fields, a.substr(0, eq), a.substr(eq + 1), error) ||
                !tools::record_from_json(target, fields, error, force)) {
                return false;
            }
        }
        return true;
    };
    if (!apply(*record)) {
        return c.fail(kUsage, error + " (see 'tslctl settings describe " + kind.alias + "')");
    }
    if (const int s = c.connect(); s != kOk) {
        return s;
    }
    record = tools::make_record(kind);
    if (record == nullptr || !fetch(c, *record)) {
        return c.query_failed(std::string("with the ") + kind.alias + " settings");
    }
    if (!apply(*record)) {
        return c.fail(kUsage, error + " (see 'tslctl settings describe " + kind.alias + "')");
    }
    Json kept;
    if (const int s = send(c, kind, *record, kept); s != kOk) {
        return s;
    }
    if (c.json()) {
        c.print(kept);
    } else {
        c.done(std::string("the service took the ") + kind.alias + " settings");
    }
    return kOk;
}

int reset(Context& c, const std::string& which) {
    std::vector<const RecordKind*> kinds;
    const RecordKind* named = tools::find_record_kind(which);
    if (which == "all" || (named != nullptr && named->type == kAggregateType)) {
        for (const RecordKind& k : tools::record_kinds()) {
            if (k.setting() && k.type != kAggregateType) {  // the aggregate is made of the others
                kinds.push_back(&k);
            }
        }
    } else if (named == nullptr) {
        return c.usage(which_type(which, true));
    } else if (!named->setting()) {
        return c.usage(std::string(named->alias) + " is not a setting: it can be read, not reset");
    } else {
        kinds.push_back(named);
    }
    if (const int s = c.connect(); s != kOk) {
        return s;
    }
    int status = kOk;
    Json done = Json::array();
    for (const RecordKind* k : kinds) {
        std::unique_ptr<CBase> record = tools::make_record(*k);
        if (record == nullptr) {
            return c.fail(kFailed, "out of memory");
        }
        // The two records that know their recommended values keep the fields those leave alone,
        // so they start from what the service has.
        if (knows_recommended(*record)) {
            if (!fetch(c, *record)) {
                return c.query_failed(std::string("with the ") + k->alias + " settings");
            }
            set_recommended(*record);
        }
        Json kept;
        if (const int s = send(c, *k, *record, kept); s != kOk) {
            status = s;
            if (s == kNoService) {
                return s;
            }
            continue;
        }
        done.push(Json::string(k->alias));
        c.done(std::string("the service took the ") + k->alias + " settings");
    }
    if (c.json() && status == kOk) {
        Json j = Json::object();
        j.set("reset", std::move(done));
        c.print(j);
    }
    return status;
}

}  // namespace

int settings_command(Context& c, Args& args) {
    if (args.empty()) {
        return c.usage("'settings' needs list, describe, get, set or reset");
    }
    const std::string verb = args[0];
    args.erase(args.begin());
    std::string from;
    bool from_given = false;
    if (!take_value(args, "--from", from, from_given)) {
        return c.usage("--from needs a file name");
    }
    const bool force = take_flag(args, "--force");
    if (const std::string* stray = stray_option(args)) {
        return c.usage("unknown option " + *stray);
    }
    if ((force || from_given) && verb != "set") {
        return c.usage(std::string(force ? "--force" : "--from") + " belongs to 'settings set'");
    }
    if (verb == "list") {
        return args.empty() ? list(c) : c.usage("'list' takes no arguments");
    }
    if (verb != "get" && verb != "set" && verb != "reset" && verb != "describe") {
        return c.usage(
            unknown_word("settings command", verb, {"list", "describe", "get", "set", "reset"}));
    }
    if (args.empty()) {
        return c.usage("'" + verb + "' needs a settings type (see 'settings list')");
    }
    const std::string type = args[0];
    args.erase(args.begin());
    if (verb == "reset") {
        return args.empty() ? reset(c, type) : c.usage("'reset' takes one type");
    }
    const RecordKind* kind = tools::find_record_kind(type);
    if (kind == nullptr) {
        return c.usage(which_type(type, false));
    }
    if (verb == "describe") {
        return args.empty() ? describe(c, *kind) : c.usage("'describe' takes one type");
    }
    if (!kind->answered()) {
        return c.usage(std::string(kind->alias) +
                       " is not kept by the service: 'settings describe' tells "
                       "about it, 'inspect' shows one");
    }
    if (verb == "get") {
        return args.empty() ? get(c, *kind) : c.usage("'get' takes one type");
    }
    if (!kind->setting()) {
        return c.usage(std::string(kind->alias) +
                       " is not a setting: it can be read, "
                       "not set");
    }
    if (args.empty() != from_given) {  // neither or both
        if (args.empty()) {
            return c.usage("'set' needs FIELD=VALUE assignments or --from FILE");
        }
        return c.usage("'set' takes FIELD=VALUE assignments or --from FILE, not both");
    }
    return set(c, *kind, args, from, force);
}

}  // namespace tsl::tslctl
