/*
 * Carries a command from its arguments to its exit status. The helpers at the end take flags and
 * values out of the argument list and check what is left. connect() opens the one connection, kept
 * in conn_, which the queries then use without a check, so it must have returned kOk before them.
 * Messages go to standard error as they arise, and failures are also collected in errors_.
 * finish() comes last: under --json it puts the status, those errors and the items into one
 * document, unless print() has already written one.
 */
#include "tools/tslctl/context.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tessaline/records/task_state.h"
#include "tessaline/service/service_protocol.h"
#include "tools/common/machine.h"
#include "tools/common/record_fields.h"

namespace tsl::tslctl {

using tools::Json;

namespace {

// Attempts while a service is there but does not take the connection, when --wait is not given:
// it may be starting.
constexpr int kStartingAttempts = 5;
// Together with kStartingAttempts this makes the 5 s of the general help: 5 attempts of 1000 ms
// each.
constexpr DWORD kAttemptTimeout = 1000;

}  // namespace

Context::Context(Options options, std::ostream& out, std::ostream& err)
    : o_(options), out_(out), err_(err) {}

Context::~Context() {
    if (conn_ != nullptr) {
        conn_->Disconnect();
    }
}

int Context::fail(int status, const std::string& message) {
    err_ << "tslctl: " << message << "\n";
    if (status == kUsage) {
        err_ << "Try 'tslctl " << (command_.empty() ? "" : command_ + " ") << "--help'.\n";
    }
    // Collected with or without --json and --quiet; finish() decides whether they are shown.
    errors_.push_back(message);
    return status;
}

void Context::note(const std::string& message) {
    if (!o_.quiet) {
        err_ << "tslctl: " << message << "\n";
    }
}

void Context::done(const std::string& message) {
    if (!o_.quiet && !o_.json) {
        out_ << message << "\n";
    }
}

void Context::set_items(Json items) {
    items_ = std::move(items);
}

void Context::print(const Json& document) {
    // The first document wins: a later call writes nothing, so standard output holds a single JSON
    // object.
    if (!printed_) {
        out_ << document.dump(2) << "\n";
        printed_ = true;
    }
}

int Context::file_argument(const std::string& arg, std::string& ansi) {
    if (tools::ansi_argument(arg, ansi)) {
        return kOk;
    }
    return usage(arg + " cannot be passed on: the ANSI code page (" +
                 std::to_string(tools::machine_identity().ansi_code_page) +
                 ") cannot hold every character of it");
}

int Context::finish(int status) {
    // After one fail(kFailed, "x"), finish(1) writes "ok" false, "exit" 1 and "errors" ["x"]. A
    // document the command printed itself stands alone, whatever the status.
    if (o_.json && !printed_) {
        Json j = Json::object();
        j.set("ok", Json::boolean(status == kOk));
        j.set("exit", Json::integer(status));
        Json errors = Json::array();
        for (const std::string& e : errors_) {
            errors.push(Json::string(e));
        }
        j.set("errors", std::move(errors));
        // Only a null value leaves "items" out; an empty array set by the command still appears.
        if (!items_.is(Json::Kind::null)) {
            j.set("items", std::move(items_));
        }
        print(j);
    }
    out_.flush();
    return status;
}

int Context::connect() {
    if (conn_ != nullptr) {
        return kOk;
    }
    const std::string root = tools::machine_root();
    // What the IPC library would refuse is told here, with its cause, and not waited for.
    if (const std::string why = untrusted(); !why.empty()) {
        return fail(kNoService, "no service answers under " + root + ": " + why);
    }
    // The first count is for a root where nothing listens, the second for a service that is there:
    // --wait 20 gives 20 and 20, no --wait gives 1 and 5.
    const ServiceConnection::Attempts attempts{o_.wait > 0 ? o_.wait : 1,
                                               o_.wait > 0 ? o_.wait : kStartingAttempts};
    conn_ = std::make_unique<ServiceConnection>(attempts, [&](int attempt, int most, bool last) {
        // After the last attempt no more waiting follows, and the failure is told below.
        if (o_.quiet || last) {
            return;
        }
        err_ << "tslctl: waiting for the service under " << root << " (attempt " << attempt
             << " of at most " << most << ")\n";
        err_.flush();
    });
    if (!conn_->open(kAttemptTimeout)) {
        // Asked before the reset, which destroys the object that knows it. The reset lets a later
        // connect() start afresh instead of taking a failed connection for an open one.
        const bool there = conn_->server_was_there();
        conn_.reset();
        if (there) {
            return fail(kNoService,
                        "no service answers under " + root +
                            ": a service is there "
                            "but did not take the connection (it may be starting or "
                            "busy, or run as another user; --wait SECONDS waits longer)");
        }
        return fail(kNoService, "no service answers under " + root + ": nothing listens at " +
                                    tools::service_address(service::kServiceServerName) +
                                    " (start tsl-ccservice there, give --root, or --wait "
                                    "SECONDS to wait for one)");
    }
    return kOk;
}

// Asks for the state of no named task and drops what comes back in info; only the fact of a reply
// counts.
bool Context::in_step() {
    Private::CCTaskStateInfo_v1 info;
    return conn_->GetTaskState(nullptr, info, o_.timeout) == 1;
}

int Context::query_failed(const std::string& what) {
    // A second query tells the two causes apart: if that one is answered, the service refused the
    // first (kFailed); if not, the connection is gone (kNoService).
    if (!in_step()) {
        return connection_broke();
    }
    return fail(kFailed, "the service did not answer " + what);
}

int Context::connection_broke() {
    return fail(kNoService, "the connection to the service broke");
}

bool Context::task_state(const std::string& name, Private::CCTaskStateInfo_v1& info) {
    return conn_->GetTaskState(name.c_str(), info, o_.timeout) == 1;
}

// ---- arguments ----

bool take_flag(std::vector<std::string>& args, const std::string& flag) {
    for (auto it = args.begin(); it != args.end(); ++it) {
        if (*it == flag) {
            args.erase(it);
            return true;
        }
    }
    return false;
}

// Three outcomes: flag absent gives true with value untouched and given false; flag as the last
// word gives false; otherwise both words are removed. Only the first occurrence is taken, so a
// repeated flag stays in args for stray_option() to find.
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

// The pointer refers into args and holds only until args changes. A lone "-" or a "-x" passes as
// an ordinary argument; "--" itself is reported.
const std::string* stray_option(const std::vector<std::string>& args) {
    for (const std::string& a : args) {
        if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
            return &a;
        }
    }
    return nullptr;
}

std::string unknown_word(const std::string& what, const std::string& given,
                         const std::vector<std::string>& names, const std::string& otherwise) {
    std::string text = "unknown " + what + " '" + given + "'";
    if (const std::string closest = tools::nearest_name(given, names); !closest.empty()) {
        return text + " (did you mean " + closest + "?)";
    }
    return otherwise.empty() ? text : text + " (" + otherwise + ")";
}

bool parse_number(const std::string& text, long long low, long long high, long long& out) {
    // Twelve characters cannot overflow a long long, so strtoll needs no range check through
    // errno.
    if (text.empty() || text.size() > 12) {
        return false;
    }
    char* end = nullptr;
    out = std::strtoll(text.c_str(), &end, 10);
    // The whole text must be used up: "50" fits 1 to 50, "51" is out of range, and "5x" fails
    // because end stops at the x. out has been written even when the result is false.
    return end != nullptr && *end == 0 && out >= low && out <= high;
}

std::string host_folder(const std::string& windows_folder) {
    return tools::host_path(windows_folder);
}

std::string system_error(int error_number) {
    return std::strerror(error_number);  // NOLINT(concurrency-mt-unsafe): one thread
}

}  // namespace tsl::tslctl
