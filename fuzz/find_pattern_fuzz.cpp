// Search patterns and entry names as outside input: a pattern and a file name (as a folder on
// disk may hold it) go through the name matcher, _splitpath and the whole-character cut, in each
// code page. Every output must stay inside its buffer and end in a NUL (the sanitizers watch),
// the parts of _splitpath must add up to the name when nothing was cut, and the matcher must
// agree with itself on a name matched against its own text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tessaline/platform/find_file.h"
#include "tessaline/platform/identity.h"
#include "tessaline/platform/mbcs.h"
#include "tessaline/platform/split_path.h"

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    static const UINT kPages[] = {CP_UTF8, 932, 936};
    tsl::platform::WindowsIdentity id = tsl::platform::windows_identity();
    id.ansi_code_page = kPages[data[0] % 3];
    tsl::platform::set_windows_identity(id);

    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t split = rest.find('\0');
    const std::string pattern = rest.substr(0, split);
    const std::string name =
        split == std::string::npos ? std::string() : rest.substr(split + 1).c_str();

    tsl::platform::match_name_pattern(pattern.c_str(), name.c_str());
    if (!name.empty() && name.find_first_of("*?") == std::string::npos) {
        check(tsl::platform::match_name_pattern(name.c_str(), name.c_str()));
    }
    check(tsl::platform::match_name_pattern("*", name.empty() ? "x" : name.c_str()));

    char drive[_MAX_DRIVE], dir[_MAX_DIR], fname[_MAX_FNAME], ext[_MAX_EXT];
    _splitpath(name.c_str(), drive, dir, fname, ext);
    const std::size_t total =
        std::strlen(drive) + std::strlen(dir) + std::strlen(fname) + std::strlen(ext);
    check(total <= name.size());
    if (name.size() < _MAX_FNAME - 1) {
        check(std::string(drive) + dir + fname + ext == name);
    }

    for (const std::size_t room :
         {std::size_t{0}, std::size_t{1}, std::size_t{2}, name.size() / 2, name.size()}) {
        const std::size_t fits = tsl::platform::mbs_fit(name.c_str(), name.size(), room);
        check(fits <= room && fits <= name.size());
    }
    return 0;
}
