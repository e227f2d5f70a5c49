// The reference service as a resident process: signals, where it logs, the log file reopened,
// its command line (--help, --version, usage errors), and running under a service manager (a
// listening socket passed in, readiness notices), with the real socket-activation launcher where
// the machine has it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "support/processes.h"
#include "support/service_process.h"
#include "support/temp_root.h"

namespace {

namespace fs = std::filesystem;
using tsl::test::ServiceProcess;
using tsl::test::tool_path;

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The soft and hard "Max open files" of a process, as /proc shows them; -1 where unreadable.
std::pair<long long, long long> open_files_limits(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Max open files", 0) == 0) {
            std::istringstream fields(line.substr(std::strlen("Max open files")));
            long long soft = -1;
            long long hard = -1;
            fields >> soft >> hard;
            return {soft, hard};
        }
    }
    return {-1, -1};
}

std::string find_in_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        dir.append("/").append(name);
        if (::access(dir.c_str(), X_OK) == 0) {
            return dir;
        }
    }
    return "";
}

class ServiceLifecycle : public ::testing::Test {
protected:
    int tslctl(const std::vector<std::string>& args, std::string* out = nullptr) {
        std::vector<std::string> all{"--wait", "5", "--quiet"};
        all.insert(all.end(), args.begin(), args.end());
        tsl::test::Child child = tsl::test::start_program(tool_path("tslctl"), all, root_.path());
        return tsl::test::finish(child, out);
    }
    std::string socket() const { return root_.path() + "/ipc/IPCSERVER_CCSERVICE"; }

    tsl::test::TempRoot root_;
};

// Signals that do not stop the service (SIGUSR1, SIGUSR2, SIGHUP, SIGPIPE) leave SIGTERM and SIGINT
// working; every clean stop removes the socket. SIGHUP reopens the log file by its name, as a
// log rotation needs.
TEST_F(ServiceLifecycle, OtherSignalsNeverKeepTermOrIntFromStoppingIt) {
    const std::string log = root_.path() + "/service.log";
    for (const int stop : {SIGTERM, SIGINT}) {
        ServiceProcess service({"--log", log});
        ASSERT_TRUE(service.listening());
        for (const int other : {SIGUSR1, SIGUSR2, SIGHUP, SIGPIPE, SIGUSR1}) {
            ::kill(service.pid(), other);
        }
        ASSERT_EQ(tslctl({"status"}), 0);  // still serving
        EXPECT_EQ(service.stop(stop), 0);
        EXPECT_FALSE(fs::exists(socket()));
    }
    const std::string text = read_file(log);
    EXPECT_NE(text.find("signal 10 ignored"), std::string::npos);
    EXPECT_NE(text.find("stopping on signal 15"), std::string::npos);
    EXPECT_NE(text.find("stopping on signal 2"), std::string::npos);

    ServiceProcess service({"--log", log});
    ASSERT_TRUE(service.listening());
    fs::rename(log, log + ".1");
    ASSERT_EQ(tslctl({"status"}), 0);  // written to the renamed file
    ::kill(service.pid(), SIGHUP);
    for (int i = 0; i < 100 && read_file(log).find("reopened") == std::string::npos; ++i) {
        ::usleep(20000);
    }
    ASSERT_EQ(tslctl({"status"}), 0);
    EXPECT_EQ(service.stop(SIGTERM), 0);
    EXPECT_NE(read_file(log + ".1").find("a client attached"), std::string::npos);
    const std::string reopened = read_file(log);
    EXPECT_NE(reopened.find("the log file was reopened"), std::string::npos);
    EXPECT_NE(reopened.find("a client attached"), std::string::npos);
    EXPECT_NE(reopened.find("stopping on signal 15"), std::string::npos);
}

