// The caller on POSIX systems: uid and pid from the socket's peer credentials, the groups from
// the kernel's record of the peer (SO_PEERGROUPS) or, where the kernel keeps none, the user's
// groups as the system's group database lists them.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>

#include "ccservice/client/caller.h"
#include "tessaline/ipc.h"

namespace tsl::ccservice {
namespace {

bool peer_groups(void* connection, std::vector<std::uint32_t>& out) {
    out.assign(64, 0);
    std::uint32_t count = IpcPeerGroups(connection, out.data(), 64);
    if (count == IPC_ERROR) {
        return false;
    }
    if (count > out.size()) {
        out.assign(count, 0);
        count = IpcPeerGroups(connection, out.data(), count);
        if (count == IPC_ERROR || count > out.size()) {
            return false;
        }
    }
    out.resize(count);
    return true;
}

// The user's groups by name (a uid the database does not know has none beyond nothing).
void database_groups(uid_t uid, std::vector<std::uint32_t>& out) {
    out.clear();
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return;
    }
    std::vector<gid_t> groups(64);
    int count = static_cast<int>(groups.size());
    if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
            count = static_cast<int>(groups.size());
        }
    }
    groups.resize(static_cast<std::size_t>(std::max(count, 0)));
    out.assign(groups.begin(), groups.end());
}

// The administrators' group, looked up for every caller so that a group made while the service
// runs counts at once.
bool administrator_group(gid_t& out) {
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    if (::getgrnam_r(kAdministratorGroup, &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
        return false;
    }
    out = found->gr_gid;
    return true;
}

}  // namespace

bool caller_of(void* connection, Caller& out) {
    out = Caller();
    if (IpcPeerCredentials(connection, &out.pid, &out.uid) != 1) {
        return false;
    }
    if (!peer_groups(connection, out.groups)) {
        database_groups(out.uid, out.groups);
    }
    gid_t admins = 0;
    out.administrator = out.uid == 0 || out.uid == ::geteuid() ||
                        (administrator_group(admins) && out.in_group(admins));
    return true;
}

}  // namespace tsl::ccservice
