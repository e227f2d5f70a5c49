// The quarantine on Windows: the rules of quarantine_store.h in Windows terms.
//
// - The folder is pinned and locked for the life of the store by its lock file (QMng.lck), held
//   open sharing nothing: a second service fails to open it, and while a file in the folder is
//   open, the system renames or removes neither the folder nor a folder above it. The folder must
//   be a plain folder (no reparse point: a junction or link put in its place is refused) owned by
//   the service's user, the local system or the Administrators group.
// - A file to quarantine is opened once, without following a reparse point at its name, sharing
//   reading only; it is checked through that handle (a plain file on a disk, its final path
//   inside the scope and outside the quarantine) and moved by that handle, so what moves is what
//   was checked. A restore moves the item's file by its handle too, into a folder opened and
//   checked the same way (its final path still the recorded one: no link put in its way since).
// - Records are written before the file moves and the index after an add; restore and remove
//   write the index first. load() reconciles as on POSIX systems.
// - A move is a rename on one volume; across volumes an add or restore is refused (the file stays
//   where it is). Permission bits are not kept (mode 0): the item's file keeps its own security.
#include <windows.h>
// After <windows.h>:
#include <io.h>

#include <cstring>
#include <ctime>
#include <set>
#include <vector>

#include "ccservice/quarantine/quarantine_store.h"

namespace tsl::ccservice {
namespace {

using tools::QuarantineItem;

constexpr char kLockName[] = "QMng.lck";

// Owns a HANDLE.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (valid()) {
            CloseHandle(h_);
        }
    }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    HANDLE get() const { return h_; }
    // Takes `h` in place of the handle it had.
    void reset(HANDLE h) {
        if (valid()) {
            CloseHandle(h_);
        }
        h_ = h;
    }
    HANDLE release() {
        const HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return h;
    }

private:
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

std::string error_text(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return "there is no such file";
        case ERROR_ACCESS_DENIED:
            return "access is denied";
        case ERROR_SHARING_VIOLATION:
            return "the file is in use";
        case ERROR_NOT_SAME_DEVICE:
            return "it lies on another volume than the quarantine";
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS:
            return "a file is in its place (a forced restore replaces it)";
        default:
            return "error " + std::to_string(error);
    }
}

bool same_text(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.data(), static_cast<int>(a.size()),
                          b.data(), static_cast<int>(b.size())) == CSTR_EQUAL;
}

// `path` is `folder` or lies below it (names compared without regard to case).
bool inside(const std::string& path, const std::string& folder) {
    if (folder == "/" || folder.empty()) {
        return true;  // the default scope: any file
    }
    std::string base = folder;
    while (base.size() > 3 && base.back() == '\\') {
        base.pop_back();
    }
    if (base.size() == 3) {  // "X:\"
        return path.size() > 3 && same_text(path.substr(0, 3), base);
    }
    return path.size() > base.size() && path[base.size()] == '\\' &&
           same_text(path.substr(0, base.size()), base);
}

