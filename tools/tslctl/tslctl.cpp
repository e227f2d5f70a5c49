// tslctl's entry: the global options, wherever they stand, and the command groups.
#include "tools/tslctl/tslctl.h"

#include <cstdlib>

#include "tools/common/machine.h"
#include "tools/common/record_fields.h"
#include "tools/common/version.h"
#include "tools/tslctl/commands.h"

namespace tsl::tslctl {
namespace {

// The function receives the arguments with the global options and the command's own name already
// removed.
struct Command {
    const char* name;
    int (*run)(Context&, Args&);
};

// Both the lookup and the suggestion for a mistyped name walk this table, so a new row is enough
// to make a command known to run.
constexpr Command kCommands[] = {
    {"connect", connect_command},
    {"status", status_command},
    {"settings", settings_command},
    {"task", task_command},
    {"quarantine", quarantine_command},
    {"report", report_command},
    {"quit", quit_command},
    {"inspect", inspect_command},
    {"registry", registry_command},
    {"folders", folders_command},
    {"trace", trace_command},

};

// Matches the whole name, case included. The result points into the static table and needs no
// freeing; null means no such command.
const Command* find_command(const std::string& name) {
    for (const Command& c : kCommands) {
        if (name == c.name) {
            return &c;
        }
    }
    return nullptr;
}

// The global options, taken out of the arguments wherever they stand (up to a "--", after which
// everything is the command's). Returns kOk, or kUsage with `error` set.
int take_globals(Args& args, Options& options, std::string& root, bool& root_given, bool& help,
                 bool& version, std::string& error) {
    Args rest;
    bool literal = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool has_value = i + 1 < args.size();
        long long n = 0;
        // An empty argument and a lone "-" count as plain arguments, and so does everything after
        // "--".
        const bool flag_like = !literal && a.size() > 1 && a[0] == '-';
        if (!flag_like) {
            rest.push_back(a);
            continue;
        }
        bool taken = true;
        if (a == "--") {
            // The marker itself is dropped: "task -- --json" leaves "task" and "--json" for the
            // command, and JSON output stays off.
            literal = true;
        } else if (a == "--help" || a == "-h") {
            help = true;
        } else if (a == "--version") {
            version = true;
        } else if (a == "--quiet") {
            options.quiet = true;
        } else if (a == "--json") {
            options.json = true;
        } else if (a == "--root" || a == "--wait" || a == "--timeout") {
            if (!has_value) {
                error = a + " needs a value";
                return kUsage;
            }
            // The next argument is the value whatever it looks like, so "--root --json" names a
            // root called "--json". Advancing i keeps it from being read again as an option. When
            // an option is repeated, the last value wins.
            const std::string& value = args[++i];
            if (a == "--root") {
                if (value.empty()) {
                    error = "--root needs a folder";
                    return kUsage;
                }
                root = value;
                root_given = true;
            } else if (a == "--wait") {
                if (!parse_number(value, 1, 50, n)) {
                    error = "--wait takes 1 to 50 seconds";
                    return kUsage;
                }
                options.wait = static_cast<int>(n);
            } else {
                if (!parse_number(value, 1, 600000, n)) {
                    error = "--timeout takes 1 to 600000 ms";
                    return kUsage;
                }
                options.timeout = static_cast<DWORD>(n);
            }
        } else {
            // Kept in its place in rest, so a following value such as the 5 in "--seconds 5" still
            // stands right after it.
            taken = false;  // an option of the command's
        }
        if (!taken) {
            rest.push_back(a);
        }
    }
    // Replaced only after the loop, because a and value refer to strings inside args. On an error
    // return args is left as it was.
    args = std::move(rest);
    return kOk;
}

}  // namespace

int run(const std::vector<std::string>& given, std::ostream& out, std::ostream& err,
        bool terminal) {
    Options options;
    options.terminal = terminal;
    Args args = given;
    std::string root;
    bool root_given = false;
    bool help = false;
    bool version = false;
    std::string error;
    const int parsed = take_globals(args, options, root, root_given, help, version, error);
    Context c(options, out, err);
    if (parsed != kOk) {
        return c.finish(c.usage(error));
    }
    if (version) {
        if (c.json()) {
            tools::Json j = tools::Json::object();
            j.set("version", tools::Json::string(std::string(tools::project_version())));
            j.set("library", tools::Json::string(std::string(tools::project_version())));
            j.set("protocol", tools::Json::integer(tools::protocol_version()));
            c.print(j);
        } else {
            out << tools::version_text("tslctl");
        }
        return c.finish(kOk);
    }
    if (args.empty()) {
        if (help) {
            out << help_text("");
            return kOk;
        }
        return c.finish(c.usage("a command is missing"));
    }
    const std::string name = args[0];
    args.erase(args.begin());
    const Command* command = find_command(name);
    if (command == nullptr) {
        std::vector<std::string> names;
        for (const Command& k : kCommands) {
            names.emplace_back(k.name);
        }
        return c.finish(c.usage(unknown_word("command", name, names)));
    }
    c.set_command(name);
    if (help) {
        out << help_text(name);
        return kOk;
    }
    if (root_given) {
        // In the form the service's own --root arrives in, so that both name the same pipe.
        std::string ansi;
        if (const int s = c.file_argument(root, ansi); s != kOk) {
            return c.finish(s);
        }
        tools::set_machine_root(ansi);
    }
    return c.finish(command->run(c, args));
}

}  // namespace tsl::tslctl
