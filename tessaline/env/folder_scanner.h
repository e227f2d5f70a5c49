// CFolderScanner: walks the entries of one folder with FindFirstFileA / FindNextFileA.
//
// The scanner fetches one entry ahead. Visiting every entry goes:
//
//     if (scanner.Start("C:\\dir\\*.*", 0)) {
//         int more = 1;
//         while (more) {
//             more = scanner.Next();   // the entry fetched ahead becomes the current one
//             ... examine the current entry ...
//         }
//     }
//
// The entry examined after the Next that returned 0 is the last one of the folder and is valid.
// Before the first Next there is no current entry; the entry operations then answer 0 or the
// empty text.
//
// Texts from EntryName, EntryPath, EntryTitle, EntryUrl and Root are newly allocated on the
// general heap and belong to the caller, who releases them with free(); they are null only when
// memory ran out. A scanner belongs to one thread; it is not copied.
#pragma once

#include "tessaline/export.h"
#include "tessaline/platform/find_file.h"
#include "tessaline/platform/windows_types.h"

// Walks the entries of one folder (see the file comment of folder_scanner.h).
class TSL_EXPORT CFolderScanner {
public:
    CFolderScanner();
    CFolderScanner(const CFolderScanner&) = delete;
    CFolderScanner& operator=(const CFolderScanner&) = delete;
    // Ends any search and releases both entry blocks.
    virtual ~CFolderScanner();

    // The current entry's name.
    virtual char* EntryName() const;
    // The root joined with the name as registry paths are joined (tsl::join_registry_path).
    virtual char* EntryPath() const;
    // The name without its extension, in a buffer of MAX_PATH bytes.
    virtual char* EntryTitle() const;
    // "file://" followed by EntryPath().
    virtual char* EntryUrl() const;
    // The root text; no operation sets it, so it is empty.
    virtual char* Root() const;
    // The current entry's times: 0 without entry or without out pointer, else 1.
    virtual int LastWriteTime(FILETIME* time) const;
    virtual int LastAccessTime(FILETIME* time) const;
    virtual int CreationTime(FILETIME* time) const;
    // 1 when the current entry's attributes share a bit with the mask.
    virtual int HasAttributes(DWORD mask) const;
    // 1 when the current entry is a folder named "." or "..".
    virtual int IsDotEntry() const;
    // Begins afresh: 1 when a search was opened (a null pattern searches "*.*"). On failure the
    // last error is the one of FindFirstFileA. The flags are not used.
    virtual int Start(const char* pattern, DWORD flags);
    // 1 when one more entry was fetched ahead; 0 at the end of the folder, on an error, or when
    // no search is open.
    virtual int Next();
    // Closes the search handle.
    virtual void CloseSearch();

    // The low 32 bits of the current entry's size; 0 without entry.
    DWORD EntrySize() const;
    // Releases both entry blocks and ends the search.
    void Close();

private:
    WIN32_FIND_DATAA* m_pFound;  // the current entry; null until the first Next
    WIN32_FIND_DATAA* m_pNext;   // the entry fetched ahead
    HANDLE m_hSearch;            // null when no search is open
    char m_szRoot[MAX_PATH];
    [[maybe_unused]] char m_chSeparator;  // the backslash; the root (never set) would use it
};
