#include "tessaline/platform/find_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "tessaline/platform/file.h"
#include "tessaline/platform/last_error.h"
#include "tessaline/platform/mbcs.h"
#include "tessaline/platform/paths.h"
#include "tessaline/platform/posix/handles.h"

namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr long long kUnixEpochAsFileTime = 116444736000000000LL;

FILETIME file_time(long long seconds, long long nanoseconds) {
    long long value = kUnixEpochAsFileTime + seconds * 10000000LL + nanoseconds / 100;
    if (value < 0) {
        value = 0;
    }
    const auto v = static_cast<unsigned long long>(value);
    return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

class SearchObject final : public tsl::platform::HandleObject {
public:
    std::vector<WIN32_FIND_DATAA> entries;
    std::size_t next = 0;
};

bool is_search(const tsl::platform::HandleObject& object) {
    return dynamic_cast<const SearchObject*>(&object) != nullptr;
}

// Byte ranges of the characters of a text.
std::vector<std::pair<const char*, std::size_t>> characters(const char* text) {
    std::vector<std::pair<const char*, std::size_t>> out;
    out.reserve(std::strlen(text));
    for (const char* p = text; *p != 0;) {
        const char* next = tsl::platform::mbs_next(p);
        out.emplace_back(p, static_cast<std::size_t>(next - p));
        p = next;
    }
    return out;
}

char fold(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool same_character(const std::pair<const char*, std::size_t>& a,
                    const std::pair<const char*, std::size_t>& b) {
    if (a.second != b.second) {
        return false;
    }
    if (a.second == 1) {
        return fold(a.first[0]) == fold(b.first[0]);
    }
    return std::memcmp(a.first, b.first, a.second) == 0;
}

bool is_char(const std::pair<const char*, std::size_t>& c, char value) {
    return c.second == 1 && c.first[0] == value;
}

// Wildcard matching over whole characters; the star backtracks to its latest position only, so
// the work is bounded by the product of the two lengths.
template <typename Chars>
bool glob(const Chars& pattern, std::size_t pattern_end, const Chars& name) {
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star = pattern_end;
    std::size_t star_name = 0;
    while (n < name.size()) {
        if (p < pattern_end && is_char(pattern[p], '*')) {
            star = p++;
            star_name = n;
        } else if (p < pattern_end &&
                   (is_char(pattern[p], '?') || same_character(pattern[p], name[n]))) {
            ++p;
            ++n;
        } else if (star != pattern_end) {
            p = star + 1;
            n = ++star_name;
        } else {
            return false;
        }
    }
    while (p < pattern_end && is_char(pattern[p], '*')) {
        ++p;
    }
    return p == pattern_end;
}

using Characters = std::vector<std::pair<const char*, std::size_t>>;

bool pattern_matches(const Characters& pattern, const char* name) {
    const Characters name_chars = characters(name);
    const std::size_t end = pattern.size();
    if (end == 0) {
        return false;
    }
    if (glob(pattern, end, name_chars)) {
        return true;
    }
    // "x.*" also matches "x": a name without a dot has an empty extension.
    const bool dot_star =
        end >= 2 && is_char(pattern[end - 1], '*') && is_char(pattern[end - 2], '.');
    const bool has_dot = std::any_of(name_chars.begin(), name_chars.end(),
                                     [](const auto& c) { return is_char(c, '.'); });
    return dot_star && !has_dot && glob(pattern, end - 2, name_chars);
}

// The folder part of a search pattern (with its separator) and where the name pattern starts.
const char* name_part(const char* pattern) {
    const char* back = tsl::platform::mbs_find_last(pattern, '\\');
    const char* slash = tsl::platform::mbs_find_last(pattern, '/');
    const char* last = back == nullptr ? slash : slash == nullptr ? back : std::max(back, slash);
    if (last != nullptr) {
        return last + 1;
    }
    const bool drive = pattern[0] != 0 && pattern[1] == ':';
    return drive ? pattern + 2 : pattern;
}

bool fill_entry(int folder_fd, const char* name, WIN32_FIND_DATAA& out) {
    const std::size_t length = std::strlen(name);
    if (length >= sizeof(out.cFileName) || tsl::platform::mbs_find_first(name, '\\') != nullptr) {
        return false;
    }
    struct statx sx {};
    if (::statx(folder_fd, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
        return false;  // gone since the folder was read
    }
    std::memset(&out, 0, sizeof(out));
    const mode_t mode = sx.stx_mode;
    DWORD attributes = 0;
    if (S_ISLNK(mode)) {
        struct stat target {};
        attributes = FILE_ATTRIBUTE_REPARSE_POINT;
        if (::fstatat(folder_fd, name, &target, 0) == 0 && S_ISDIR(target.st_mode)) {
            attributes |= FILE_ATTRIBUTE_DIRECTORY;
        }
    } else if (S_ISDIR(mode)) {
        attributes = FILE_ATTRIBUTE_DIRECTORY;
    } else {
        attributes = FILE_ATTRIBUTE_ARCHIVE;
        if (::faccessat(folder_fd, name, W_OK, AT_EACCESS) != 0) {
            attributes |= FILE_ATTRIBUTE_READONLY;
        }
        out.nFileSizeHigh = static_cast<DWORD>(sx.stx_size >> 32);
        out.nFileSizeLow = static_cast<DWORD>(sx.stx_size);
    }
    out.dwFileAttributes = attributes;
    out.ftLastWriteTime = file_time(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    out.ftLastAccessTime = file_time(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
    out.ftCreationTime = (sx.stx_mask & STATX_BTIME) != 0
                             ? file_time(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec)
                             : out.ftLastWriteTime;
    std::memcpy(out.cFileName, name, length + 1);
    return true;
}

bool is_dot_name(const char* name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

bool name_order(const WIN32_FIND_DATAA& a, const WIN32_FIND_DATAA& b) {
    const bool a_dot = is_dot_name(a.cFileName);
    const bool b_dot = is_dot_name(b.cFileName);
    if (a_dot != b_dot) {
        return a_dot;
    }
    const int folded = tsl::platform::mbs_compare_nocase(a.cFileName, b.cFileName);
    return folded != 0 ? folded < 0 : std::strcmp(a.cFileName, b.cFileName) < 0;
}

HANDLE first_file(LPCSTR pattern, LPWIN32_FIND_DATAA found) {
    const char* name_pattern = name_part(pattern);
    const auto folder_length = static_cast<std::size_t>(name_pattern - pattern);
    std::string folder;
    if (folder_length == 0) {
        folder = ".";
    } else if (folder_length == 2 && pattern[1] == ':') {
        folder = {pattern[0], ':', '\\'};  // "C:name" searches the root of the drive
    } else {
        folder.assign(pattern, folder_length);
    }
    const std::string host = tsl::platform::host_path(folder.c_str());
    const int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                         : tsl::platform::error_from_errno(errno));
        return INVALID_HANDLE_VALUE;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), &::closedir);
    if (!dir) {
        tsl::platform::fail_errno();
        ::close(fd);
        return INVALID_HANDLE_VALUE;
    }
    auto search = std::make_shared<SearchObject>();
    const Characters pattern_chars = characters(name_pattern);
    while (const dirent* entry = ::readdir(dir.get())) {
        WIN32_FIND_DATAA data;
        if (pattern_matches(pattern_chars, entry->d_name) &&
            fill_entry(::dirfd(dir.get()), entry->d_name, data)) {
            search->entries.push_back(data);
        }
    }
    if (search->entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::sort(search->entries.begin(), search->entries.end(), name_order);
    *found = search->entries[0];
    search->next = 1;
    HANDLE handle = tsl::platform::register_handle(search);
    if (handle == nullptr) {
        return INVALID_HANDLE_VALUE;  // the table set the last error
    }
    SetLastError(ERROR_SUCCESS);
    return handle;
}

}  // namespace

namespace tsl::platform {

bool match_name_pattern(const char* pattern, const char* name) {
    if (pattern == nullptr || name == nullptr) {
        return false;
    }
    try {
        return pattern_matches(characters(pattern), name);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace tsl::platform

HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA found) {
    if (pattern == nullptr || found == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    try {
        return first_file(pattern, found);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
}

BOOL FindNextFileA(HANDLE search, LPWIN32_FIND_DATAA found) {
    const auto object = tsl::platform::find_handle<SearchObject>(search);
    if (!object)
        return tsl::platform::fail(ERROR_INVALID_HANDLE);
    if (found == nullptr)
        return tsl::platform::fail(ERROR_INVALID_PARAMETER);
    if (object->next >= object->entries.size())
        return tsl::platform::fail(ERROR_NO_MORE_FILES);
    *found = object->entries[object->next++];
    return TRUE;
}

BOOL FindClose(HANDLE search) {
    return tsl::platform::unregister_handle(search, &is_search)
               ? TRUE
               : tsl::platform::fail(ERROR_INVALID_HANDLE);
}