// A path a client names must say where it is by itself: a drive letter, a colon and a
// backslash (or slash). A relative path, one relative to a drive's current folder ("C:a.txt")
// or to the current drive's root ("\a.txt") would be resolved against the service's own
// current folder. UNC and device paths ("\\server\share", "\\?\") are not taken either,
// as before.
bool drive_absolute(const std::string& path) {
    const auto letter = static_cast<unsigned char>(path.empty() ? 0 : path[0]);
    return path.size() >= 3 &&
           ((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z')) &&
           path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

std::string parent_of(const std::string& path) {
    const std::size_t slash = path.rfind('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash == 2 ? 3 : slash);
}

std::string leaf_of(const std::string& path) {
    return path.substr(path.rfind('\\') + 1);
}

// The path the system gives for an open file or folder, in its plain drive form; empty when it
// has none (a network path, or the call fails).
std::string final_path(HANDLE h) {
    char buffer[MAX_PATH * 4];
    const DWORD n = GetFinalPathNameByHandleA(h, buffer, sizeof buffer, VOLUME_NAME_DOS);
    if (n == 0 || n >= sizeof buffer) {
        return std::string();
    }
    std::string path(buffer, n);
    if (path.rfind("\\\\?\\", 0) == 0) {
        path.erase(0, 4);
    }
    if (path.size() < 3 || path[1] != ':' || path[2] != '\\') {
        return std::string();
    }
    return path;
}

// Opens a plain file (no folder, no reparse point, on a disk) for reading and moving.
DWORD open_plain_file(const std::string& path, Handle& out, BY_HANDLE_FILE_INFORMATION& info) {
    Handle file(CreateFileA(path.c_str(), GENERIC_READ | DELETE | READ_CONTROL, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) {
        return GetLastError();
    }
    if (GetFileInformationByHandle(file.get(), &info) == 0) {
        return GetLastError();
    }
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        GetFileType(file.get()) != FILE_TYPE_DISK) {
        return ERROR_BAD_FILE_TYPE;
    }
    out.reset(file.release());
    return ERROR_SUCCESS;
}

// Why a file with more than one name is not taken: a hard link may be another name of anyone's
// file, which the quarantine would then hold and act on. Empty for a file of one name.
std::string links_reason(const BY_HANDLE_FILE_INFORMATION& info) {
    if (info.nNumberOfLinks <= 1) {
        return std::string();
    }
    return "it has " + std::to_string(info.nNumberOfLinks) +
           " hard links; the quarantine takes only a file with one name";
}

// Opens a plain folder (no reparse point) without sharing its deletion: while it is open, it is
// neither renamed nor removed.
bool open_plain_folder(const std::string& path, Handle& out) {
    Handle folder(CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!folder.valid() || GetFileInformationByHandle(folder.get(), &info) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return false;
    }
    out.reset(folder.release());
    return true;
}

std::uint64_t file_id(const BY_HANDLE_FILE_INFORMATION& info) {
    return (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

// Renames the open file to `target` (a whole path), by its handle. ERROR_SUCCESS or the error.
DWORD move_by_handle(HANDLE file, const std::string& target, bool replace) {
    const int units = MultiByteToWideChar(CP_ACP, 0, target.c_str(), -1, nullptr, 0);
    if (units <= 1) {
        return ERROR_INVALID_NAME;
    }
    const std::size_t name_bytes = static_cast<std::size_t>(units - 1) * sizeof(WCHAR);
    std::vector<BYTE> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = replace ? TRUE : FALSE;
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

QuarantineStore::QuarantineStore(std::string folder, std::string scope, ServiceLog& log)
    : folder_(std::move(folder)), scope_(std::move(scope)), log_(log) {
    // The scope as the system names it, so that final paths compare with it.
    Handle real;
    if (scope_ != "/" && open_plain_folder(scope_, real)) {
        if (const std::string path = final_path(real.get()); !path.empty()) {
            scope_ = path;
        }
    }
}

std::string QuarantineStore::index_file() const {
    return here(tools::kQuarantineIndexName);
}

std::string QuarantineStore::here(const std::string& name) const {
    return folder_ + "\\" + name;
}

std::string QuarantineStore::resolve(const std::string& client_path) {
    if (!drive_absolute(client_path)) {
        return std::string();
    }
    char buffer[MAX_PATH * 4];
    const DWORD n = GetFullPathNameA(client_path.c_str(), sizeof buffer, buffer, nullptr);
    if (n == 0 || n >= sizeof buffer) {
        return std::string();
    }
    const std::string full(buffer, n);
    const std::string leaf = leaf_of(full);
    if (full.size() < 4 || full[1] != ':' || leaf.empty() || leaf == "." || leaf == "..") {
        return std::string();
    }
    Handle folder;
    if (!open_plain_folder(parent_of(full), folder)) {
        return std::string();
    }
    const std::string real = final_path(folder.get());
    if (real.empty()) {
        return std::string();
    }
    return real.back() == '\\' ? real + leaf : real + "\\" + leaf;
}

void QuarantineStore::load() {
    folder_fd_ = tools::UniqueFd();
    index_ = tools::QuarantineIndex();
    const std::string off = ": the quarantine is off";
    for (std::size_t at = 3; at <= folder_.size(); ++at) {
        if (at == folder_.size() || folder_[at] == '\\') {
            CreateDirectoryA(folder_.substr(0, at).c_str(), nullptr);
        }
    }
    Handle folder;
    if (!open_plain_folder(folder_, folder)) {
        log_.error("quarantine: the folder " + printable(folder_) +
                   " cannot be opened as a plain folder (a missing folder, or a reparse point)" +
                   off);
        return;
    }
    if (!tools::trusted_owner(folder.get())) {
        log_.error("quarantine: the folder " + printable(folder_) +
                   " belongs to neither the service's user, the local system nor the "
                   "administrators" +
                   off);
        return;
    }
    // The lock file: shared with nobody, so a second service cannot open it, and the folder stays
    // where it is while it is open.
    HANDLE lock = CreateFileA(here(kLockName).c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL,
                              0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (lock == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        log_.error(error == ERROR_SHARING_VIOLATION
                       ? "quarantine: another service keeps the quarantine in " +
                             printable(folder_) + off
                       : "quarantine: the lock file in " + printable(folder_) +
                             " cannot be made (" + error_text(error) + ")" + off);
        return;
    }
    tools::UniqueFd fd(_open_osfhandle(reinterpret_cast<intptr_t>(lock), 0));
    if (!fd.valid()) {
        CloseHandle(lock);
        log_.error("quarantine: out of descriptors" + off);
        return;
    }
    folder_real_ = final_path(folder.get());
    folder_fd_ = std::move(fd);
    reconcile();
}

void QuarantineStore::keep_damaged_index_aside() {
    const std::string index = index_file();
    for (int n = 0; n < 1000; ++n) {
        const std::string aside = index + ".damaged" + (n == 0 ? "" : "." + std::to_string(n));
        if (MoveFileExA(index.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH) != 0) {
            std::string text = "quarantine: the index " + index;
            text += " is damaged; kept aside as ";
            text += aside;
            text += ", the index is rebuilt from the folder";
            log_.error(text);
            return;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
            break;
        }
    }
    log_.error("quarantine: the index " + index +
               " is damaged and could not be kept aside; it is rebuilt from the folder");
}

tools::IndexRead QuarantineStore::read_index(std::size_t* dropped) {
    return tools::read_quarantine_index(tools::kAnyFolder, index_file().c_str(), index_, dropped);
}

const char* QuarantineStore::own_file_kind() {
    return "a plain file of the service's own user or the administrators";
}

void QuarantineStore::list_folder(std::set<DWORD>& files, std::set<DWORD>& records) {
    WIN32_FIND_DATAA found{};
    HANDLE listing = FindFirstFileA(here("*").c_str(), &found);
    if (listing != INVALID_HANDLE_VALUE) {
        do {
            note_name(found.cFileName, files, records);
        } while (FindNextFileA(listing, &found) != 0);
        FindClose(listing);
    } else {
        log_.error("quarantine: the folder " + printable(folder_) + " cannot be listed (" +
                   error_text(GetLastError()) + ")");
    }
}

bool QuarantineStore::check_item_file(QuarantineItem& item, bool& /*changed*/) {
    // Its name in the service's own folder says which it is, never its file index (which a copy
    // of the folder changes).
    Handle file;
    BY_HANDLE_FILE_INFORMATION info{};
    return open_plain_file(here(tools::item_file_name(item.id)), file, info) == ERROR_SUCCESS;
}

bool QuarantineStore::take_back(DWORD id, std::set<DWORD>& records, QuarantineItem& item) {
    const std::string name = tools::item_file_name(id);
    Handle file;
    BY_HANDLE_FILE_INFORMATION info{};
    if (const DWORD error = open_plain_file(here(name), file, info); error != ERROR_SUCCESS) {
        log_.warning("quarantine: " + name + " in the folder is left alone: " + error_text(error));
        return false;
    }
    if (const std::string why = links_reason(info); !why.empty()) {
        log_.warning("quarantine: " + name + " in the folder is left alone: " + why);
        return false;
    }
    // The record says what the file is, whatever its file index is now (a folder copied or
    // restored from a backup has new ones).
    const bool recorded =
        records.erase(id) != 0 &&
        tools::read_quarantine_item(tools::kAnyFolder, here(tools::item_record_name(id)).c_str(),
                                    item) == tools::IndexRead::ok &&
        item.id == id;
    tools::UniqueFd trusted;
    if (recorded) {
        log_.warning("quarantine: item " + std::to_string(id) + " (" + printable(item.host_path) +
                     ") was missing from the index; taken back in");
    } else if (tools::open_trusted(tools::kAnyFolder, here(name).c_str(), trusted) ==
               tools::Trust::ok) {
        item = QuarantineItem();
        item.id = id;
        item.flags = tools::kItemOriginUnknown;
        item.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
        item.device = info.dwVolumeSerialNumber;
        item.inode = file_id(info);
        store_record(item);
        log_.warning("quarantine: " + name +
                     " was in the folder with no record; taken in as item " + std::to_string(id) +
                     ", where it came from is not known");
    } else {
        log_.warning("quarantine: " + name +
                     " in the folder has no record of the service and is not the service's "
                     "own; left alone, never taken in");
        return false;
    }
    return true;
}

bool QuarantineStore::write_index() {
    return tools::store_quarantine_index(index_file(), index_);
}

bool QuarantineStore::write_record(const QuarantineItem& item) {
    return tools::store_quarantine_item(here(tools::item_record_name(item.id)), item);
}

std::string QuarantineStore::delete_item_file(DWORD id) const {
    if (DeleteFileA(here(tools::item_file_name(id)).c_str()) == 0) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) {
            return error_text(error);
        }
    }
    return std::string();
}

// Paths on Windows name the same place whatever the case of their letters.
bool QuarantineStore::same_location(const std::string& a, const std::string& b) {
    return same_text(a, b);
}

bool QuarantineStore::name_free(const std::string& name) const {
    return GetFileAttributesA(here(name).c_str()) == INVALID_FILE_ATTRIBUTES &&
           GetLastError() == ERROR_FILE_NOT_FOUND;
}

// Removes a file of the service's own from the folder; anything else stays.
void QuarantineStore::unlink_here(const std::string& name) const {
    tools::UniqueFd fd;
    if (tools::open_trusted(tools::kAnyFolder, here(name).c_str(), fd) == tools::Trust::ok) {
        fd = tools::UniqueFd();
        DeleteFileA(here(name).c_str());
    }
}

bool QuarantineStore::add_file(const std::string& named) {
    const auto refuse = [&](const std::string& why) { return refuse_add(named, why); };
    // Every local user reaches the service's pipe, but an ordinary user's access to a file is not
    // checked here (the service could move what the caller may not), so such a caller
    // quarantines nothing.
    if (caller_ != nullptr && !caller_->administrator) {
        return refuse("you may not move " + printable(named) +
                      ": only an administrator may quarantine files on Windows");
    }
    if (!drive_absolute(named)) {
        return refuse("not an absolute path (a drive letter, a colon and a backslash: X:\\...)");
    }
    const std::string resolved = resolve(named);
    if (resolved.empty()) {
        return refuse("not an absolute path of an existing folder");
    }
    Handle file;
    BY_HANDLE_FILE_INFORMATION info{};
    if (const DWORD error = open_plain_file(resolved, file, info); error != ERROR_SUCCESS) {
        return refuse(error == ERROR_BAD_FILE_TYPE
                          ? std::string("not a plain file (a folder, a device or a reparse point)")
                          : error_text(error));
    }
    if (const std::string why = links_reason(info); !why.empty()) {
        return refuse(why);
    }
    // The file as opened: links on the way to it are resolved once, here.
    const std::string path = final_path(file.get());
    if (path.empty() || !tools::clean_absolute_path(path)) {
        return refuse("its path cannot be told");
    }
    if (!inside(path, scope_)) {
        return refuse("outside the folders the service may quarantine from");
    }
    if (!folder_real_.empty() && inside(path, folder_real_)) {
        return refuse("inside the quarantine itself");
    }

    QuarantineItem item;
    item.named_path = named;
    item.host_path = path;
    item.quarantined_at = static_cast<std::int64_t>(std::time(nullptr));
    item.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    item.device = info.dwVolumeSerialNumber;
    item.inode = file_id(info);
    DWORD error = ERROR_FILE_EXISTS;
    for (int attempt = 0;
         attempt < 8 && (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS); ++attempt) {
        item.id = free_id();
        if (item.id == 0) {
            return refuse("the quarantine has no free item id");
        }
        if (!store_record(item)) {
            unlink_here(tools::item_record_name(item.id));
            return refuse("its record could not be written");
        }
        step("move");
        error = move_by_handle(file.get(), here(tools::item_file_name(item.id)), false);
        if (error != ERROR_SUCCESS) {
            unlink_here(tools::item_record_name(item.id));
        }
    }
    if (error != ERROR_SUCCESS) {
        return refuse(error_text(error));
    }
    if (!list_added(item,
                    [&] { return move_by_handle(file.get(), path, false) == ERROR_SUCCESS; })) {
        return false;
    }
    log_.info("quarantine: item " + std::to_string(item.id) + " is " + printable(path));
    return true;
}

bool QuarantineStore::restore_file(std::size_t at, const QuarantineItem& item, bool force) {
    const DWORD id = item.id;
    const auto refuse = [&](const std::string& why) { return refuse_restore(id, why); };
    // The folder, held open (so it stays) and still reached without a link.
    const std::string folder = parent_of(item.host_path);
    Handle target;
    if (!open_plain_folder(folder, target) || !same_text(final_path(target.get()), folder)) {
        return refuse("its folder " + printable(folder) + " is gone or has changed");
    }
    Handle file;
    BY_HANDLE_FILE_INFORMATION info{};
    if (open_plain_file(here(tools::item_file_name(id)), file, info) != ERROR_SUCCESS) {
        return refuse("its file in the quarantine is missing or not a plain file");
    }
    const DWORD there = GetFileAttributesA(item.host_path.c_str());
    if (there != INVALID_FILE_ATTRIBUTES && (there & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return refuse("a folder is in its place");
    }

    return move_back(at, item, [&]() -> std::string {
        const DWORD error = move_by_handle(file.get(), item.host_path, force);
        return error == ERROR_SUCCESS ? std::string() : error_text(error);
    });
}

}  // namespace tsl::ccservice
