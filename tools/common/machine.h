// The machine the tools act on, and the folders of its files as the tools' own system sees them.
//
// On Linux that is the client library's emulated machine: its root folder (TESSALINE_ROOT, else
// ~/.tessaline) holds drive C: and the service's socket, and a Windows path of the library is
// reached through its host path. On Windows it is the machine itself: paths are the system's
// own, and TESSALINE_ROOT, when set, only keeps the service's pipe name apart from those of other
// roots (see <tessaline/ipc.h>).
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "tessaline/platform/identity.h"

namespace tsl::tools {

// The root folder (Linux), or what stands for it on Windows: TESSALINE_ROOT when it is set, else
// "this machine". For messages and the tools' JSON.
std::string machine_root();

// The Windows the library sees: the emulated identity on Linux, the system's own on Windows.
platform::WindowsIdentity machine_identity();

// Uses `root` for the rest of the process and the processes it starts (--root).
void set_machine_root(const std::string& root);

// A Windows path of the library as a path of the tools' own system, without a trailing separator.
std::string host_path(const std::string& windows_path);

// Whether the machine is there: its root folder exists (Linux); always on Windows. Nothing is
// made.
bool machine_exists();

// Makes the root folder when there is one to make (Linux); true when the machine is there then.
bool prepare_machine();

// Why the registry answered ERROR_MOD_NOT_FOUND, when a library it loads is missing ("the registry
// needs libsqlite3.so.0, which could not be loaded: ..."); empty where the registry needs none
// (Windows).
std::string registry_library_missing();

// Where the service's server name lives, for messages ("<root>/ipc/NAME" or the pipe's name).
std::string service_address(const char* server_name);

// Renames `from` to `to`, replacing a file there; false when it did not happen.
bool replace_file(const std::string& from, const std::string& to);

// The arguments after the program's name, as UTF-8. On Windows they are read from the wide
// command line, so text that the ANSI code page cannot hold arrives whole; a path among them is
// then UTF-8 too, which the ANSI file calls take as it is (only ASCII paths are safe there).
std::vector<std::string> utf8_arguments(int argc, char** argv);

// An argument (UTF-8, above) as the 8-bit calls it goes to expect it: on Windows in the ANSI code
// page, where a path is then the file's own name. False when the code page cannot hold it;
// best-fit letters are refused too, as a near letter would name another file. Elsewhere the
// arguments are passed on as they are.
bool ansi_argument(const std::string& utf8, std::string& ansi);

// Whether standard error is a terminal (on Windows a console).
bool error_is_terminal();

// While it lives, an interrupt (SIGINT or SIGTERM; on Windows Ctrl-C or Ctrl-Break) sets `flag`
// instead of ending the process; the handlers before it are put back when it goes. One at a time.
class InterruptFlag {
public:
    explicit InterruptFlag(std::atomic<bool>& flag);
    InterruptFlag(const InterruptFlag&) = delete;
    InterruptFlag& operator=(const InterruptFlag&) = delete;
    ~InterruptFlag();

    struct Saved;

private:
    Saved* saved_;
};

}  // namespace tsl::tools
