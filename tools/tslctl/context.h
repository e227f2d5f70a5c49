// What every tslctl command works with: the global options, the output streams with the rules of
// tslctl.h (one JSON document under --json, messages on standard error), the connection to the
// service, and the small argument helpers the commands share.
//
// One thread.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tessaline/platform/windows_types.h"
#include "tools/common/json.h"
#include "tools/tslctl/service_connection.h"
#include "tools/tslctl/tslctl.h"

namespace Private {
struct CCTaskStateInfo_v1;
}  // namespace Private

namespace tsl::tslctl {

struct Options {
    int wait = 0;  // seconds to wait for a service, from --wait; 0: fail at once when none runs
    DWORD timeout = 10000;
    bool quiet = false;
    bool json = false;
    bool terminal = false;  // standard error is a terminal
};

class Context {
public:
    Context(Options options, std::ostream& out, std::ostream& err);
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    ~Context();

    const Options& options() const { return o_; }
    bool json() const { return o_.json; }
    // Text results; nothing is written there under --json but through print().
    std::ostream& out() { return out_; }
    std::ostream& err() { return err_; }

    // The command being run ("" before one is known), for the hint of a usage error.
    void set_command(const std::string& command) { command_ = command; }
    // Says what went wrong on standard error and returns `status`. A usage error (kUsage) ends
    // with the hint to the command's help ("Try 'tslctl COMMAND --help'."), and only a usage
    // error does; the hint is for a person and stays out of the JSON document's "errors".
    int fail(int status, const std::string& message);
    // A usage error of the command being run, with the hint to its help.
    int usage(const std::string& message) { return fail(kUsage, message); }
    // A name from the command line (UTF-8) as the file calls and the 8-bit text of the service
    // take it: on Windows in the ANSI code page (tools::ansi_argument). kOk, or a usage error that
    // says so when the code page cannot hold the name (a near letter would name another file).
    int file_argument(const std::string& arg, std::string& ansi);
    // A message on standard error, unless --quiet.
    void note(const std::string& message);
    // That a command did what was asked, when saying so is all it has to show ("the service
    // took the rtp settings"): a line on standard output, unless --quiet or --json (the exit
    // status says it there).
    void done(const std::string& message);
    // The command's JSON document (under --json); once. Every document is an object.
    void print(const tools::Json& document);
    // The per-item results of a command that acts on several items (quarantine add, restore,
    // remove; inspect): under --json the document of finish() carries them as "items", whether
    // the command succeeds or not.
    void set_items(tools::Json items);
    // The end of a command: under --json, when the command printed no document, the one that
    // says how it ended: {"ok": BOOL, "exit": N, "errors": [TEXT...]}, with "items" when the
    // command set them.
    int finish(int status);

    // Connects to the service once; kOk or kNoService (said why).
    int connect();
    ServiceConnection& service() { return *conn_; }
    // A query that always gets its reply: true while the service answers. Requests on one
    // connection are answered in order, so after it the service has done what was sent before.
    bool in_step();
    // After a failed query: kNoService when the service no longer answers at all.
    int query_failed(const std::string& what);
    int connection_broke();
    bool task_state(const std::string& name, Private::CCTaskStateInfo_v1& info);

private:
    // Why the IPC library would not trust the service's folder or socket; empty when it would.
    std::string untrusted() const;

    Options o_;
    std::ostream& out_;
    std::ostream& err_;
    std::unique_ptr<ServiceConnection> conn_;
    std::string command_;
    bool printed_ = false;
    std::vector<std::string> errors_;
    tools::Json items_;
};

// ---- arguments ----

// Takes the flag out of the arguments; true when it was there.
bool take_flag(std::vector<std::string>& args, const std::string& flag);
// Takes "--name VALUE" out of the arguments. False when the flag has no value.
bool take_value(std::vector<std::string>& args, const std::string& flag, std::string& value,
                bool& given);
// An argument that looks like an option but is none of the command's.
const std::string* stray_option(const std::vector<std::string>& args);
// "unknown WHAT 'GIVEN'", with "(did you mean NAME?)" when one of `names` is near it (same
// letters but for case, or at most two edits away), else with `otherwise` in parentheses when it
// is given. Commands, sub-commands and settings types are all told so.
std::string unknown_word(const std::string& what, const std::string& given,
                         const std::vector<std::string>& names,
                         const std::string& otherwise = std::string());
// A decimal whole number from `low` to `high`.
bool parse_number(const std::string& text, long long low, long long high, long long& out);
// The host folder of a Windows folder, without a trailing slash.
std::string host_folder(const std::string& windows_folder);
// The system's text for an error number.
std::string system_error(int error_number);

}  // namespace tsl::tslctl
