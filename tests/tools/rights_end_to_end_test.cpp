// The real service and a second local user: a client forked off as "nobody" (the test must run
// as root to make it) is served as an ordinary user, request by request.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/service_process.h"
#include "support/temp_root.h"
#include "tessaline/records/settings_rtp.h"
#include "tessaline/service/cc_service_ipc_server.h"
#include "tessaline/service/quarantine_extensions.h"

namespace {

namespace fs = std::filesystem;

// Serves as both user id and group id: the child switches to it for both, and the folder "own" is
// handed to the same pair.
constexpr uid_t kNobody = 65534;
constexpr DWORD kWait = 5000;

// Joins the ids in the order of the listing, so items 3 and 4 give "3,4". An empty listing gives
// "", which callers keep apart from the "?" they print when the listing call itself fails.
std::string ids_of(const QuarantineListing& listing) {
    std::string text;
    for (const QuarantineListItem& item : listing.items) {
        text += (text.empty() ? "" : ",") + std::to_string(item.id);
    }
    return text;
}

// What the ordinary user's client sees, one "name=value" line each; run in the forked child.
std::string as_ordinary_user(const std::string& files, DWORD root_item) {
    std::ostringstream out;
    CInterfaceCCServiceIPCServer c;
    // Without a connection the report has this one line, so every later lookup of a named line
    // gives "(none)" and the parent's comparisons fail with the text shown.
    if (c.ReconnectToServicePart(kWait) != 1) {
        return "connected=0\n";
    }
    Private::CUserSettingsRTP_v1 rtp;
    // The condition is evaluated before the chosen branch, so Level is read after the call has
    // filled it. 99 marks a failed call and cannot be mistaken for the level 2 the administrator
    // has set.
    out << "settings=" << (c.GetUserSettingsFromService(rtp, kWait) == 1 ? rtp.Level : 99) << "\n";
    // A level other than the administrator's 2: had this request been honoured, the
    // administrator's own query afterwards would read 4.
    rtp.Level = 4;
    c.SendUserSettingsToService(rtp, kWait);
    // The results of this call and the restore below are not looked at here. The parent judges
    // them by their effect: root's item must still be listed and its file still absent from the
    // folder.
    c.RemoveFromQuarantine({static_cast<int>(root_item)}, false, kWait);
    c.RestoreFromQuarantine({static_cast<int>(root_item)}, {}, kWait);
    QuarantineListing before;
    out << "listed-before=" << (ListQuarantine(c, before, kWait) ? ids_of(before) : "?") << "\n";
    QuarantineAddResult own;
    // The id is printed only if the call succeeded and the file was added; otherwise the reason
    // takes its place and shows up in the failed comparison.
    out << "own="
        << (QuarantineFileWithReply(c, files + "/own/mine.txt", own, kWait) && own.added
                ? std::to_string(own.id)
                : own.reason)
        << "\n";
    QuarantineAddResult theirs;
    // "added" also stands for a call that failed, so only a delivered refusal can match the reason
    // the parent expects.
    out << "theirs="
        << (QuarantineFileWithReply(c, files + "/shared/root.txt", theirs, kWait) && !theirs.added
                ? theirs.reason
                : "added")
        << "\n";
    QuarantineListing after;
    out << "listed-after=" << (ListQuarantine(c, after, kWait) ? ids_of(after) : "?") << "\n";
    c.Disconnect();
    return out.str();
}

// Forks a child that gives up root, runs the client and sends its report through a pipe; the
// parent reads it to the end and reaps the child. An empty result means failure: a report cut
// short or a child that did not exit with 0 is thrown away whole.
std::string run_as_nobody(const std::string& files, DWORD root_item) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
        return "";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        // The user id goes last, because changing the groups needs the privilege that setuid gives
        // up. Without setgroups the child would keep root's supplementary groups and not be an
        // ordinary user.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
            ::_exit(2);
        }
        const std::string text = as_ordinary_user(files, root_item);
        // A short write counts as a failure. The child leaves by _exit, so it neither flushes
        // stdio buffers copied from the parent nor runs the test program's exit handlers.
        const bool written =
            ::write(pipe_fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    std::string text;
    char buffer[512];
    // read returns 0 only once every write end is closed, which is why the parent has closed its
    // own copy first; otherwise this loop would not end.
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    // WIFEXITED rejects -1, so a waitpid that stores nothing is taken as a failure and not as exit
    // code 0.
    int status = -1;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "";
}

// Returns what stands between "name=" and the end of that line. The first match anywhere in the
// text wins, so a name must not also be the tail of an earlier one. "(none)" keeps a missing line
// apart from one with an empty value, such as "listed-before=".
std::string line(const std::string& text, const std::string& name) {
    const std::size_t at = text.find(name + "=");
    if (at == std::string::npos) {
        return "(none)";
    }
    const std::size_t from = at + name.size() + 1;
    // If no newline follows, the count is still larger than what is left, and substr stops at the
    // end of the text.
    return text.substr(from, text.find('\n', from) - from);
}