// The service may run as root: its log file is never reached through a link, nor is it a file of
// more than one name, at start or when SIGHUP opens it again; the file open before goes on and
// the log says why.
TEST_F(ServiceLifecycle, TheLogFileIsNeverALinkToAnotherFile) {
    const std::string folder = root_.path() + "/logs";
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0755);
    const std::string log = folder + "/service.log";
    const std::string victim = root_.path() + "/victim";
    const auto plant = [&](const char* kind) {
        fs::remove(log);
        if (std::string(kind) == "symbolic") {
            fs::create_symlink(victim, log);
        } else {
            fs::create_hard_link(victim, log);
        }
    };
    for (const char* kind : {"symbolic", "hard"}) {
        std::ofstream(victim) << "victim";
        ::chmod(victim.c_str(), 0600);
        plant(kind);
        {  // at start: refused, as any log the service cannot use
            ServiceProcess service({"--log", log});
            EXPECT_TRUE(service.wait_for("cannot log to " + log)) << kind << service.output();
            EXPECT_EQ(service.wait(), 1) << kind;
        }
        fs::remove(log);
        ServiceProcess service({"--log", log});
        ASSERT_TRUE(service.listening()) << kind;
        fs::rename(log, log + ".1");  // as a rotation by another program
        plant(kind);
        ::kill(service.pid(), SIGHUP);
        const std::string said = "cannot be opened again: ";
        for (int i = 0; i < 100 && read_file(log + ".1").find(said) == std::string::npos; ++i) {
            ::usleep(20000);
        }
        ASSERT_EQ(tslctl({"status"}), 0) << kind;
        EXPECT_EQ(service.stop(SIGTERM), 0) << kind;
        EXPECT_EQ(read_file(victim), "victim") << kind;
        const std::string kept = read_file(log + ".1");
        EXPECT_NE(kept.find(said + (std::string(kind) == "symbolic" ? "it is a symbolic link"
                                                                    : "it has 2 hard links")),
                  std::string::npos)
            << kind << kept;
        EXPECT_NE(kept.find("a client attached"), std::string::npos) << kind;  // it went on
        fs::remove(log);
        fs::remove(log + ".1");
    }
}

// A log folder others may write is refused at start, naming the folder and the fix; a folder of
// the service's user that only it writes is taken.
TEST_F(ServiceLifecycle, ALogFolderOthersMayWriteIsRefused) {
    const std::string folder = root_.path() + "/shared";
    fs::create_directories(folder);
    for (const mode_t mode : {01777u, 0777u, 0775u}) {
        ::chmod(folder.c_str(), mode);
        ServiceProcess service({"--log", folder + "/service.log"});
        EXPECT_TRUE(service.wait_for("only they can write")) << std::oct << mode;
        EXPECT_EQ(service.wait(), 1) << std::oct << mode;
        EXPECT_NE(service.output().find("the folder " + folder + " of --log"), std::string::npos)
            << service.output();
        EXPECT_FALSE(fs::exists(folder + "/service.log"));
        EXPECT_FALSE(fs::exists(socket()));
    }
    ::chmod(folder.c_str(), 0755);
    ServiceProcess service({"--log", folder + "/service.log"});
    ASSERT_TRUE(service.listening());
    EXPECT_EQ(service.stop(SIGTERM), 0);
}

// Without --log the service logs to standard error and writes nothing to standard output.
TEST_F(ServiceLifecycle, LogsToStandardErrorByDefault) {
    tsl::test::Child child = tsl::test::start_program(tool_path("tsl-ccservice"), {}, root_.path());
    ASSERT_GT(child.pid, 0);
    for (int i = 0; i < 500 && !fs::exists(socket()); ++i) {
        ::usleep(10000);
    }
    std::string out;
    ASSERT_EQ(tslctl({"quit"}), 0);
    EXPECT_EQ(tsl::test::finish(child, &out), 0);
    EXPECT_EQ(out, "");

    ServiceProcess service;
    ASSERT_TRUE(service.listening());
    EXPECT_NE(service.output().find("tsl-ccservice: info: listening as IPCSERVER_CCSERVICE"),
              std::string::npos);
    EXPECT_EQ(service.stop(SIGTERM), 0);
}

// A service that cannot listen says why: another service there, or what stands in the way.
TEST_F(ServiceLifecycle, SaysWhyItCannotListen) {
    {
        ServiceProcess first;
        ASSERT_TRUE(first.listening());
        ServiceProcess second;
        EXPECT_TRUE(second.wait_for("another service is listening there")) << second.output();
        EXPECT_EQ(second.wait(), 1);
        EXPECT_EQ(first.stop(SIGTERM), 0);
    }
    const struct {
        const char* what;
        std::string root;
        const char* cause;
    } cases[] = {
        {"a root that is a file", root_.path() + "/file",
         "/file cannot be opened (Not a directory)"},
        {"a root below a file", root_.path() + "/file/root",
         "/file/root cannot be opened (Not a directory)"},
        {"a file where the socket folder goes", root_.path() + "/file-ipc",
         "/file-ipc/ipc is not a folder"},
        {"a file where the socket goes", root_.path() + "/in-the-way", "it is not a socket"},
    };
    std::ofstream(root_.path() + "/file") << "x";
    fs::create_directories(root_.path() + "/file-ipc");
    std::ofstream(root_.path() + "/file-ipc/ipc") << "x";
    fs::create_directories(root_.path() + "/in-the-way/ipc");
    fs::permissions(root_.path() + "/in-the-way/ipc", fs::perms(0700));
    std::ofstream(root_.path() + "/in-the-way/ipc/IPCSERVER_CCSERVICE") << "x";
    for (const auto& c : cases) {
        ServiceProcess service({"--root", c.root});
        EXPECT_TRUE(service.wait_for(c.cause)) << c.what << ": " << service.output();
        EXPECT_EQ(service.output().find("another service"), std::string::npos) << c.what;
        EXPECT_EQ(service.wait(), 1) << c.what;
    }
}

