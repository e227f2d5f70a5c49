/*
 * Turns the quarantine index and single items into policy records and back, and reads and writes
 * them as object files. ItemObject and IndexObject wrap a caller's struct by reference: Store
 * builds records through build_item, and Load checks them through parse_item before anything
 * reaches the struct. Reading by name goes through read_trusted, which opens and checks the file
 * first and then loads it by the path opened_path gives. Memory running out is caught in the
 * public store, parse and read functions and reported as an ordinary failure.
 */
#include "tools/common/quarantine_index.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <set>
#include <string_view>

#include "tessaline/core/base.h"
#include "tessaline/platform/byte_order.h"
#include "tools/common/trusted_file.h"

namespace tsl::tools {
namespace {

// These numbers key the entries in stored records, and Store and Load share them. Changing one
// makes records already on disk unreadable or loses the field.
constexpr DWORD kNextIdEntry = 1001;
constexpr DWORD kItemEntry = 1002;
constexpr DWORD kItemId = 1;
constexpr DWORD kItemNamedPath = 2;
constexpr DWORD kItemHostPath = 3;
constexpr DWORD kItemTime = 4;
constexpr DWORD kItemSize = 5;
constexpr DWORD kItemMode = 6;
constexpr DWORD kItemFlags = 7;
constexpr DWORD kItemDevice = 8;
constexpr DWORD kItemInode = 9;
constexpr DWORD kItemOwner = 10;
// Paths of this length or more are refused on reading, so the longest accepted has 4095 bytes.
constexpr std::size_t kMaxPath = 4096;

// The low half goes first, whatever the host's byte order: 0x100000002 is stored as 02 00 00 00 01
// 00 00 00.
void add_u64(POLICY_BUILDER* b, DWORD id, std::uint64_t value) {
    BYTE bytes[8];
    store_le32(bytes, static_cast<DWORD>(value));
    store_le32(bytes + 4, static_cast<DWORD>(value >> 32));
    PolicyAddEntry(b, id, bytes, 8, 0);
}

bool read_u64(POLICY* record, DWORD id, std::uint64_t& value) {
    const POLICY_ENTRY* e = PolicyFindEntry(record, id);
    // The exact length is required, since the two loads below read eight bytes from the entry.
    if (e == nullptr || PolicyEntryLength(e) != 8) {
        return false;
    }
    const BYTE* data = PolicyEntryData(e);
    value = load_le32(data) | (static_cast<std::uint64_t>(load_le32(data + 4)) << 32);
    return true;
}

bool read_u32(POLICY* record, DWORD id, DWORD& value) {
    const POLICY_ENTRY* e = PolicyFindEntry(record, id);
    return e != nullptr && PolicyEntryLength(e) == 4 && entry_dword(e, value);
}

bool read_text(POLICY* record, DWORD id, std::string& value) {
    const POLICY_ENTRY* e = PolicyFindEntry(record, id);
    if (e == nullptr) {
        return false;
    }
    value = entry_text(e);
    return value.size() < kMaxPath;
}

POLICY* build_item(const QuarantineItem& item) {
    POLICY_BUILDER* b = PolicyCreate(kQuarantineItemType, 0, 0);
    if (b == nullptr) {
        return nullptr;
    }
    PolicyAddDword(b, kItemId, item.id);
    PolicyAddString(b, kItemNamedPath, item.named_path.c_str(), 0);
    PolicyAddString(b, kItemHostPath, item.host_path.c_str(), 0);
    add_u64(b, kItemTime, static_cast<std::uint64_t>(item.quarantined_at));
    add_u64(b, kItemSize, item.size);
    PolicyAddDword(b, kItemMode, item.mode);
    PolicyAddDword(b, kItemFlags, item.flags);
    add_u64(b, kItemDevice, item.device);
    add_u64(b, kItemInode, item.inode);
    // An unknown owner is expressed by leaving the entry out; parse_item then falls back to
    // kUnknownOwner.
    if (item.owner != kUnknownOwner) {
        PolicyAddDword(b, kItemOwner, item.owner);
    }
    return PolicyClose(b);
}

// Store's result for a record it built: its size, the record handed to `out` or freed.
int hand_out(POLICY* record, POLICY** out) {
    if (record == nullptr) {
        return 0;
    }
    // Taken first, as the record may be freed just below.
    const auto size = static_cast<int>(PolicyGetSize(record));
    if (out == nullptr) {
        PolicyFree(record);
    } else {
        *out = record;
    }
    return size;
}

// Reads one item record; false when it does not check out.
bool parse_item(POLICY* nested, QuarantineItem& item) {
    std::uint64_t time = 0;
    // A missing or wrongly sized entry among these fails the whole item. `item` may be partly
    // filled by then, so both Load methods pass a scratch item and discard it on false.
    if (nested == nullptr || PolicyGetType(nested) != kQuarantineItemType ||
        !read_u32(nested, kItemId, item.id) ||
        !read_text(nested, kItemNamedPath, item.named_path) ||
        !read_text(nested, kItemHostPath, item.host_path) || !read_u64(nested, kItemTime, time) ||
        !read_u64(nested, kItemSize, item.size) || !read_u32(nested, kItemMode, item.mode) ||
        !read_u32(nested, kItemFlags, item.flags) || item.id == 0 || item.id > kMaxItemId) {
        return false;
    }
    // The flag and the path must agree: with an unknown origin the host path has to be empty,
    // otherwise it has to be absolute and clean.
    const bool unknown = (item.flags & kItemOriginUnknown) != 0;
    if (unknown ? !item.host_path.empty() : !clean_absolute_path(item.host_path)) {
        return false;
    }
    // Device and inode together or neither.
    const bool has_device = PolicyFindEntry(nested, kItemDevice) != nullptr;
    const bool has_inode = PolicyFindEntry(nested, kItemInode) != nullptr;
    if (has_device != has_inode || (has_device && (!read_u64(nested, kItemDevice, item.device) ||
                                                   !read_u64(nested, kItemInode, item.inode)))) {
        return false;
    }
    // An absent owner is accepted as unknown, but an owner entry that is present with the wrong
    // length fails the item.
    DWORD owner = kUnknownOwner;
    if (PolicyFindEntry(nested, kItemOwner) != nullptr && !read_u32(nested, kItemOwner, owner)) {
        return false;
    }
    item.owner = static_cast<std::uint32_t>(owner);
    item.quarantined_at = static_cast<std::int64_t>(time);
    // Keeps the permission, set-id and sticky bits and drops the file type: 0100644 becomes 0644.
    item.mode &= 07777;
    return true;
}

// One item as a persistent object: its own record file.
class ItemObject final : public CBase {
public:
    // Holds a reference, so the item must outlive this object.
    explicit ItemObject(QuarantineItem& item) : item_(item) {
        m_dwRecordType = kQuarantineItemType;
    }