TEST(RightsEndToEnd, AnOrdinaryUserIsServedItsOwnAndNothingMore) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a client as another user (nobody)";
    }
    tsl::test::TempRoot root;
    // Every folder on the way must let nobody through: the temporary root is the creator's alone.
    fs::permissions(root.path(), fs::perms(0755));
    const std::string files = root.path() + "/files";
    fs::create_directories(files + "/shared");
    fs::create_directories(files + "/own");
    // Set explicitly because the mode a new folder gets depends on the umask. With 0755 nobody may
    // enter the folder but not write to it, so it cannot take files out.
    fs::permissions(files + "/shared", fs::perms(0755));
    std::ofstream(files + "/shared/root.txt") << "root's";
    std::ofstream(files + "/shared/admin.txt") << "quarantined by root";
    // Readable by everyone, so that the refusal to move it comes from the folder and not from the
    // file.
    fs::permissions(files + "/shared/root.txt", fs::perms(0644));
    std::ofstream(files + "/own/mine.txt") << "nobody's";
    // The folder must be nobody's as well as the file: moving a file out changes the folder, so
    // owning the file alone would not be enough.
    ASSERT_EQ(::chown((files + "/own").c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown((files + "/own/mine.txt").c_str(), kNobody, kNobody), 0);

    tsl::test::ServiceProcess service({"--log", root.path() + "/service.log"});
    ASSERT_TRUE(service.listening()) << service.output();
    CInterfaceCCServiceIPCServer admin;
    ASSERT_EQ(admin.ReconnectToServicePart(kWait), 1);
    Private::CUserSettingsRTP_v1 rtp;
    rtp.Level = 2;
    ASSERT_EQ(admin.SendUserSettingsToService(rtp, kWait), 1);
    QuarantineAddResult root_item;
    // The call and its outcome are asserted separately, so that a refusal prints its reason. This
    // item, owned by root, is the one the child then tries to remove and restore.
    ASSERT_TRUE(QuarantineFileWithReply(admin, files + "/shared/admin.txt", root_item, kWait));
    ASSERT_TRUE(root_item.added) << root_item.reason;

    const std::string seen = run_as_nobody(files, root_item.id);
    ASSERT_NE(seen, "") << "the client as nobody did not finish";
    EXPECT_EQ(line(seen, "settings"), "2") << seen;  // queries are answered
    // Root's item is already in quarantine at this point, so an empty list shows that it is hidden
    // from nobody; a failed call would have given "?".
    EXPECT_EQ(line(seen, "listed-before"), "") << seen;
    const std::string own = line(seen, "own");
    // Ids run on across users: if root's item is 1, nobody's is 2.
    EXPECT_EQ(own, std::to_string(root_item.id + 1)) << seen;
    // rfind with position 0 looks only at the start, so this is a "begins with" test; the words
    // after the colon are left open.
    EXPECT_EQ(line(seen, "theirs").rfind("you may not move " + files + "/shared/root.txt: ", 0), 0u)
        << seen;
    EXPECT_EQ(line(seen, "listed-after"), own) << seen;

    // What nobody asked of root's things changed nothing.
    Private::CUserSettingsRTP_v1 now;
    ASSERT_EQ(admin.GetUserSettingsFromService(now, kWait), 1);
    EXPECT_EQ(now.Level, 2u);
    QuarantineListing listing;
    ASSERT_TRUE(ListQuarantine(admin, listing, kWait));
    // The administrator sees both users' items, root's first. A third id would mean that root.txt
    // had been taken, and a missing first one that nobody's removal or restore had worked.
    EXPECT_EQ(ids_of(listing), std::to_string(root_item.id) + "," + own);
    // Still gone, so the restore nobody asked for did not bring it back.
    EXPECT_FALSE(fs::exists(files + "/shared/admin.txt"));
    EXPECT_TRUE(fs::exists(files + "/shared/root.txt"));
    EXPECT_FALSE(fs::exists(files + "/own/mine.txt"));
    admin.Disconnect();
    EXPECT_EQ(service.stop(SIGTERM), 0);
    // Put together after the service has stopped, from both its output and its log file, so the
    // message counts wherever it was written.
    const std::string log = service.output() + [&] {
        std::ifstream in(root.path() + "/service.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }();
    EXPECT_NE(log.find("only an administrator may change settings"), std::string::npos) << log;
}

// Whoever runs it, the service's socket admits every user, and the folder it makes for it lets
// them through even under a umask of 077 (as its systemd unit sets).
TEST(RightsEndToEnd, TheSocketAdmitsEveryUser) {
    tsl::test::TempRoot root;
    // Set before the service starts, since a process inherits its parent's umask, and put back
    // right after so that the rest of the test program keeps its own.
    const mode_t umask_before = ::umask(077);
    tsl::test::ServiceProcess service;
    ::umask(umask_before);
    ASSERT_TRUE(service.listening()) << service.output();
    struct stat st {};
    // lstat looks at the entry itself; stat would follow a link and could report a socket that
    // lies elsewhere.
    ASSERT_EQ(::lstat((root.path() + "/ipc/IPCSERVER_CCSERVICE").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky.
    // On Linux connecting needs write permission on the socket, hence 0666.
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    ASSERT_EQ(::stat((root.path() + "/ipc").c_str(), &st), 0);
    // A folder made with 0777 under umask 077 would end up as 0700 and shut other users out before
    // they reached the socket, so 0755 shows that the umask did not decide.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(service.stop(SIGTERM), 0);
}

}  // namespace
