// The service's state folder: where it keeps everything it must believe (its settings files, the
// quarantine's files, records and index), in a folder that only the service's user can write.
// The library's application folders are open to every local user; the service reads nothing
// there (except once, to move an older layout in: state_migration.h).
//
// Layout: <state>/settings (the settings store's object files), <state>/quarantine (the
// quarantine store's folder) and <state>/reports (the report store's files, report_store.h), each
// made by the service as its own.
//
// POSIX (posix/state_folder.cpp): the default is <machine root>/service. The folder is made with
// mode 0700 and reached without following a link: its parent is opened (O_DIRECTORY|O_NOFOLLOW),
// the folder made and opened relative to it, and checked through its descriptor: a folder owned
// by the service's effective user, giving nothing to its group or others. A service running as
// root also refuses a machine root (and a folder holding the state folder) that another user owns
// or that its group or others may write.
//
// Windows (windows/state_folder.cpp): the default is <common application data>\Tessaline\Service,
// with a subfolder named after TESSALINE_ROOT when that is set (tests keep their machines apart
// through it). A folder the service makes gets a protected DACL (full control for the service's
// user, the local system and the Administrators, nothing inherited); a folder that is a reparse
// point, or whose DACL lets anyone else write, is refused.
//
// No state; call at start, from one thread.
#pragma once

#include <string>

namespace tsl::ccservice {

struct StateFolder {
    std::string path;        // the state folder
    std::string settings;    // its settings folder
    std::string quarantine;  // its quarantine folder
    std::string reports;     // its reports folder
};

// The state folder when --state does not name one.
std::string default_state_folder();

// The --state lines of --help, as they read on this system.
extern const char kStateFolderHelp[];

// Opens `folder` (a host path), making it and its subfolders when they are missing, and checks
// that they are the service's alone. Empty with `out` filled in, or why not: a message naming the
// folder at fault and what to do about it.
std::string open_state_folder(const std::string& folder, StateFolder& out);

// A service running as root refuses a machine root that another user owns or that its group or
// others may write (sticky or not): empty, or why not (naming it). For any other user, and
// always on Windows, empty.
std::string check_machine_root(const std::string& root);

}  // namespace tsl::ccservice
