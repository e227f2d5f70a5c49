// tslctl's help texts: the general one ('tslctl --help') and one per command ('tslctl COMMAND
// --help'). They state the output rules of tslctl.h as a user meets them.
#include <map>

#include "tools/tslctl/tslctl.h"

namespace tsl::tslctl {
namespace {

// One string, joined from the adjacent literals, so each line needs its own \n. Descriptions start
// in one column, and a command whose words reach past it has its description on the next line.
// Several statements repeat what the code fixes elsewhere and must change with it: the 5 s without
// --wait come from the attempt count and time-out in context.cpp, the 10000 ms from the default of
// Options::timeout, and the shape of the failure object, with its "items", from Context::finish().
const char kGeneral[] =
    "Usage: tslctl [options] COMMAND [arguments]\n"
    "\n"
    "Talks to the Tessaline control-centre service (tsl-ccservice) of the emulated machine, and\n"
    "looks at what the product keeps there.\n"
    "\n"
    "Commands:\n"
    "  connect                     wait until the service answers\n"
    "  status                      product version, load, the tasks' and the product's state\n"
    "  settings list|describe|get|set|reset\n"
    "                              the settings the service keeps\n"
    "  task start|stop|pause|resume|state|wait|scan\n"
    "                              the service's named tasks\n"
    "  quarantine add|list|restore|remove\n"
    "                              files moved aside by the service\n"
    "  report list|show|delete     the reports of the tasks' runs\n"
    "  quit                        ask the service to stop\n"
    "  inspect FILE...             what an object file, image or record holds (no service)\n"
    "  registry list|get|set|delete|export|import\n"
    "                              the emulated machine's registry (no service)\n"
    "  folders                     the product's application folders (no service)\n"
    "  trace --to ROOT             stand between this root's clients and the service under\n"
    "                              ROOT, printing every request and reply decoded\n"
    "\n"
    "Options (anywhere on the line; after '--' everything is the command's):\n"
    "  --root DIR      the emulated machine's root folder (default: $TESSALINE_ROOT, else\n"
    "                  ~/.tessaline)\n"
    "  --wait SECONDS  wait up to 1 to 50 s for a service; without it tslctl fails at once\n"
    "                  when nothing listens, and waits 5 s for a service that is there but\n"
    "                  does not answer yet\n"
    "  --timeout MS    the time-out of each request (default 10000)\n"
    "  --quiet         only results and errors: no messages, and no line that only says a\n"
    "                  command was done (the exit status says it)\n"
    "  --json          one JSON object on standard output, also on failure (see below)\n"
    "  --version       tslctl's version, the library's and the service protocol's\n"
    "  -h, --help      this text; 'tslctl COMMAND --help' tells about a command\n"
    "\n"
    "With --json a command that succeeds prints its result as an object. A failure prints\n"
    "{\"ok\": false, \"exit\": N, \"errors\": [...]}. The commands that act on several items\n"
    "(quarantine add, restore and remove; inspect) print that object whether they succeed or\n"
    "not, with \"ok\": true and no errors on success, and their per-item results as \"items\".\n"
    "Messages and errors go to standard error; a usage error ends with the hint to the help.\n"
    "\n"
    "Exit status: 0 done, 1 not done (or no such thing; also a file named on the line that\n"
    "cannot be read), 2 usage error, 3 no service, 4 a wait ran out of time, 130 interrupted\n"
    "(Ctrl-C, SIGINT or SIGTERM, during a wait).\n";

// The texts by command name, as the user types it. The map is a local static, so it is built on
// the first call and not at program start, and each call returns the same object; help_text()
// relies on that when it compares an iterator from one call with end() from another. The order of
// the entries does not matter, but each key may stand only once, since a map keeps a single entry
// per key. A new command needs an entry here and a line in kGeneral, as nothing ties the two
// together. Details such as the forms --as takes repeat what the command's own code accepts.
const std::map<std::string, std::string>& texts() {
    static const std::map<std::string, std::string> kTexts = {
        {"connect",
         "Usage: tslctl connect\n"
         "\n"
         "Waits until the service answers (see --wait) and says so (not under --quiet). A\n"
         "script can start tsl-ccservice and then run this to know that it listens. A root or\n"
         "a socket that is a plain file is told at once, not waited for.\n"},
        {"status",
         "Usage: tslctl status [--json]\n"
         "\n"
         "Shows the product version the service reports, its load and the state of the\n"
         "well-known tasks (CCT_FullScan, CCT_RemovableScan, CCT_Updater) with their\n"
         "progress and report ids, then the status the service composes: how the newest full\n"
         "scan ended (never-run, running, completed-clean, completed-with-detections, stopped,\n"
         "failed, interrupted), whether detections were left where they were and whether a full\n"
         "scan is due; the update of the bases (never-updated, updated, update-failed); and the\n"
         "real-time protection (unavailable).\n"},
        {"settings",
         "Usage: tslctl settings list\n"
         "       tslctl settings describe TYPE\n"
         "       tslctl settings get TYPE\n"
         "       tslctl settings set TYPE FIELD=VALUE... [--force]\n"
         "       tslctl settings set TYPE --from FILE [--force]\n"
         "       tslctl settings reset TYPE|all\n"
         "\n"
         "'describe' lists every field of a type with its type, default, the values it takes\n"
         "and what it means (also for the records the service only answers with). Values are\n"
         "checked against what each field means; --force stores any value the field can hold.\n"
         "A flag takes true/false, yes/no, on/off or 1/0. A misspelt field gets a suggestion.\n"
         "TYPE is a name from 'settings list' (rtp, ods, updater, ...), a record class name or a\n"
         "record type number. 'get' shows the settings the service has (its defaults for a type\n"
         "it was never sent). 'set' fetches them, changes the fields named (FIELD as 'get' shows\n"
         "it, e.g. Level or RTPSettings.ExcludeList; VALUE as JSON, or plain text for a text\n"
         "field), or the fields of a JSON object read from FILE ('-' for standard input), sends\n"
         "them, and reads them back to check that the service took them. 'reset' puts the\n"
         "recommended values in place: for rtp and ods what the record recommends, for the\n"
         "other types their defaults; 'all' resets every type. The fields a reset keeps as they\n"
         "are, or sets other than to their defaults, 'describe' marks ('settings reset' keeps it\n"
         "as it is). A file that cannot be read exits with 1; one that is no JSON, or holds\n"
         "values that do not fit, with 2.\n"},
        {"task",
         "Usage: tslctl task start|stop|pause|resume NAME [--text TEXT]\n"
         "       tslctl task state NAME [--json]\n"
         "       tslctl task wait NAME [--seconds N] [--json]\n"
         "       tslctl task scan PATH... [--kind N] [--follow [--seconds N]] [--json]\n"
         "\n"
         "NAME is full-scan, removable-scan, updater, a task name such as CCT_FullScan, or any\n"
         "other name (a generic task). start, stop, pause and resume send that command and\n"
         "show the state it led to; they fail when the service did not take it (a task that is\n"
         "already started cannot start). 'state' shows the state, the progress and the report\n"
         "id. 'wait' waits until the task is no longer started (at most N seconds, default 60;\n"
         "on a terminal with a live progress line); a time-out exits with 4, an interrupt\n"
         "(Ctrl-C) with 130, saying so (under --json in its document).\n"
         "'scan' starts a scan of the given paths as a new task and prints its name; each path\n"
         "is an object of kind N (default 1); with --follow it then waits for the scan's end as\n"
         "'wait' does. The scan tasks run on the service's engine (detections and what was done\n"
         "with them are in the task's report: tslctl report show ID); other tasks pass through\n"
         "their states on the service's clock.\n"},
        {"quarantine",
         "Usage: tslctl quarantine add PATH...\n"
         "       tslctl quarantine add --report ID\n"
         "       tslctl quarantine list [--json]\n"
         "       tslctl quarantine restore [--force] ID|PATH...\n"
         "       tslctl quarantine remove ID...\n"
         "\n"
         "'add' asks the service to move the files into its quarantine and shows the item id\n"
         "each got. 'list' shows the items (read from the service's quarantine index on this\n"
         "machine; a root that does not exist is an error, and nothing is made there). 'restore' "
         "puts items back where they came from, chosen by id or by their\n"
         "original path; a file in the way stays unless --force is given. 'remove' deletes\n"
         "items for good. PATH may be a host path or a Windows path (C:\\...). An id the\n"
         "quarantine does not hold is an error (exit 1), as is a file it cannot take: the\n"
         "message says why (missing, a folder, a link, ...). Under --json add, restore and remove\n"
         "print {\"ok\", \"exit\", \"errors\", \"items\"} with one item per argument, and 'list'\n"
         "prints {\"items\": [...]}. 'add --report ID' asks the service (as an administrator)\n"
         "to quarantine every detection of report ID that is still the file the scan found; it\n"
         "says how many moved, and each that stayed and why (exit 1 when one stayed); under\n"
         "--json {\"report\", \"moved\", \"left\": [{\"path\", \"reason\"}]}.\n"},
        {"report",
         "Usage: tslctl report list [--json]\n"
         "       tslctl report show ID [--json]\n"
         "       tslctl report delete ID...\n"
         "       tslctl report delete --all\n"
         "\n"
         "'list' shows the reports the service keeps (one per run of a task: its id, task, kind,\n"
         "state, start and counts). 'show' shows one: what was scanned, when, the outcome (and\n"
         "why a run failed), the counts and each finding with what was done with it\n"
         "(quarantined as item N, left, left: why, not readable). A run that was cut off by the\n"
         "service's end shows as interrupted, with the findings it had. Under --json 'list'\n"
         "prints {\"reports\": [...]} and 'show' the report with \"objects\" and \"findings\".\n"
         "'delete' deletes reports (a task's report id is shown by 'task state'); the service\n"
         "does not answer deletions, so whether a record existed is not known.\n"},
        {"inspect",
         "Usage: tslctl inspect [--as file|image|record] FILE...\n"
         "\n"
         "Shows what each file holds, without a service: an object file (the service's settings\n"
         "files, the quarantine index, a product's stored objects), an object image or a raw\n"
         "record. The header with its checksum and whether it holds, every entry with its\n"
         "offset, nested records by their tag and version field by field, other entries as\n"
         "numbers, texts or hex, and every place where the bytes do not hold together. The\n"
         "form is guessed unless --as names it. Fields the bytes do not reach are named as not\n"
         "read, not shown with a value. Record types and tags show in hex (0x00000081). Exit\n"
         "status 1 when a file is damaged or cannot be read. Under --json it prints\n"
         "{\"ok\", \"exit\", \"errors\", \"items\"}, one item per file.\n"},
        {"registry",
         "Usage: tslctl registry list [KEY]\n"
         "       tslctl registry get KEY NAME\n"
         "       tslctl registry set KEY NAME TYPE VALUE\n"
         "       tslctl registry delete KEY [NAME] [--recursive]\n"
         "       tslctl registry export [KEY...]\n"
         "       tslctl registry import FILE\n"
         "\n"
         "The emulated machine's registry. KEY is HKLM\\Path or HKCU\\Path. TYPE is sz,\n"
         "expand_sz, dword, qword, multi_sz (VALUE a JSON list), binary or none (VALUE in hex).\n"
         "'export' writes the keys with their values as JSON; 'import' sets the values such a\n"
         "file names (it is checked whole first, and is only data).\n"},
        {"trace",
         "Usage: tslctl trace --to ROOT [--seconds N] [--count N]\n"
         "\n"
         "Listens as the service under this root (--root, or TESSALINE_ROOT) and forwards every\n"
         "request to the service under ROOT, and its reply back, unchanged. Each request and\n"
         "reply is printed decoded (command, entries, records field by field) with the time\n"
         "since the trace began and how long the service took. Point a product process at this\n"
         "root to watch what it says. Clients are served one at a time. Ends after N seconds,\n"
         "after N exchanges, or on Ctrl-C; under --json it then prints all exchanges.\n"},
        {"folders",
         "Usage: tslctl folders\n"
         "\n"
         "The product's application folders as its processes work them out for this root and\n"
         "emulated Windows: each folder, where it comes from and whether it exists. Working them\n"
         "out creates the folders the product creates, as any product process does.\n"},
        {"quit",
         "Usage: tslctl quit\n"
         "\n"
         "Asks the service to stop, and waits (up to --wait seconds) until it has.\n"},
    };
    // A reference to the static map, valid until the program ends; callers can look things up in
    // it but not change it.
    return kTexts;
}

}  // namespace

// Looks for the exact name, case included: "folders" gives the text that begins "Usage: tslctl
// folders", while "Folders" or "folder" gives an empty string. No text in the map is empty, so an
// empty result means that there is no such command, and the caller has to turn that into an error
// message itself. The result is a copy that the caller may keep or change.
std::string help_text(const std::string& command) {
    // The general text is not in the map, so it has to be answered before the lookup; otherwise an
    // empty name would come back empty, just like an unknown command.
    if (command.empty()) {
        return kGeneral;
    }
    // find() leaves the map as it is; operator[] would add an empty entry for an unknown name and
    // does not work on a const map.
    const auto found = texts().find(command);
    return found == texts().end() ? std::string() : found->second;
}

}  // namespace tsl::tslctl
