// On Windows the temporary is flushed with FlushFileBuffers and moved over the file with
// MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH (tools::replace_file).
#include <windows.h>

#include <string>

#include "ccservice/update/durable_file.h"
#include "tools/common/machine.h"
#include "tools/common/trusted_file.h"

namespace tsl::ccservice {

// Replaces a file's whole content by way of a sibling temporary, and reads a small file back under
// a size limit. The writer reports through its text: empty means success, anything else is the
// cause. The path itself is touched only by the last step, so a failure before that leaves the old
// content in place.
std::string write_file_durably(const std::string& path, const std::string& content) {
    const std::string temporary = path + ".tmp";
    HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return "cannot make " + temporary + " (error " + std::to_string(GetLastError()) + ")";
    }
    DWORD written = 0;
    // WriteFile may succeed with fewer bytes than asked, hence the comparison. It also catches a
    // size the DWORD cast cuts: 4294967297 bytes would be passed as 1 and written would not match.
    const bool ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written,
                              nullptr) != 0 &&
                    written == content.size() && FlushFileBuffers(file) != 0;
    // The handle shares nothing, so it has to be closed before the temporary can be deleted or
    // moved.
    CloseHandle(file);
    if (!ok) {
        DeleteFileA(temporary.c_str());
        return "cannot write " + temporary;
    }
    if (!tools::replace_file(temporary, path)) {
        DeleteFileA(temporary.c_str());
        return "cannot rename " + temporary + " to " + path;
    }
    return {};
}

bool read_small_file(const std::string& path, std::size_t limit, std::string& out,
                     std::string& why) {
    out.clear();
    why.clear();
    tools::UniqueFd fd;
    const tools::Trust trust = tools::open_trusted(tools::kAnyFolder, path.c_str(), fd);
    // A missing file leaves why empty, which is how a caller tells it from a refusal.
    if (trust == tools::Trust::missing) {
        return false;
    }
    if (trust != tools::Trust::ok) {
        why = path + " is not a plain file of the service's own user";
        return false;
    }
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        why = "cannot open " + path;
        return false;
    }
    char buffer[4096];
    DWORD n = 0;
    bool ok = true;
    while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) != 0 && n > 0) {
        // Checked before appending, so out never exceeds limit: with 5000, a chunk of 4096 leaves
        // room for 904 more.
        if (out.size() + n > limit) {
            why = path + " is larger than " + std::to_string(limit) + " bytes";
            ok = false;
            break;
        }
        out.append(buffer, n);
    }
    CloseHandle(file);
    return ok;
}

}  // namespace tsl::ccservice
