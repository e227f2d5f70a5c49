// tslctl quarantine: add, list, restore and remove, all through the service: the listing comes
// from the service's listing request, an add from the add that replies with the new item's id
// (tessaline/service/quarantine_extensions.h). Restore and remove get no reply, so they list the
// quarantine before and after to tell what happened. Each command checks beforehand what the
// client can check itself, to name the real cause of a refusal.
#include <cerrno>
#include <filesystem>

#include "tessaline/env/app_data_folders.h"
#include "tessaline/service/quarantine_extensions.h"
#include "tools/common/machine.h"
#include "tools/common/record_fields.h"
#include "tools/tslctl/commands.h"

namespace tsl::tslctl {

using tools::Json;

namespace {

// A path as the service takes it: absolute (a relative one is taken from here).
std::string absolute_path(const std::string& path) {
    // A drive letter counts as absolute whatever system this runs on: C:\a.txt has a colon at
    // position 1 and is returned untouched, as is /srv/a.txt.
    const bool windows = path.size() >= 2 && path[1] == ':';
    if (windows || (!path.empty() && path[0] == '/')) {
        return path;
    }
    std::error_code error;
    // Relative paths are joined to the current folder and tidied as text: docs/../a.txt given in
    // /home/u becomes /home/u/a.txt. If the current folder can't be determined, the argument goes
    // on unchanged instead of throwing.
    const std::filesystem::path full = std::filesystem::absolute(path, error);
    return error ? path : full.lexically_normal().string();
}

// Why the service would refuse to quarantine the file, as far as this side can tell; empty when
// nothing speaks against it.
std::string refusal(const std::string& path) {
    const std::string host = tools::host_path(path);
    std::error_code error;
    // symlink_status looks at the link itself. With status, a link to a regular file would pass as
    // that file and the symbolic link test below could not match.
    const std::filesystem::file_status st = std::filesystem::symlink_status(host, error);
    // This test must come before the one on error: for a missing file the call can set the error
    // code as well, and the user would then get the system's wording instead of this one.
    if (st.type() == std::filesystem::file_type::not_found) {
        return "there is no such file";
    }
    if (error) {
        return error.message();
    }
    if (std::filesystem::is_directory(st)) {
        return "it is a folder; the quarantine takes regular files only";
    }
    if (std::filesystem::is_symlink(st)) {
        return "it is a symbolic link; the quarantine takes regular files only, not links";
    }
    if (!std::filesystem::is_regular_file(st)) {
        return "it is not a regular file";
    }
    const std::string quarantine = host_folder(AppDataFolders().QuarantineFolder());
    // The added slash makes the prefix end at a folder boundary. With the quarantine at /var/q,
    // the file /var/q/1 is refused while /var/q2/1 is not.
    if (host.rfind(quarantine + "/", 0) == 0) {
        return "it lies inside the quarantine";
    }
    return std::string();
}

// Why restoring the item would not work, as far as this side can tell; empty when nothing
// speaks against it.
std::string restore_obstacle(const QuarantineListItem& item, bool force) {
    const std::filesystem::path place(item.host_path);
    std::error_code error;
    const auto folder = std::filesystem::symlink_status(place.parent_path(), error);
    if (error || !std::filesystem::is_directory(folder)) {
        return "its folder " + place.parent_path().string() +
               " is gone; make it again, then restore";
    }
    const auto there = std::filesystem::symlink_status(place, error);
    if (!error && std::filesystem::is_directory(there)) {
        return "a folder stands at " + item.host_path + "; a restore never replaces a folder";
    }
    if (!error && std::filesystem::exists(there) && !force) {
        return "a file stands at " + item.host_path + "; --force replaces it";
    }
    return std::string();
}

// The quarantine as the service holds it. Requests are served in order, so the listing also
// tells what became of everything sent before it. False when the service did not answer.
bool listing(Context& c, QuarantineListing& out) {
    return ListQuarantine(c.service(), out, c.options().timeout);
}

const QuarantineListItem* find_item(const QuarantineListing& index, DWORD id) {
    for (const QuarantineListItem& item : index.items) {
        if (item.id == id) {
            return &item;
        }
    }
    return nullptr;
}

int add(Context& c, const Args& given) {
    std::vector<std::string> paths;
    Json results = Json::array();
    int status = kOk;
    std::vector<std::string> asked;  // as given, for the messages
    for (const std::string& p : given) {
        const std::string path = absolute_path(p);
        if (const std::string why = refusal(path); !why.empty()) {
            status = c.fail(kFailed,
                            std::string("cannot quarantine ").append(p).append(": ").append(why));
            Json j = Json::object();
            j.set("path", Json::string(p));
            j.set("error", Json::string(why));
            results.push(std::move(j));
            continue;
        }
        paths.push_back(path);
        asked.push_back(p);
    }
    if (!paths.empty()) {
        if (const int s = c.connect(); s != kOk) {
            return s;
        }
        for (std::size_t i = 0; i < paths.size(); ++i) {
            QuarantineAddResult added;
            if (!QuarantineFileWithReply(c.service(), paths[i], added, c.options().timeout)) {
                return c.connection_broke();
            }
            Json j = Json::object();
            j.set("path", Json::string(asked[i]));
            if (!added.added) {
                const std::string why = "the service refused it: " + added.reason;
                status = c.fail(kFailed, "cannot quarantine " + asked[i] + ": " + why);
                j.set("error", Json::string(why));
            } else {
                // Where the service took it from: the item as it lists it.
                QuarantineListing page;
                std::string from;
                if (ListQuarantinePage(c.service(), added.id, page, c.options().timeout) &&
                    !page.items.empty() && page.items.front().id == added.id) {
                    from = page.items.front().host_path;
                }
                j.set("id", Json::integer(added.id));
                j.set("stored_from", Json::string(from));
                if (!c.json()) {
                    c.out() << "quarantined " << from << " as item " << added.id << "\n";
                }
            }
            results.push(std::move(j));
        }
    }
    c.set_items(std::move(results));
    return status;
}

int list(Context& c) {
    // Without the machine there is no service to ask: say so rather than wait for one.
    if (!tools::machine_exists()) {
        return c.fail(kFailed, "there is no machine root at " + tools::machine_root() +
                                   ", so there is no quarantine (--root names the machine's "
                                   "root folder)");
    }
    if (const int st = c.connect(); st != kOk) {
        return st;
    }
    QuarantineListing index;
    if (!listing(c, index)) {
        return c.query_failed("the quarantine listing");
    }
    if (!index.available) {
        return c.fail(kFailed, "the service's quarantine is off (its log tells why)");
    }
    if (c.json()) {
        Json all = Json::array();
        for (const QuarantineListItem& item : index.items) {
            Json j = Json::object();
            j.set("id", Json::integer(item.id));
            j.set("path", Json::string(item.host_path));
            j.set("named", Json::string(tools::ansi_to_utf8(item.named_path)));
            j.set("size", Json::integer(static_cast<std::int64_t>(item.size)));
            j.set("quarantined_at", Json::integer(item.quarantined_at));
            j.set("sent_for_analysis",
                  Json::boolean((item.flags & tsl::service::kQuarantineItemSentForAnalysis) != 0));
            j.set("origin_known",
                  Json::boolean((item.flags & tsl::service::kQuarantineItemOriginUnknown) == 0));
            all.push(std::move(j));
        }
        Json j = Json::object();
        j.set("items", std::move(all));
        c.print(j);
        return kOk;
    }
    if (index.items.empty()) {
        c.out() << "the quarantine is empty\n";
    }
    for (const QuarantineListItem& item : index.items) {
        const bool known = (item.flags & tsl::service::kQuarantineItemOriginUnknown) == 0;
        c.out() << "item " << item.id << ": "
                << (known ? item.host_path : std::string("(origin unknown: found in the folder)"))
                << " (" << item.size << " bytes)\n";
    }
    return kOk;
}

// The items one argument of 'restore' means: an id, or the path an item came from (which may
// name several items).
struct Wanted {
    std::string what;  // "item 3", or the path, for the messages
    std::vector<const QuarantineListItem*> items;
    std::string obstacle;  // what stands in the way of putting them back, "" when nothing does
};

// The arguments as item ids and as paths (absolute).
void split_targets(const Args& which, std::vector<int>& ids, std::vector<std::string>& paths) {
    for (const std::string& w : which) {
        long long id = 0;
        if (parse_number(w, 1, 0x7FFFFFFF, id)) {
            ids.push_back(static_cast<int>(id));
        } else {
            paths.push_back(absolute_path(w));
        }
    }
}

// What each id and path means in the index before the request, with what stands in the way,
// looked at before the request changes anything; ids first, then paths, as they are sent.
std::vector<Wanted> wanted_items(const QuarantineListing& before, const std::vector<int>& ids,
                                 const std::vector<std::string>& paths, bool force) {
    std::vector<Wanted> wanted;
    for (const int id : ids) {
        Wanted w{"item " + std::to_string(id), {}, {}};
        if (const QuarantineListItem* item = find_item(before, static_cast<DWORD>(id))) {
            w.items.push_back(item);
        }
        wanted.push_back(std::move(w));
    }
    for (const std::string& p : paths) {
        Wanted w{p, {}, {}};
        const std::string host = tools::host_path(p);
        for (const QuarantineListItem& item : before.items) {
            if (item.named_path == p || item.host_path == host) {
                w.items.push_back(&item);
            }
        }
        wanted.push_back(std::move(w));
    }
    for (Wanted& w : wanted) {
        for (const QuarantineListItem* item : w.items) {
            if (w.obstacle.empty()) {
                w.obstacle = restore_obstacle(*item, force);
            }
        }
    }
    return wanted;
}

// Sends the ids and the paths, each in a request of its own; false when the connection broke.
bool send_restore(Context& c, const std::vector<int>& ids, const std::vector<std::string>& paths,
                  bool force) {
    const auto send = [&](const std::vector<int>& i, const std::vector<std::string>& p) {
        return force ? c.service().ForcedRestoreFromQuarantine(i, p, c.options().timeout)
                     : c.service().RestoreFromQuarantine(i, p, c.options().timeout);
    };
    return (ids.empty() || send(ids, {})) && (paths.empty() || send({}, paths));
}

// Whether the items went back (none of them is in the index after the request), said for one
// argument; `status` becomes kFailed when they did not.
Json restore_result(Context& c, const Wanted& w, const QuarantineListing& after, int& status) {
    bool restored = !w.items.empty();
    for (const QuarantineListItem* item : w.items) {
        restored = restored && find_item(after, item->id) == nullptr;
    }
    Json j = Json::object();
    j.set("which", Json::string(w.what));
    j.set("restored", Json::boolean(restored));
    if (w.items.empty()) {
        const std::string why = "the quarantine holds no " +
                                (w.what.rfind("item ", 0) == 0 ? w.what : "item from " + w.what);
        status = c.fail(kFailed, why);
        j.set("error", Json::string(why));
    } else if (!restored) {
        const std::string why =
            w.obstacle.empty() ? "the service did not restore it (its log tells why)" : w.obstacle;
        status = c.fail(kFailed, "cannot restore " + w.what + ": " + why);
        j.set("error", Json::string(why));
    } else {
        c.done("restored " + w.what);
    }
    return j;
}

int restore(Context& c, const Args& which, bool force) {
    std::vector<int> ids;
    std::vector<std::string> paths;
    split_targets(which, ids, paths);
    if (const int s = c.connect(); s != kOk) {
        return s;
    }
    QuarantineListing before;
    if (!listing(c, before)) {
        return c.query_failed("the quarantine listing");
    }
    const std::vector<Wanted> wanted = wanted_items(before, ids, paths, force);
    if (!send_restore(c, ids, paths, force)) {
        return c.connection_broke();
    }
    QuarantineListing after;
    if (!listing(c, after)) {
        return c.connection_broke();
    }
    int status = kOk;
    Json results = Json::array();
    for (const Wanted& w : wanted) {
        results.push(restore_result(c, w, after, status));
    }
    c.set_items(std::move(results));
    return status;
}

int remove(Context& c, const Args& which) {
    std::vector<int> ids;
    for (const std::string& w : which) {
        long long id = 0;
        if (!parse_number(w, 1, 0x7FFFFFFF, id)) {
            return c.usage("'" + w + "' is not an item id");
        }
        ids.push_back(static_cast<int>(id));
    }
    if (const int s = c.connect(); s != kOk) {
        return s;
    }
    QuarantineListing before;
    if (!listing(c, before)) {
        return c.query_failed("the quarantine listing");
    }
    std::vector<int> present;
    for (const int id : ids) {
        if (find_item(before, static_cast<DWORD>(id)) != nullptr) {
            present.push_back(id);
        }
    }
    if (!present.empty() &&
        !c.service().RemoveFromQuarantine(present, false, c.options().timeout)) {
        return c.connection_broke();
    }
    QuarantineListing after;
    if (!listing(c, after)) {
        return c.connection_broke();
    }
    int status = kOk;
    Json results = Json::array();
    for (const int id : ids) {
        Json j = Json::object();
        j.set("id", Json::integer(id));
        const std::string what = "item " + std::to_string(id);
        if (find_item(before, static_cast<DWORD>(id)) == nullptr) {
            status = c.fail(kFailed, "the quarantine holds no " + what);
            j.set("removed", Json::boolean(false));
            j.set("error", Json::string("no such item"));
        } else if (find_item(after, static_cast<DWORD>(id)) != nullptr) {
            status = c.fail(kFailed, "the service did not remove " + what + " (its log tells why)");
            j.set("removed", Json::boolean(false));
            j.set("error", Json::string("the service did not remove it"));
        } else {
            j.set("removed", Json::boolean(true));
            c.done(what + " is gone");
        }
        results.push(std::move(j));
    }
    c.set_items(std::move(results));
    return status;
}

}  // namespace

int quarantine_command(Context& c, Args& args) {
    if (args.empty()) {
        return c.usage("'quarantine' needs add, list, restore or remove");
    }
    const std::string verb = args[0];
    args.erase(args.begin());
    const bool force = take_flag(args, "--force");
    std::string report;
    bool by_report = false;
    if (!take_value(args, "--report", report, by_report)) {
        return c.usage("--report takes a report id");
    }
    if (const std::string* stray = stray_option(args)) {
        return c.usage("unknown option " + *stray);
    }
    if (force && verb != "restore") {
        return c.usage("--force belongs to 'restore'");
    }
    if (by_report) {
        if (verb != "add") {
            return c.usage("--report belongs to 'add'");
        }
        return args.empty() ? quarantine_report(c, report)
                            : c.usage("'add --report' takes no paths");
    }
    if (verb == "list") {
        return args.empty() ? list(c) : c.usage("'list' takes no arguments");
    }
    if (verb != "add" && verb != "restore" && verb != "remove") {
        return c.usage(
            unknown_word("quarantine command", verb, {"add", "list", "restore", "remove"}));
    }
    if (args.empty()) {
        return c.usage("'" + verb + "' needs at least one " + (verb == "add" ? "path" : "item"));
    }
    // The paths go to the file calls and to the service in the ANSI code page.
    for (std::string& arg : args) {
        std::string ansi;
        if (const int s = c.file_argument(arg, ansi); s != kOk) {
            return s;
        }
        arg = std::move(ansi);
    }
    if (verb == "add") {
        return add(c, args);
    }
    if (verb == "restore") {
        return restore(c, args, force);
    }
    return remove(c, args);
}

}  // namespace tsl::tslctl
