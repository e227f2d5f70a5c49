// The registry value "Folder" (where the anti-virus bases live) as outside input: arbitrary
// bytes, in each ANSI code page, are stored as the value and read back by the folder set's own
// reader. The bases folder must be the value's text with one whole backslash character at its
// end, or the default when the value is empty; nothing may read or write outside its buffers
// (the sanitizers watch). No folder is created: only the path is worked out.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tessaline/env/app_data_folders.h"
#include "tessaline/env/registry_location.h"
#include "tessaline/platform/identity.h"
#include "tessaline/platform/mbcs.h"
#include "tessaline/platform/paths.h"

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// One emulated machine for the whole run, removed at exit.
struct FuzzRoot {
    FuzzRoot() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tessaline-fuzz-XXXXXX").string();
        path = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
        tsl::platform::set_root_folder(path);
    }
    ~FuzzRoot() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

bool ends_in_backslash_character(const std::string& text) {
    const char* last = nullptr;
    for (const char* p = text.c_str(); *p != 0; p = tsl::platform::mbs_next(p)) {
        last = p;
    }
    return last != nullptr && tsl::platform::mbs_next(last) == last + 1 && *last == '\\';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static FuzzRoot root;
    if (size < 1 || size > 70000) {
        return 0;
    }
    static const UINT kPages[] = {CP_UTF8, 932, 936};
    tsl::platform::WindowsIdentity id = tsl::platform::windows_identity();
    id.ansi_code_page = kPages[data[0] % 3];
    tsl::platform::set_windows_identity(id);

    // The stored text ends at its first zero byte, as a string value does.
    const std::string value =
        std::string(reinterpret_cast<const char*>(data) + 1, size - 1).c_str();
    CRegistryLocation location(0x100, "");
    if (location.SetString("Folder", value.c_str()) != 1) {
        return 0;
    }
    const std::string main = "C:\\Main\\";
    const std::string bases = tsl::env::bases_folder(main);
    // A lead byte that lacks its trail byte at the end is no character and is dropped.
    std::string text = value;
    const char* last = nullptr;
    for (const char* p = text.c_str(); *p != 0; p = tsl::platform::mbs_next(p)) {
        last = p;
    }
    if (last != nullptr && tsl::platform::mbs_next(last) == last + 1 &&
        IsDBCSLeadByte(static_cast<BYTE>(*last))) {
        text.pop_back();
    }
    if (text.empty()) {
        check(bases == main + "Bases\\");
    } else {
        check(bases.compare(0, text.size(), text) == 0);
        check(bases.size() <= text.size() + 1);
        check(ends_in_backslash_character(bases));
    }
    tsl::platform::host_path(bases.c_str());
    return 0;
}
