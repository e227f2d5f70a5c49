// tslctl trace --to ROOT: stands between the clients of this machine root and the service of
// another. It listens as the service under this root (--root, or TESSALINE_ROOT), forwards every
// request of a client to the service under ROOT and every reply back, unchanged, and prints each
// request and reply decoded (command, entries, records field by field; tools/common/examiner.h)
// with the time since the trace began and how long the service took to answer.
//
// A product process is pointed at the trace by giving it this root; the service keeps running
// under its own. Clients are served one at a time (others wait for their turn), which keeps the
// printed exchanges in order. It ends after --seconds N, after --count N exchanges, or on an
// interrupt (SIGINT or SIGTERM; on Windows Ctrl-C or Ctrl-Break); under --json it then prints the
// exchanges as one document.
//
// Frames are bounded as the service bounds them (16 MiB); a client or service that sends more, or
// goes away, ends that client's turn.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "tessaline/core/policy.h"
#include "tessaline/ipc.h"
#include "tessaline/platform/byte_order.h"
#include "tessaline/service/service_protocol.h"
#include "tools/common/examiner.h"
#include "tools/common/machine.h"
#include "tools/tslctl/commands.h"

namespace tsl::tslctl {

using tools::Json;

namespace {

constexpr std::uint32_t kLargestFrame = 16u * 1024 * 1024;
constexpr std::uint32_t kPoll = 200;  // ms between looks at the stop conditions
constexpr std::uint32_t kReplyWait = 60000;

std::atomic<bool> g_stop{false};

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string ms_text(double ms) {
    const long long tenths = std::llround(ms * 10);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " ms";
}

// Exactly `size` bytes, waiting in short steps so that a stop is seen. False when the peer went
// away, a failure came, or the trace is to stop.
bool receive(void* connection, void* buffer, std::uint32_t size, std::uint32_t timeout) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeout);
    auto* at = static_cast<std::uint8_t*>(buffer);
    while (size > 0) {
        // Bytes arrive whole or the call fails: receive the first byte in steps, the rest at once.
        const std::uint32_t r = IpcReceive(connection, at, 1, kPoll);
        if (r == 1) {
            ++at;
            --size;
            if (size > 0) {
                const std::uint32_t rest = IpcReceive(connection, at, size, timeout);
                return rest == size;
            }
            return true;
        }
        if (r != IPC_TIMEOUT || g_stop.load() || Clock::now() >= end) {
            return false;
        }
    }
    return true;
}

// One record frame: the size word, then the record. The bytes, the word included.
bool receive_frame(void* connection, std::vector<std::uint8_t>& frame, std::uint32_t timeout,
                   std::string& why) {
    frame.assign(4, 0);
    if (!receive(connection, frame.data(), 4, timeout)) {
        why = "no frame";
        return false;
    }
    const std::uint32_t size = load_le32(frame.data());
    if (size < POLICY_MIN_SIZE || size > kLargestFrame) {
        why = "a frame announces " + std::to_string(size) + " bytes";
        return false;
    }
    frame.resize(4 + static_cast<std::size_t>(size));
    if (IpcReceive(connection, frame.data() + 4, size, timeout) != size) {
        why = "the frame ended early";
        return false;
    }
    return true;
}

bool send(void* connection, const std::vector<std::uint8_t>& bytes) {
    return IpcSend(connection, bytes.data(), static_cast<std::uint32_t>(bytes.size()), 60000) ==
           bytes.size();
}

// Connects to the service under `root`: the IPC library finds a server under the root the
// environment names at the time of the call.
void* connect_upstream(const std::string& root, const std::string& own_root) {
    tools::set_machine_root(root);
    void* upstream = IpcConnect(service::kServiceServerName, 2000);
    tools::set_machine_root(own_root);
    return upstream;
}

