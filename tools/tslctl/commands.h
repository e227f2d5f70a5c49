// The command groups of tslctl, one file each: each takes the arguments after its name (global
// options already taken out, --help handled) and returns the exit status (tslctl.h).
#pragma once

#include <string>
#include <vector>

#include "tools/tslctl/context.h"

namespace tsl::tslctl {

using Args = std::vector<std::string>;

int connect_command(Context& c, Args& args);     // service_commands.cpp
int status_command(Context& c, Args& args);      // service_commands.cpp
int quit_command(Context& c, Args& args);        // service_commands.cpp
int settings_command(Context& c, Args& args);    // settings_commands.cpp
int task_command(Context& c, Args& args);        // task_commands.cpp
int quarantine_command(Context& c, Args& args);  // quarantine_commands.cpp
int report_command(Context& c, Args& args);      // report_commands.cpp
// quarantine add --report ID: every detection of the report still where it was.
int quarantine_report(Context& c, const std::string& id);  // report_commands.cpp
int inspect_command(Context& c, Args& args);               // examine_command.cpp
int registry_command(Context& c, Args& args);              // registry_commands.cpp
int folders_command(Context& c, Args& args);               // folders_command.cpp
int trace_command(Context& c, Args& args);                 // trace_command.cpp

}  // namespace tsl::tslctl
