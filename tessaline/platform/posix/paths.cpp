/*
 * Maps Windows paths to host paths and back. Drive Z: stands for the host's root, and other drive
 * letters are folders named drive_ plus the letter below the root folder, which can be overridden
 * at run time under a mutex.
 */
#include "tessaline/platform/paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "tessaline/platform/mbcs.h"

namespace tsl::platform {
namespace {

std::mutex g_root_mutex;
std::string g_root_override;

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

// Appends `rest` to `out` with every (whole-character) backslash turned into '/'.
void append_with_slashes(std::string& out, const char* rest) {
    for (const char* p = rest; *p != 0;) {
        // Steps by whole characters, since the second byte of a double-byte character can equal a
        // backslash.
        const char* next = mbs_next(p);
        if (next == p + 1 && *p == '\\') {
            out.push_back('/');
        } else {
            out.append(p, next);
        }
        p = next;
    }
}

}  // namespace

// The first non-empty choice wins: the override, TESSALINE_ROOT, then .tessaline below HOME or
// /tmp.
std::string root_folder() {
    {
        std::lock_guard<std::mutex> lock(g_root_mutex);
        if (!g_root_override.empty()) {
            return g_root_override;
        }
    }
    if (const char* root = std::getenv("TESSALINE_ROOT"); root != nullptr && *root != 0) {
        return root;
    }
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr && *home != 0 ? home : "/tmp") + "/.tessaline";
}

void set_root_folder(const std::string& root) {
    std::lock_guard<std::mutex> lock(g_root_mutex);
    g_root_override = root;
}

std::string host_path(const char* windows_path) {
    if (windows_path == nullptr) {
        return {};
    }
    std::string out;
    const char c0 = windows_path[0];
    const bool has_drive =
        ((c0 >= 'A' && c0 <= 'Z') || (c0 >= 'a' && c0 <= 'z')) && windows_path[1] == ':';
    if (has_drive) {
        // Setting bit 0x20 lowers an ASCII letter: 'C' (0x43) becomes 'c' (0x63).
        const char drive = static_cast<char>(c0 | 0x20);
        const char* rest = windows_path + 2;
        // The prefix below already ends in '/', so "C:foo" and "C:\foo" give the same path.
        while (is_separator(*rest)) {
            ++rest;
        }
        if (drive == 'z') {
            out = "/";
        } else {
            out = root_folder() + "/drive_" + drive + "/";
        }
        append_with_slashes(out, rest);
        // Drops one trailing slash but keeps a lone "/", so "Z:\" stays the host's root.
        if (out.size() > 1 && out.back() == '/') {
            out.pop_back();
        }
        return out;
    }
    append_with_slashes(out, windows_path);
    return out;
}

std::string windows_path(const std::string& host) {
    const std::string drive_c = root_folder() + "/drive_c";
    // The next character must be '/' or the end, or a folder such as "drive_cd" would count as
    // drive C.
    const bool on_c = host.compare(0, drive_c.size(), drive_c) == 0 &&
                      (host.size() == drive_c.size() || host[drive_c.size()] == '/');
    const std::size_t from = on_c ? drive_c.size() : 0;
    std::string out(on_c ? "C:" : "Z:");
    if (from == host.size()) {
        out.push_back('\\');
    }
    for (std::size_t i = from; i < host.size(); ++i) {
        out.push_back(host[i] == '/' ? '\\' : host[i]);
    }
    return out;
}

bool make_host_folders(const std::string& host_folder) {
    if (host_folder.empty()) {
        return false;
    }
    // Starts at 1 to skip a leading '/': "/a/b" makes "/a", then "/a/b".
    for (std::size_t i = 1; i <= host_folder.size(); ++i) {
        if (i == host_folder.size() || host_folder[i] == '/') {
            const std::string part = host_folder.substr(0, i);
            if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
                return false;
            }
        }
    }
    // mkdir also reports EEXIST for a plain file, so the final path is checked to be a folder.
    struct stat st {};
    return ::stat(host_folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace tsl::platform
