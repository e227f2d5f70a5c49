// tslctl: the command line of the Tessaline client library, for people at a terminal and for
// scripts. It talks to the control-centre service through the library's own operations, and looks
// at what the product keeps on this machine (object files, the registry, the folders) without one.
//
// Output: results on standard output (text, or with --json exactly one JSON document, also when
// the command fails: then {"ok": false, "exit": N, "errors": [...]}); messages, errors and the wait
// for the service on standard error. Exit status: kOk, kFailed (the service did not do what was
// asked, answered without what was asked for, or the thing named does not exist), kUsage (bad
// arguments), kNoService (no service answered, or the connection broke), kTimedOut (a wait ran out
// of time), kInterrupted (SIGINT or SIGTERM ended a wait, as a shell reports a process that
// Ctrl-C ended). A file named on the command line that cannot be read is kFailed: the words were
// right, the thing they name is not there.
//
// One thread; run() may be called more than once in a process (tests).
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tsl::tslctl {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kNoService = 3;
constexpr int kTimedOut = 4;
constexpr int kInterrupted = 130;

// args: the arguments after the program name. `terminal`: standard error is a terminal, so a
// wait may show a live progress line there.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        bool terminal = false);

// The help text of a command ("" for the general one); empty for an unknown command.
std::string help_text(const std::string& command);

// The name a state code goes by ("running", "not-run", ...), or the number for an unknown code.
std::string state_name(unsigned long state);

}  // namespace tsl::tslctl
