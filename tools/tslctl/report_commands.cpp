// tslctl report delete. The service answers no delete request and offers no list of its report
// records, so unlike the quarantine's ids a report id cannot be checked: tslctl says that it
// asked, and that the service does not tell whether the record existed.
#include "tools/tslctl/commands.h"

namespace tsl::tslctl {

using tools::Json;

int report_command(Context& c, Args& args) {
    if (args.empty()) {
        return c.usage("'report' needs delete");
    }
    if (args[0] != "delete") {
        return c.usage(unknown_word("report command", args[0], {"delete"}));
    }
    args.erase(args.begin());
    const bool all = take_flag(args, "--all");
    if (const std::string* stray = stray_option(args)) {
        return c.usage("unknown option " + *stray);
    }
    if (all == !args.empty()) {  // neither or both
        return c.usage("'delete' takes report ids or --all");
    }
    std::vector<int> ids;
    for (const std::string& a : args) {
        long long id = 0;
        if (!parse_number(a, 0, 0xFFFFFFFFll, id)) {
            return c.usage("'" + a + "' is not a report id");
        }
        ids.push_back(static_cast<int>(static_cast<DWORD>(id)));
    }
    if (const int s = c.connect(); s != kOk) {
        return s;
    }
    if (all && !c.service().DeleteAllReportManagerRecords(c.options().timeout)) {
        return c.connection_broke();
    }
    for (const int id : ids) {
        if (!c.service().DeleteReportManagerRecord(id, c.options().timeout)) {
            return c.connection_broke();
        }
    }
    if (!c.in_step()) {
        return c.connection_broke();
    }
    if (c.json()) {
        Json j = Json::object();
        if (all) {
            j.set("asked_to_delete", Json::string("all"));
        } else {
            Json list = Json::array();
            for (const int id : ids) {
                list.push(Json::integer(static_cast<DWORD>(id)));
            }
            j.set("asked_to_delete", std::move(list));
        }
        j.set("confirmed", Json::boolean(false));
        c.print(j);
        return kOk;
    }
    c.done(all ? std::string("asked the service to delete every report record")
               : "asked the service to delete " + std::to_string(ids.size()) + " report record(s)");
    c.note("the service does not tell whether a report record existed");
    return kOk;
}

}  // namespace tsl::tslctl