// A normal user cannot raise the settings writer's priority, which is no news and no line of
// the log. Run as such a user (nobody, when the test runs as root).
TEST_F(ServiceLifecycle, ANormalUserStartsWithoutALineAboutPriority) {
    std::vector<std::string> command{tool_path("tsl-ccservice"), "--root", root_.path()};
    struct RemovedAtTheEnd {
        std::string path;
        ~RemovedAtTheEnd() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } folder;
    if (::geteuid() == 0) {
        const std::string setpriv = find_in_path("setpriv");
        char pattern[] = "/tmp/tsl-nobody-XXXXXX";  // a folder every user can reach
        if (setpriv.empty() || ::mkdtemp(pattern) == nullptr) {
            GTEST_SKIP() << "no setpriv or no folder to run the service as a normal user";
        }
        folder.path = pattern;
        ASSERT_EQ(::chown(pattern, 65534, 65534), 0);
        fs::permissions(pattern, fs::perms(0755));
        command = {setpriv,
                   "--reuid=65534",
                   "--regid=65534",
                   "--clear-groups",
                   command[0],
                   "--root",
                   std::string(pattern) + "/root"};
    }
    ServiceProcess service(command, {});
    ASSERT_TRUE(service.listening()) << service.output();
    EXPECT_EQ(service.stop(SIGTERM), 0);
    EXPECT_TRUE(service.wait_for("info: stopped")) << service.output();
    EXPECT_EQ(service.output().find("priority"), std::string::npos) << service.output();
}

// The help, under either name, lists both names and ends the program; a usage error ends it with
// status 2 and nothing on standard output, before it listens.
TEST_F(ServiceLifecycle, AnswersHelpAndRefusesWhatItDoesNotKnow) {
    const auto run = [&](const std::vector<std::string>& args, std::string& out) {
        tsl::test::Child child =
            tsl::test::start_program(tool_path("tsl-ccservice"), args, root_.path());
        return tsl::test::finish(child, &out);
    };
    std::string help;
    ASSERT_EQ(run({"--help"}, help), 0);
    EXPECT_NE(help.find("--help, -h"), std::string::npos) << help;
    EXPECT_NE(help.find("--root DIR"), std::string::npos) << help;
    std::string short_help;
    EXPECT_EQ(run({"--task-time", "5", "-h"}, short_help), 0);
    EXPECT_EQ(short_help, help);
    const std::vector<std::string> wrong[] = {
        {"--bogus"},
        {"--log"},
        {"--task-time", "soon"},
        {"--idle-limit", "0"},
        {"--log-max-size", "-1"},
        {"--step-time", "86400001"},
        // The Windows service control manager's: here systemd's units stand for them.
        {"--install", "--task-time", "5"},
        {"--uninstall"},
        {"--service"},
    };
    for (const auto& args : wrong) {
        std::string out;
        EXPECT_EQ(run(args, out), 2) << args[0];
        EXPECT_EQ(out, "") << args[0];
    }
    EXPECT_FALSE(fs::exists(socket()));
}

// Both tools name the same library version and protocol revision, in the same form.
TEST_F(ServiceLifecycle, VersionNamesTheLibraryAndTheProtocol) {
    const auto version = [&](const std::string& tool, const std::vector<std::string>& args) {
        std::string out;
        tsl::test::Child child = tsl::test::start_program(tool_path(tool), args, root_.path());
        EXPECT_EQ(tsl::test::finish(child, &out), 0) << tool;
        return out;
    };
    const std::string service = version("tsl-ccservice", {"--version"});
    EXPECT_EQ(service.rfind("tsl-ccservice ", 0), 0u) << service;
    const std::size_t facts = service.find("\nTessaline client library ");
    ASSERT_NE(facts, std::string::npos) << service;
    EXPECT_NE(service.find(", service protocol 1\n"), std::string::npos) << service;
    const std::string project = service.substr(14, facts - 14);  // after "tsl-ccservice "

    // Anywhere on the line, as every global option.
    const std::string tslctl = version("tslctl", {"status", "--version"});
    EXPECT_EQ(tslctl, "tslctl " + project + service.substr(facts));

    const std::string json = version("tslctl", {"--json", "--version"});
    EXPECT_NE(json.find("\"version\": \"" + project + "\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"library\": \"" + project + "\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"protocol\": 1"), std::string::npos) << json;
}