    int Store(POLICY** out) override { return hand_out(build_item(item_), out); }

    int Load(POLICY* record) override {
        // Parsed aside, so that a record that fails leaves the caller's item untouched.
        QuarantineItem loaded;
        if (!parse_item(record, loaded)) {
            return 1;
        }
        item_ = std::move(loaded);
        return 0;
    }

private:
    QuarantineItem& item_;
};

// The index as a persistent object, so that it is written and read as an object file.
class IndexObject final : public CBase {
public:
    explicit IndexObject(QuarantineIndex& index) : index_(index) {
        m_dwRecordType = kQuarantineIndexType;
    }

    int Store(POLICY** out) override {
        POLICY_BUILDER* b = PolicyCreate(kQuarantineIndexType, 0, 0);
        if (b == nullptr) {
            return 0;
        }
        PolicyAddDword(b, kNextIdEntry, index_.next_id);
        for (const QuarantineItem& item : index_.items) {
            POLICY* nested = build_item(item);
            if (nested == nullptr) {
                // Gives up the half-built index instead of writing one that lacks an item; the 0
                // returned tells of the failure.
                PolicyFree(PolicyClose(b));
                return 0;
            }
            // The nested record is not freed here after the call; the last argument is 1 for it,
            // while add_u64 passes 0 for its stack buffer.
            PolicyAddEntry(b, kItemEntry, nested, PolicyGetSize(nested), 1);
        }
        return hand_out(PolicyClose(b), out);
    }

    int Load(POLICY* record) override {
        if (record == nullptr || PolicyGetType(record) != kQuarantineIndexType) {
            return 1;
        }
        // Collected aside and moved in at the end, so a record refused as a whole leaves index_ as
        // it was.
        QuarantineIndex loaded;
        if (!read_u32(record, kNextIdEntry, loaded.next_id) || loaded.next_id == 0) {
            return 1;
        }
        std::set<DWORD> ids;
        for (POLICY_ENTRY* e = PolicyFindEntry(record, kItemEntry); e != nullptr;
             e = PolicyNextEntryWithId(record, e, kItemEntry)) {
            QuarantineItem item;
            // A bad item costs only itself, not the index. The id is noted only after parse_item
            // succeeds, so a broken item does not block a good one with the same id; of two good
            // ones the first stays.
            if (!parse_item(policy::nested_record(e), item) || !ids.insert(item.id).second) {
                ++dropped_;
                continue;
            }
            // With a stored next id of 5 and an item 9, the next id becomes 10.
            if (item.id >= loaded.next_id) {
                loaded.next_id = item.id + 1;  // never hand out an id that is in use
            }
            // An item with id 0x7FFFFFFF pushes the next id to 0x80000000, which is out of range
            // and becomes 1.
            if (loaded.next_id > kMaxItemId) {
                loaded.next_id = 1;  // ids wrap; the service skips those in use
            }
            loaded.items.push_back(std::move(item));
        }
        index_ = std::move(loaded);
        return 0;
    }