class Tracer {
public:
    // `upstream_root` as the environment holds it, `upstream_name` as it was given.
    Tracer(Context& c, std::string upstream_root, std::string upstream_name, long long count,
           long long seconds)
        : c_(c),
          upstream_root_(std::move(upstream_root)),
          upstream_name_(std::move(upstream_name)),
          count_(count),
          seconds_(seconds) {}

    Json exchanges = Json::array();
    long long done = 0;

    // Serves one client to its end.
    void serve(void* client, int number) {
        void* upstream = connect_upstream(upstream_root_, tools::machine_root());
        if (upstream == nullptr || upstream == IpcRefusedHandle()) {
            c_.note("client " + std::to_string(number) + ": no service answers under " +
                    upstream_name_ + "; the client is let go");
            return;
        }
        say("client " + std::to_string(number) + " attached");
        for (;;) {
            if (count_ > 0 && done >= count_) {
                break;
            }
            std::uint8_t word[4];
            if (!receive(client, word, 4, time_left())) {
                break;
            }
            const auto asked = Clock::now();
            std::vector<std::uint8_t> request;
            std::string why;
            if (!receive_frame(client, request, 60000, why)) {
                say("client " + std::to_string(number) + ": " + why + "; its turn ends");
                break;
            }
            const std::uint32_t code = load_le32(word);
            Json exchange = Json::object();
            exchange.set("client", Json::integer(number));
            exchange.set("at_ms", Json::integer(static_cast<std::int64_t>(ms_since(start_))));
            exchange.set("command", Json::integer(code));
            const char* name = service::command_name(code);
            exchange.set("name", name != nullptr ? Json::string(name) : Json());
            exchange.set("request", decode(request));
            if (IpcSend(upstream, word, 4, 60000) != 4 || !send(upstream, request)) {
                say("the service went away");
                record(exchange, asked, nullptr);
                break;
            }
            if (!service::command_has_reply(code)) {
                record(exchange, asked, nullptr);
                continue;
            }
            std::vector<std::uint8_t> reply;
            if (!receive_frame(upstream, reply, kReplyWait, why)) {
                say("the service did not answer: " + why);
                record(exchange, asked, nullptr);
                break;
            }
            const Json decoded = decode(reply);
            record(exchange, asked, &decoded);
            if (!send(client, reply)) {
                say("client " + std::to_string(number) + " went away before its reply");
                break;
            }
        }
        IpcClose(upstream);
        say("client " + std::to_string(number) + " detached");
    }

private:
    // Until the trace's end (--seconds), or without end.
    std::uint32_t time_left() const {
        if (seconds_ == 0) {
            return IPC_INFINITE;
        }
        const double left = static_cast<double>(seconds_) * 1000 - ms_since(start_);
        return left <= 0 ? 0 : static_cast<std::uint32_t>(left);
    }

    static Json decode(const std::vector<std::uint8_t>& frame) {
        std::vector<std::string> problems;
        Json r = tools::inspect_record(frame.data() + 4, frame.size() - 4, problems);
        Json list = Json::array();
        for (const std::string& p : problems) {
            list.push(Json::string(p));
        }
        r.set("problems", std::move(list));
        return r;
    }

    void record(Json& exchange, Clock::time_point asked, const Json* reply) {
        ++done;
        if (reply != nullptr) {
            exchange.set("reply", *reply);
            exchange.set("reply_ms", Json::integer(std::llround(ms_since(asked))));
        }
        if (!c_.json()) {
            const Json* name = exchange.find("name");
            std::string head = "+" + ms_text(ms_since(start_)) + "  client " +
                               std::to_string(exchange.find("client")->as_integer()) + "  " +
                               (name->is(Json::Kind::string) ? name->as_string() : "command") +
                               " (0x" + hex(exchange.find("command")->as_integer()) + ")";
            c_.out() << head << "\n" << indented(*exchange.find("request"), "  request: ");
            if (reply != nullptr) {
                c_.out() << indented(*reply, "  reply after " + ms_text(ms_since(asked)) + ": ");
            }
            c_.out().flush();
        }
        exchanges.push(std::move(exchange));
    }

