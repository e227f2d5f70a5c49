#include <map>

#include "tools/tslctl/tslctl.h"

namespace tsl::tslctl {
namespace {

const char kGeneral[] =
    "Usage: tslctl [options] COMMAND [arguments]\n"
    "\n"
    "Talks to the Tessaline control-centre service (tsl-ccservice) of the emulated machine.\n"
    "\n"
    "Commands:\n"
    "  connect                     wait until the service answers\n"
    "  status                      product version, load and the tasks' states\n"
    "  settings list|get|set|reset the settings the service keeps\n"
    "  task start|stop|pause|resume|state|wait|scan\n"
    "                              the service's named tasks\n"
    "  quarantine add|list|restore|remove\n"
    "                              files moved aside by the service\n"
    "  report delete               the service's report records\n"
    "  quit                        ask the service to stop\n"
    "\n"
    "Options (before the command):\n"
    "  --root DIR      the emulated machine's root folder (default: $TESSALINE_ROOT, else\n"
    "                  ~/.tessaline)\n"
    "  --wait SECONDS  how long to wait for the service, 1 to 50 (default 5)\n"
    "  --timeout MS    the time-out of each request (default 10000)\n"
    "  --quiet         no messages while waiting for the service\n"
    "  --json          results as JSON (also accepted after the command)\n"
    "  --help          this text; 'tslctl COMMAND --help' tells about a command\n"
    "\n"
    "Exit status: 0 done, 1 the service did not do it, 2 usage error, 3 no service.\n";

const std::map<std::string, std::string>& texts() {
    static const std::map<std::string, std::string> kTexts = {
        {"connect",
         "Usage: tslctl connect\n"
         "\n"
         "Waits until the service answers (see --wait) and says so. A script can start\n"
         "tsl-ccservice and then run this to know that it listens.\n"},
        {"status",
         "Usage: tslctl status [--json]\n"
         "\n"
         "Shows the product version the service reports, its load and the state of the\n"
         "well-known tasks (CCT_FullScan, CCT_RemovableScan, CCT_Updater) with their\n"
         "progress and report ids.\n"},
        {"settings",
         "Usage: tslctl settings list\n"
         "       tslctl settings get TYPE [--json]\n"
         "       tslctl settings set TYPE FIELD=VALUE... [--json]\n"
         "       tslctl settings set TYPE --from FILE [--json]\n"
         "       tslctl settings reset TYPE|all [--json]\n"
         "\n"
         "TYPE is a name from 'settings list' (rtp, ods, updater, ...), a record class name or a\n"
         "record type number. 'get' shows the settings the service has (its defaults for a type\n"
         "it was never sent). 'set' fetches them, changes the fields named (FIELD as 'get' shows\n"
         "it, e.g. Level or RTPSettings.ExcludeList; VALUE as JSON, or plain text for a text\n"
         "field), or the fields of a JSON object read from FILE ('-' for standard input), sends\n"
         "them, and reads them back to check that the service took them. 'reset' puts the\n"
         "recommended values in place: for rtp and ods what the record recommends, for the\n"
         "other types their defaults; 'all' resets every type.\n"},
        {"task",
         "Usage: tslctl task start|stop|pause|resume NAME [--text TEXT]\n"
         "       tslctl task state NAME [--json]\n"
         "       tslctl task wait NAME [--seconds N] [--json]\n"
         "       tslctl task scan PATH... [--kind N]\n"
         "\n"
         "NAME is full-scan, removable-scan, updater, a task name such as CCT_FullScan, or any\n"
         "other name (a generic task). start, stop, pause and resume send that command and\n"
         "show the state it led to; they fail when the service did not take it (a task that is\n"
         "already started cannot start). 'state' shows the state, the progress and the report\n"
         "id. 'wait' waits until the task is no longer started (at most N seconds, default 60).\n"
         "'scan' starts a scan of the given paths as a new task and prints its name; each path\n"
         "is an object of kind N (default 1). The service scans nothing for malware: its tasks\n"
         "only pass through their states.\n"},
        {"quarantine",
         "Usage: tslctl quarantine add PATH...\n"
         "       tslctl quarantine list [--json]\n"
         "       tslctl quarantine restore [--force] ID|PATH...\n"
         "       tslctl quarantine remove ID...\n"
         "\n"
         "'add' asks the service to move the files into its quarantine and shows the item id\n"
         "each got. 'list' shows the items (read from the service's quarantine index on this\n"
         "machine). 'restore' puts items back where they came from, chosen by id or by their\n"
         "original path; a file in the way stays unless --force is given. 'remove' deletes\n"
         "items for good. PATH may be a host path or a Windows path (C:\\...).\n"},
        {"report",
         "Usage: tslctl report delete ID...\n"
         "       tslctl report delete --all\n"
         "\n"
         "Deletes the service's report records (a task's report id is shown by 'task state').\n"},
        {"quit",
         "Usage: tslctl quit\n"
         "\n"
         "Asks the service to stop, and waits (up to --wait seconds) until it has.\n"},
    };
    return kTexts;
}

}  // namespace

std::string help_text(const std::string& command) {
    if (command.empty()) {
        return kGeneral;
    }
    const auto found = texts().find(command);
    return found == texts().end() ? std::string() : found->second;
}

}  // namespace tsl::tslctl
