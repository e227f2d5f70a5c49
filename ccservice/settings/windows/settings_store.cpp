// What the settings store does with files and threads on Windows. A store's durability is the
// object file's own (the temporary flushed with FlushFileBuffers, then moved over the file with
// MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH); a file kept aside moves the same way.
#include <windows.h>

#include <string>

#include "ccservice/settings/settings_store.h"
#include "tools/common/trusted_file.h"

namespace tsl::ccservice {

void SettingsStore::raise_writer_priority() {
    // Every set waits for the writer: it is ahead of the connections' threads. A refusal for want
    // of the right is expected and not worth a line; anything else is.
    if (SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL) == 0 &&
        GetLastError() != ERROR_ACCESS_DENIED) {
        log_.info("settings: the writer runs at the service's own priority (error " +
                  std::to_string(GetLastError()) + ")");
    }
}

bool SettingsStore::read_trusted(const std::string& file, CBase& into, const char* what) {
    tools::UniqueFd fd;
    const tools::Trust trust = tools::open_trusted(tools::kAnyFolder, file.c_str(), fd);
    if (trust == tools::Trust::missing) {
        return false;
    }
    if (trust != tools::Trust::ok) {
        log_.warning(std::string("settings: ") + what + " " + file +
                     (trust == tools::Trust::not_trusted
                          ? " is not a regular file of the service's own user (a folder, a "
                            "reparse point or another user's)"
                          : " cannot be opened") +
                     "; ignored, the defaults are answered");
        return false;
    }
    // Loaded by name while it is held open: nobody can write, rename or delete it meanwhile.
    const bool loaded =
        into.LoadFromFile(tools::opened_path(fd, tools::kAnyFolder, file.c_str()).c_str()) == 0;
    fd = tools::UniqueFd();
    if (!loaded) {
        keep_aside(file);
    }
    return loaded;
}

void SettingsStore::keep_aside(const std::string& file) {
    DWORD error = 0;
    for (int n = 0; n < 1000; ++n) {
        const std::string aside =
            file + ".damaged" + (n == 0 ? std::string() : "." + std::to_string(n));
        if (MoveFileExA(file.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH) != 0) {
            log_kept_aside(file, aside);
            return;
        }
        error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
            break;
        }
    }
    log_.error("settings: " + file + " is damaged and could not be kept aside (error " +
               std::to_string(error) + "); the defaults are answered");
}

}  // namespace tsl::ccservice