    static std::string hex(std::int64_t value) {
        static const char kDigits[] = "0123456789ABCDEF";
        std::string out;
        for (int shift = 28; shift >= 0; shift -= 4) {
            out += kDigits[(value >> shift) & 15];
        }
        return out;
    }

    static std::string indented(const Json& record, const std::string& head) {
        Json doc = Json::object();
        doc.set("record", record);
        const std::string text = tools::inspection_text(doc);
        std::string out = head + "\n";
        std::size_t from = text.find('\n') + 1;  // the line about the input as a whole
        while (from < text.size()) {
            const std::size_t end = text.find('\n', from);
            const std::string line = text.substr(from, end - from);
            if (line != "everything holds") {
                out += "    " + line + "\n";
            }
            from = end == std::string::npos ? text.size() : end + 1;
        }
        return out;
    }

    void say(const std::string& text) {
        if (!c_.json()) {
            c_.out() << "+" << ms_text(ms_since(start_)) << "  " << text << "\n";
            c_.out().flush();
        }
    }

    Context& c_;
    std::string upstream_root_;
    std::string upstream_name_;
    long long count_;
    long long seconds_;
    Clock::time_point start_ = Clock::now();
};

}  // namespace

int trace_command(Context& c, Args& args) {
    std::string to;
    std::string seconds_text;
    std::string count_text;
    bool to_given = false;
    bool seconds_given = false;
    bool count_given = false;
    if (!take_value(args, "--to", to, to_given) ||
        !take_value(args, "--seconds", seconds_text, seconds_given) ||
        !take_value(args, "--count", count_text, count_given)) {
        return c.usage("an option is missing its value");
    }
    if (const std::string* stray = stray_option(args)) {
        return c.usage("unknown option " + *stray);
    }
    if (!args.empty() || !to_given || to.empty()) {
        return c.usage("'trace' takes --to ROOT, the root of the service to forward to");
    }
    long long seconds = 0;
    long long count = 0;
    if (seconds_given && !parse_number(seconds_text, 1, 86400, seconds)) {
        return c.usage("--seconds takes a number from 1 to 86400");
    }
    if (count_given && !parse_number(count_text, 1, 1000000, count)) {
        return c.usage("--count takes a number from 1 to 1000000");
    }
    // As the service's own --root arrives, so that the trace reaches the pipe it listens at.
    std::string upstream;
    if (const int s = c.file_argument(to, upstream); s != kOk) {
        return s;
    }
    const std::string own = tools::machine_root();
    std::error_code error;
    if (std::filesystem::equivalent(own, upstream, error)) {
        return c.usage(
            "--to must name another root than the one the trace listens "
            "under (" +
            own + ")");
    }
    void* server = IpcListen(service::kServiceServerName);
    if (server == nullptr) {
        return c.fail(kFailed, "cannot listen under " + own +
                                   " (is a service or another trace running there?)");
    }
    g_stop.store(false);
    const tools::InterruptFlag interrupts(g_stop);
    c.note("tracing: clients under " + own + " reach the service under " + to);
    Tracer tracer(c, upstream, to, count, seconds);
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    int clients = 0;
    while (!g_stop.load() && (seconds == 0 || Clock::now() < end) &&
           (count == 0 || tracer.done < count)) {
        void* client = IpcAccept(server, kPoll);
        if (client == IpcRefusedHandle()) {
            continue;
        }
        if (client == nullptr) {
            break;
        }
        tracer.serve(client, ++clients);
        IpcClose(client);
    }
    IpcStop(server);
    IpcClose(server);
    if (c.json()) {
        Json doc = Json::object();
        doc.set("listened_under", Json::string(own));
        doc.set("service_under", Json::string(to));
        doc.set("exchanges", std::move(tracer.exchanges));
        c.print(doc);
    }
    return kOk;
}

}  // namespace tsl::tslctl
