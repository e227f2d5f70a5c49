// tslctl connect, status and quit.
#include <chrono>
#include <thread>

#include "tessaline/ipc.h"
#include "tessaline/records/product_version.h"
#include "tessaline/records/task_state.h"
#include "tessaline/service/service_protocol.h"
#include "tools/common/machine.h"
#include "tools/tslctl/commands.h"
#include "tools/tslctl/task_view.h"

namespace tsl::tslctl {

using tools::Json;

int connect_command(Context& c, Args& args) {
    if (!args.empty()) {
        return c.usage("'connect' takes no arguments");
    }
    if (const int s = c.connect(); s != kOk) {
        return s;
    }
    if (c.json()) {
        Json j = Json::object();
        j.set("connected", Json::boolean(true));
        j.set("root", Json::string(tools::machine_root()));
        c.print(j);
    } else {
        c.done("the service answers under " + tools::machine_root());
    }
    return kOk;
}

int status_command(Context& c, Args& args) {
    if (!args.empty()) {
        return c.usage("'status' takes no arguments");
    }
    if (const int s = c.connect(); s != kOk) {
        return s;
    }
    Private::CProductVersion_v1 version;
    if (c.service().GetUserSettingsFromService(version, c.options().timeout) != 1) {
        return c.query_failed("with the product version");
    }
    const int load = c.service().GetAVSLoadPercent(c.options().timeout);
    const char* const names[] = {"CCT_FullScan", "CCT_RemovableScan", "CCT_Updater"};
    std::vector<Private::CCTaskStateInfo_v1> states(std::size(names));
    for (std::size_t i = 0; i < std::size(names); ++i) {
        if (!c.task_state(names[i], states[i])) {
            return c.query_failed(std::string("with the state of ") + names[i]);
        }
    }
    if (c.json()) {
        Json j = Json::object();
        Json v = Json::object();
        v.set("major", Json::integer(version.VersionMajor));
        v.set("minor", Json::integer(version.VersionMinor));
        v.set("build", Json::integer(version.VersionBuild));
        j.set("version", std::move(v));
        j.set("load", Json::integer(load));
        Json tasks = Json::array();
        for (std::size_t i = 0; i < std::size(names); ++i) {
            tasks.push(task_json(names[i], states[i]));
        }
        j.set("tasks", std::move(tasks));
        c.print(j);
        return kOk;
    }
    c.out() << "Tessaline " << version.VersionMajor << "." << version.VersionMinor << "."
            << version.VersionBuild << ", service under " << tools::machine_root() << "\n"
            << "load: " << load << "%\n";
    for (std::size_t i = 0; i < std::size(names); ++i) {
        c.out() << task_line(names[i], states[i]) << "\n";
    }
    return kOk;
}

int quit_command(Context& c, Args& args) {
    if (!args.empty()) {
        return c.usage("'quit' takes no arguments");
    }
    if (const int s = c.connect(); s != kOk) {
        return s;
    }
    if (c.service().SendQuitCommand(c.options().timeout) == 0) {
        return c.connection_broke();
    }
    c.service().Disconnect();
    // Gone once nothing listens at its name any more.
    const int seconds = c.options().wait > 0 ? c.options().wait : 5;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        void* probe = IpcConnect(service::kServiceServerName, 200);
        if (probe == nullptr) {
            break;
        }
        if (probe != IpcRefusedHandle()) {
            IpcClose(probe);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return c.fail(kTimedOut, "the service was asked to quit but still listens after " +
                                         std::to_string(seconds) + " s");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (c.json()) {
        Json j = Json::object();
        j.set("stopped", Json::boolean(true));
        c.print(j);
    } else {
        c.done("the service has stopped");
    }
    return kOk;
}

}  // namespace tsl::tslctl
