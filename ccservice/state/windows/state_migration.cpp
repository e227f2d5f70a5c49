// Migrating the older layout on Windows: the old folder held open (so it stays where it is), each
// file opened without following a reparse point, checked through its handle and moved by that
// handle, so what moves is what was checked (state_migration.h). A move is a rename: across
// volumes a file is left where it is (and logged).
#include <windows.h>

#include <string>
#include <vector>

#include "ccservice/state/state_migration.h"
#include "tools/common/trusted_file.h"

namespace tsl::ccservice::migration {
namespace {

// The class keeps its handle as an integer, with -1 for none, which is also the value of
// INVALID_HANDLE_VALUE.
HANDLE handle_of(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

// Opens a plain file for checking and moving, sharing reading only.
HANDLE open_file(const std::string& path) {
    // DELETE is the access a rename by handle needs, and READ_CONTROL lets the owner be read. As
    // neither writing nor deletion is shared, nobody else can open the file to change or rename it
    // while this handle lives, and the open itself fails when someone already has it open for
    // writing. Folders fail here too, since FILE_FLAG_BACKUP_SEMANTICS is not given.
    return CreateFileA(path.c_str(), GENERIC_READ | DELETE | READ_CONTROL, FILE_SHARE_READ, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

std::uint64_t file_index(const BY_HANDLE_FILE_INFORMATION& info) {
    // Widened before the shift, as shifting a 32-bit value by 32 is undefined. High 1 and low 2
    // give 4294967298.
    return (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

// Renames the open file to `target` (a whole path), by its handle, never replacing. 0 or the
// error.
DWORD move_by_handle(HANDLE file, const std::string& target) {
    // The length -1 makes the count include the terminating null: "C:\a" gives 5. So 1 means an
    // empty name and 0 a failed conversion, and both are turned away below.
    const int units = MultiByteToWideChar(CP_ACP, 0, target.c_str(), -1, nullptr, 0);
    if (units <= 1) {
        return ERROR_INVALID_NAME;
    }
    // FileNameLength is in bytes and leaves the terminator out: 5 units give 8 bytes.
    const std::size_t name_bytes = static_cast<std::size_t>(units - 1) * sizeof(WCHAR);
    // FILE_RENAME_INFO already holds one WCHAR of the name, which leaves room for the terminator
    // that the second conversion also writes.
    std::vector<BYTE> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    // With FALSE, a file already at the target makes the call fail, and move_to turns that error
    // into words.
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(name_bytes);
    MultiByteToWideChar(CP_ACP, 0, target.c_str(), -1, rename->FileName, units);
    if (SetFileInformationByHandle(file, FileRenameInfo, rename,
                                   static_cast<DWORD>(buffer.size())) == 0) {
        return GetLastError();
    }
    return ERROR_SUCCESS;
}

}  // namespace

OldFolder::~OldFolder() {
    if (handle_ != -1) {
        CloseHandle(handle_of(handle_));
    }
}

bool OldFolder::open(const std::string& path, std::string& why) {
    // The other methods build their paths from this, so they are of use only after open has
    // returned true.
    path_ = path;
    // Held open without sharing its deletion: it is neither renamed nor removed meanwhile.
    HANDLE folder = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        // Read at once, before building the message can change it.
        const DWORD error = GetLastError();
        // A folder that does not exist leaves `why` empty, so the caller can tell "nothing there"
        // from a folder that was refused.
        why = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                  ? std::string()
                  : "it cannot be opened (error " + std::to_string(error) + ")";
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // The query comes first because the attributes mean something only when it succeeded. A
    // junction shows up here since the open above took the link itself, not its target.
    if (GetFileInformationByHandle(folder, &info) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        CloseHandle(folder);
        why = "it is a reparse point or not a folder";
        return false;
    }
    if (!tools::trusted_owner(folder)) {
        CloseHandle(folder);
        why = "it belongs to neither the service's user, the local system nor the Administrators";
        return false;
    }
    // Ownership passes to the object only now. Each refusal above closes the folder itself and
    // leaves nothing for the destructor.
    handle_ = reinterpret_cast<std::intptr_t>(folder);
    return true;
}

// Nothing is filtered: the list also holds ".", ".." and subfolders, which examine then refuses.
std::vector<std::string> OldFolder::names() const {
    std::vector<std::string> out;
    WIN32_FIND_DATAA found{};
    HANDLE listing = FindFirstFileA((path_ + "\\*").c_str(), &found);
    if (listing == INVALID_HANDLE_VALUE) {
        return out;
    }
    do {
        out.emplace_back(found.cFileName);
    } while (FindNextFileA(listing, &found) != 0);
    FindClose(listing);
    return out;
}

// Sets `file_id` only for the kinds trusted and other_owner. The caller hands it to move_to, which
// uses it to recognise the same file.
OldFolder::Kind OldFolder::examine(const std::string& name, std::uint64_t& file_id,
                                   std::string& why) const {
    HANDLE file = open_file(path_ + "\\" + name);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        why = "it cannot be opened (error " + std::to_string(error) + ")";
        // Only a name that is gone counts as missing. Any other failure, such as a file someone is
        // writing, is refused.
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Kind::missing
                                                                              : Kind::refused;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    Kind kind = Kind::refused;
    if (GetFileInformationByHandle(file, &info) == 0 || GetFileType(file) != FILE_TYPE_DISK ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        why = "it is not a plain file (a folder, a device or a reparse point)";
    } else if (info.nNumberOfLinks != 1) {
        // A second name would still lead to the same data after the move, from a folder that is
        // not checked here.
        why = "it has " + std::to_string(info.nNumberOfLinks) + " hard links";
    } else {
        file_id = file_index(info);
        // Another owner is no refusal and leaves `why` alone; the caller decides what to do with
        // such a file.
        kind = tools::trusted_owner(file) ? Kind::trusted : Kind::other_owner;
    }
    CloseHandle(file);
    return kind;
}

tools::IndexRead OldFolder::read_index(tools::QuarantineIndex& index) const {
    // Read by path, which relies on the handle held since open to keep this folder in its place.
    return tools::read_quarantine_index(
        tools::kAnyFolder, (path_ + "\\" + tools::kQuarantineIndexName).c_str(), index);
}

tools::IndexRead OldFolder::read_item(const std::string& name, tools::QuarantineItem& item) const {
    return tools::read_quarantine_item(tools::kAnyFolder, (path_ + "\\" + name).c_str(), item);
}

std::string OldFolder::move_to(const std::string& name, std::uint64_t file_id,
                               const std::string& to) const {
    // The handle examine used is closed by now, so the name may lead to another file. This one
    // stays open through the checks and the rename, so both concern the same file.
    HANDLE file = open_file(path_ + "\\" + name);
    if (file == INVALID_HANDLE_VALUE) {
        return "it cannot be opened (error " + std::to_string(GetLastError()) + ")";
    }
    BY_HANDLE_FILE_INFORMATION info{};
    std::string why;
    // The index shows whether the file was replaced since examine. Links and attributes are
    // checked again because they can change while the index stays the same.
    if (GetFileInformationByHandle(file, &info) == 0 || file_index(info) != file_id ||
        info.nNumberOfLinks != 1 ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        why = "it changed while it was being moved";
    } else if (const DWORD error = move_by_handle(file, to + "\\" + name); error != ERROR_SUCCESS) {
        // The cases a user can act on get words of their own, the rest the bare number. An empty
        // result means the file was moved.
        why = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS
                  ? std::string("a file of that name is in the state folder")
              : error == ERROR_NOT_SAME_DEVICE
                  ? std::string("the state folder lies on another volume")
                  : "error " + std::to_string(error);
    }
    CloseHandle(file);
    return why;
}

bool has_marker(const std::string& state) {
    // Whatever bears the name counts, and its content is not read.
    return GetFileAttributesA((state + "\\" + kMigratedMarker).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool write_marker(const std::string& state) {
    // CREATE_ALWAYS empties a marker that is already there and writes it again.
    HANDLE file = CreateFileA((state + "\\" + kMigratedMarker).c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    static constexpr char kText[] = "the older layout was moved in\r\n";
    DWORD written = 0;
    // In this order the flush is tried only once the whole text, without its terminating null, is
    // written. True therefore means Windows was asked to put it on disk and reported success.
    const bool ok = WriteFile(file, kText, sizeof kText - 1, &written, nullptr) != 0 &&
                    written == sizeof kText - 1 && FlushFileBuffers(file) != 0;
    CloseHandle(file);
    return ok;
}

void flush_folder(const std::string& /*folder*/) {
    // Renames by handle and the marker's flush are what Windows offers; folders are not flushed.
}

}  // namespace tsl::ccservice::migration