    std::size_t dropped() const { return dropped_; }

private:
    QuarantineIndex& index_;
    std::size_t dropped_ = 0;
};

}  // namespace

std::string item_file_name(DWORD id) {
    char name[16];
    // Upper-case digits with leading zeros, as parse_quarantine_name expects them: id 26 gives
    // "0000001A.qit".
    std::snprintf(name, sizeof name, "%08X.qit", static_cast<unsigned>(id));
    return name;
}

std::string item_record_name(DWORD id) {
    char name[16];
    std::snprintf(name, sizeof name, "%08X.qmd", static_cast<unsigned>(id));
    return name;
}

// The reverse of the two name functions: "0000001A.qmd" gives item_record and id 26, while
// "0000001a.qmd" is other because lower-case digits are refused. Use `id` only when the result is
// not other.
QuarantineName parse_quarantine_name(const char* name, DWORD& id) {
    DWORD value = 0;
    for (int i = 0; i < 8; ++i) {
        // A name shorter than eight characters ends here at its NUL, which is no digit, so nothing
        // beyond it is read.
        const char c = name[i];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) {
            return QuarantineName::other;
        }
        value = value << 4 | static_cast<DWORD>(digit);
    }
    if (value == 0 || value > kMaxItemId) {
        return QuarantineName::other;
    }
    id = value;
    const std::string_view rest(name + 8);
    return rest == ".qit"   ? QuarantineName::item_file
           : rest == ".qmd" ? QuarantineName::item_record
                            : QuarantineName::other;
}

bool store_quarantine_index(const std::string& file, const QuarantineIndex& index) {
    try {
        // IndexObject needs an index it can modify, because its Load writes through the same
        // reference; the copy keeps the caller's const.
        QuarantineIndex copy = index;
        IndexObject object(copy);
        return object.StoreToFile(file.c_str()) == 0;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool parse_quarantine_index(POLICY* record, QuarantineIndex& index, std::size_t* dropped) {
    index = QuarantineIndex();
    try {
        IndexObject object(index);
        const bool ok = object.Load(record) == 0;
        if (dropped != nullptr) {
            *dropped = object.dropped();
        }
        return ok;
    } catch (const std::bad_alloc&) {
        index = QuarantineIndex();
        return false;
    }
}

namespace {

// Loads a trusted file into `object` through its descriptor, so that what is read is what was
// checked.
template <typename Object>
IndexRead read_trusted(int folder, const char* name, Object& object) {
    // Must stay open until LoadFromFile returns, as the path from opened_path may refer to this
    // descriptor.
    UniqueFd fd;
    switch (open_trusted(folder, name, fd)) {
        case Trust::ok:
            break;
        case Trust::missing:
            return IndexRead::missing;
        case Trust::not_trusted:
            return IndexRead::not_trusted;
        case Trust::failed:
            return IndexRead::damaged;
    }
    return object.LoadFromFile(opened_path(fd, folder, name).c_str()) == 0 ? IndexRead::ok
                                                                           : IndexRead::damaged;
}

}  // namespace

IndexRead read_quarantine_index(int folder, const char* name, QuarantineIndex& index,
                                std::size_t* dropped) {
    index = QuarantineIndex();
    if (dropped != nullptr) {
        *dropped = 0;
    }
    try {
        IndexObject object(index);
        const IndexRead read = read_trusted(folder, name, object);
        if (dropped != nullptr) {
            *dropped = object.dropped();
        }
        // Nothing of a failed read is left for a caller that ignores the result.
        if (read != IndexRead::ok) {
            index = QuarantineIndex();
        }
        return read;
    } catch (const std::bad_alloc&) {
        index = QuarantineIndex();
        return IndexRead::damaged;
    }
}

bool load_quarantine_index(const std::string& file, QuarantineIndex& index, std::size_t* dropped) {
    // kAnyFolder lets the name be a whole path. A missing, refused or damaged file all give false
    // here; call read_quarantine_index to tell them apart.
    return read_quarantine_index(kAnyFolder, file.c_str(), index, dropped) == IndexRead::ok;
}

bool store_quarantine_item(const std::string& file, const QuarantineItem& item) {
    try {
        QuarantineItem copy = item;
        ItemObject object(copy);
        return object.StoreToFile(file.c_str()) == 0;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

IndexRead read_quarantine_item(int folder, const char* name, QuarantineItem& item) {
    try {
        QuarantineItem loaded;
        ItemObject object(loaded);
        const IndexRead read = read_trusted(folder, name, object);
        // Unlike the index, which is emptied on failure, the caller's item keeps its old value
        // unless the result is ok.
        if (read == IndexRead::ok) {
            item = std::move(loaded);
        }
        return read;
    } catch (const std::bad_alloc&) {
        return IndexRead::damaged;
    }
}

bool clean_path_components(const std::string& path, std::size_t from, char separator) {
    if (path.size() >= kMaxPath || path.find('\0') != std::string::npos) {
        return false;
    }
    std::size_t at = from;
    // The bound includes path.size() so that a trailing separator yields one last, empty part:
    // "/a/" from 1 gives "a", then "" at 3, and is refused.
    while (at <= path.size()) {
        std::size_t end = path.find(separator, at);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string_view part(path.data() + at, end - at);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        at = end + 1;
    }
    return true;
}

}  // namespace tsl::tools
