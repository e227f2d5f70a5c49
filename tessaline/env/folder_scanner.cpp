/*
 * Lists a folder through two WIN32_FIND_DATAA blocks, one for the current entry and one for the
 * entry read ahead. Start fills the look-ahead block, Next swaps the two and refills the
 * look-ahead, and the entry operations answer from the current block without touching the search.
 * Close brings the blocks and the handle back to their initial null state; Start, its failure path
 * and the destructor share it.
 */
#include "tessaline/env/folder_scanner.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "tessaline/env/registry_location.h"
#include "tessaline/platform/fault_seam.h"
#include "tessaline/platform/file.h"
#include "tessaline/platform/last_error.h"
#include "tessaline/platform/mbcs.h"
#include "tessaline/platform/split_path.h"

namespace {

// The text must not be null, so callers pass "" when there is no entry. The extra byte carries the
// terminating NUL.
char* copy_text(const char* text) {
    const std::size_t length = std::strlen(text);
    auto* out = static_cast<char*>(tsl::platform::heap_malloc(length + 1));
    if (out != nullptr) {
        std::memcpy(out, text, length + 1);
    }
    return out;
}

// The member pointer lets the three time operations share one check; when the answer is 0, the
// caller's FILETIME is left untouched.
int copy_time(const WIN32_FIND_DATAA* entry, FILETIME WIN32_FIND_DATAA::*field, FILETIME* out) {
    if (entry == nullptr || out == nullptr) {
        return 0;
    }
    *out = entry->*field;
    return 1;
}

}  // namespace

CFolderScanner::CFolderScanner()
    : m_pFound(nullptr), m_pNext(nullptr), m_hSearch(nullptr), m_szRoot(), m_chSeparator('\\') {}

CFolderScanner::~CFolderScanner() {
    // During destruction the virtual CloseSearch that Close calls resolves to this class's own
    // version, not to an override in a derived class.
    Close();
}

char* CFolderScanner::EntryName() const {
    return copy_text(m_pFound != nullptr ? m_pFound->cFileName : "");
}

char* CFolderScanner::EntryPath() const {
    try {
        std::string path = m_szRoot;
        tsl::join_registry_path(path, m_pFound != nullptr ? m_pFound->cFileName : "");
        return copy_text(path.c_str());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

char* CFolderScanner::EntryTitle() const {
    auto* out = static_cast<char*>(tsl::platform::heap_malloc(MAX_PATH));
    if (out != nullptr) {
        _splitpath(m_pFound != nullptr ? m_pFound->cFileName : "", nullptr, nullptr, out, nullptr);
    }
    return out;
}

char* CFolderScanner::EntryUrl() const {
    static const char kScheme[] = "file://";
    char* path = EntryPath();
    if (path == nullptr) {
        return nullptr;
    }
    const std::size_t length = std::strlen(path);
    // sizeof(kScheme) is 8 because it counts the NUL: for the path "C:\a" the block has 12 bytes,
    // 7 for the scheme and 5 for the path with its NUL.
    auto* out = static_cast<char*>(tsl::platform::heap_malloc(sizeof(kScheme) + length));
    if (out != nullptr) {
        std::memcpy(out, kScheme, sizeof(kScheme) - 1);
        std::memcpy(out + sizeof(kScheme) - 1, path, length + 1);
    }
    std::free(path);
    return out;
}

char* CFolderScanner::Root() const {
    return copy_text(m_szRoot);
}

int CFolderScanner::LastWriteTime(FILETIME* time) const {
    return copy_time(m_pFound, &WIN32_FIND_DATAA::ftLastWriteTime, time);
}

int CFolderScanner::LastAccessTime(FILETIME* time) const {
    return copy_time(m_pFound, &WIN32_FIND_DATAA::ftLastAccessTime, time);
}

int CFolderScanner::CreationTime(FILETIME* time) const {
    return copy_time(m_pFound, &WIN32_FIND_DATAA::ftCreationTime, time);
}

int CFolderScanner::HasAttributes(DWORD mask) const {
    return m_pFound != nullptr && (m_pFound->dwFileAttributes & mask) != 0 ? 1 : 0;
}

int CFolderScanner::IsDotEntry() const {
    if (m_pFound == nullptr || (m_pFound->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return 0;
    }
    return tsl::platform::mbs_compare(m_pFound->cFileName, ".") == 0 ||
                   tsl::platform::mbs_compare(m_pFound->cFileName, "..") == 0
               ? 1
               : 0;
}

int CFolderScanner::Start(const char* pattern, DWORD /*flags*/) {
    Close();
    m_pNext = new (std::nothrow) WIN32_FIND_DATAA();
    if (m_pNext == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    HANDLE search = FindFirstFileA(pattern != nullptr ? pattern : "*.*", m_pNext);
    if (search != INVALID_HANDLE_VALUE) {
        // Stored only on success, so INVALID_HANDLE_VALUE never reaches the member and null alone
        // means that no search is open.
        m_hSearch = search;
        return 1;
    }
    // Saved first, because releasing the block in Close may change the last error.
    const DWORD error = GetLastError();
    Close();
    SetLastError(error);
    return 0;
}

int CFolderScanner::Next() {
    if (m_hSearch == nullptr) {
        return 0;
    }
    if (m_pFound == nullptr) {
        m_pFound = new (std::nothrow) WIN32_FIND_DATAA();
        if (m_pFound == nullptr) {
            return 0;
        }
    }
    // Swapping first lets the fetch overwrite the entry already examined. With entries a and b,
    // Start reads a; the first Next makes a current, reads b and returns 1; the second makes b
    // current and returns 0. Stop there: a further call would make current a block that no
    // successful fetch filled.
    std::swap(m_pFound, m_pNext);
    return FindNextFileA(m_hSearch, m_pNext) ? 1 : 0;
}

void CFolderScanner::CloseSearch() {
    FindClose(m_hSearch);
}

DWORD CFolderScanner::EntrySize() const {
    return m_pFound != nullptr ? m_pFound->nFileSizeLow : 0;
}

void CFolderScanner::Close() {
    delete m_pFound;
    m_pFound = nullptr;
    delete m_pNext;
    m_pNext = nullptr;
    if (m_hSearch != nullptr) {
        CloseSearch();
        m_hSearch = nullptr;
    }
}
