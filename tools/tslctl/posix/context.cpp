#include <sys/stat.h>
#include <unistd.h>

#include "tessaline/service/service_protocol.h"
#include "tools/common/machine.h"
#include "tools/tslctl/context.h"

namespace tsl::tslctl {

std::string Context::untrusted() const {
    const std::string folder = tools::machine_root() + "/ipc";
    const std::string socket = folder + "/" + service::kServiceServerName;
    for (const std::string& path : {folder, socket}) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            continue;
        }
        if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
            return path + " belongs to user " + std::to_string(st.st_uid) +
                   ", neither to you nor to the administrator, so it is not trusted";
        }
        if ((st.st_mode & S_IWOTH) != 0 && !S_ISLNK(st.st_mode)) {
            return "others may write to " + path + ", so it is not trusted";
        }
        if (S_ISLNK(st.st_mode)) {
            return path + " is a symbolic link, so it is not trusted";
        }
    }
    return std::string();
}

}  // namespace tsl::tslctl