// A Type=notify service tells its manager when it is ready (after it listens) and when it stops.
TEST_F(ServiceLifecycle, ReportsReadinessAndStoppingToItsManager) {
    const std::string notify_path = root_.path() + "/notify";
    const int notify = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(notify_path.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, notify_path.c_str(), notify_path.size() + 1);
    ASSERT_EQ(::bind(notify, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    const auto next_notice = [&] {
        pollfd p{notify, POLLIN, 0};
        char buffer[512] = {};
        if (::poll(&p, 1, 20000) != 1 || ::recv(notify, buffer, sizeof(buffer) - 1, 0) <= 0) {
            return std::string();
        }
        return std::string(buffer);
    };

    ServiceProcess service(ServiceProcess::with_service({}), {"NOTIFY_SOCKET=" + notify_path});
    const std::string ready = next_notice();
    EXPECT_EQ(ready.rfind("READY=1\nSTATUS=listening as IPCSERVER_CCSERVICE", 0), 0u) << ready;
    EXPECT_TRUE(fs::exists(socket()));  // ready means clients can connect
    ::kill(service.pid(), SIGTERM);
    EXPECT_EQ(next_notice(), "STOPPING=1");
    EXPECT_EQ(service.wait(), 0);
    ::close(notify);
}

// Socket activation through the real launcher: the service starts on the first client, serves
// on the socket it was given, and refuses a socket that is not its name's socket file.
TEST_F(ServiceLifecycle, TakesTheListeningSocketItIsPassed) {
    const std::string launcher = find_in_path("systemd-socket-activate");
    if (launcher.empty()) {
        GTEST_SKIP() << "systemd-socket-activate is not installed";
    }
    fs::create_directories(root_.path() + "/ipc");
    ::chmod((root_.path() + "/ipc").c_str(), 0755);
    {
        ServiceProcess service(
            {launcher, "-l", socket(), tool_path("tsl-ccservice"), "--root", root_.path()}, {});
        ASSERT_TRUE(service.wait_for("Listening on"));
        std::string out;
        ASSERT_EQ(tslctl({"status"}, &out), 0);  // the first client starts the service
        EXPECT_NE(out.find("CCT_FullScan: not-run"), std::string::npos);
        ASSERT_TRUE(service.wait_for("on the socket passed in"));
        ASSERT_EQ(tslctl({"settings", "set", "rtp", "Level=2"}), 0);
        EXPECT_EQ(service.stop(SIGTERM), 0);
    }

    struct Case {
        const char* name;
        std::string listen_at;
        mode_t folder_mode;
    };
    const Case refused[] = {
        {"another name's socket", root_.path() + "/ipc/OTHER", 0755},
        {"a folder anyone may write", socket(), 0777},
    };
    for (const Case& c : refused) {
        ::chmod((root_.path() + "/ipc").c_str(), c.folder_mode);
        ServiceProcess service(
            {launcher, "-l", c.listen_at, tool_path("tsl-ccservice"), "--root", root_.path()}, {});
        ASSERT_TRUE(service.wait_for("Listening on")) << c.name;
        const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, c.listen_at.c_str(), c.listen_at.size() + 1);
        ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_TRUE(service.wait_for("the socket passed in is not IPCSERVER_CCSERVICE"))
            << c.name << ": " << service.output();
        EXPECT_EQ(service.wait(), 1) << c.name;
        ::close(client);
    }
}

// Started with a low soft descriptor limit under a higher hard one (as a login session or a
// service manager commonly starts it), the service raises the soft limit to the hard one before
// it serves, and logs the figure once.
TEST_F(ServiceLifecycle, RaisesItsDescriptorLimitToTheHardLimit) {
    rlimit ours{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &ours), 0);
    if (ours.rlim_max != RLIM_INFINITY && ours.rlim_max <= 256) {
        GTEST_SKIP() << "the hard descriptor limit is too low to test raising to it";
    }
    // The child inherits the lowered soft limit; this process gets its own back at once.
    rlimit low = ours;
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    ServiceProcess service;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &ours), 0);
    ASSERT_TRUE(service.listening()) << service.output();

    const auto [soft, hard] = open_files_limits(service.pid());
    EXPECT_EQ(static_cast<rlim_t>(hard), ours.rlim_max);
    EXPECT_EQ(soft, hard);
    const std::string said =
        "the descriptor limit is " + std::to_string(hard) + " (raised from 256)";
    const std::string& output = service.output();
    const std::size_t at = output.find(said);
    EXPECT_NE(at, std::string::npos) << output;
    EXPECT_EQ(output.find("descriptor limit", at + said.size()), std::string::npos) << output;
    EXPECT_EQ(service.stop(SIGTERM), 0);
}

}  // namespace
