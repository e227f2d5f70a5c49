/*
 * Builds, walks and edits POLICY records as raw little-endian bytes in one block. A builder moves
 * from PolicyCreate or PolicyWrap through the add functions to PolicyClose; the adds reach
 * reserve, which secures space or marks the builder failed, and then write at write_position. The
 * size field stays 0 until PolicyClose fills it in, so the readers and editors that check it
 * refuse a record still under construction. The bounded walks rest on entry_inside, and the
 * editors use them to find the place to change, then keep count and size in step with the bytes
 * they moved.
 */
#include "tessaline/core/policy.h"

#include <cstdlib>
#include <cstring>

#include "tessaline/platform/byte_order.h"
#include "tessaline/platform/fault_seam.h"
#include "tessaline/platform/file.h"

namespace {

using tsl::load_le32;
using tsl::store_le32;

BYTE* bytes(POLICY* record) {
    return reinterpret_cast<BYTE*>(record);
}
const BYTE* bytes(const POLICY* record) {
    return reinterpret_cast<const BYTE*>(record);
}
const BYTE* bytes(const POLICY_ENTRY* entry) {
    return reinterpret_cast<const BYTE*>(entry);
}
POLICY_ENTRY* entry_at(BYTE* p) {
    return reinterpret_cast<POLICY_ENTRY*>(p);
}

void set_size(POLICY* record, DWORD size) {
    store_le32(bytes(record) + POLICY_SIZE_OFFSET, size);
}
void set_count(POLICY* record, DWORD count) {
    store_le32(bytes(record) + 12, count);
}

// Tests only the size field, not the entries, so the walks that follow still check each entry. The
// lower limit of 28 also keeps the subtraction of POLICY_MIN_SIZE in PolicyAppendRecord and
// PolicyMerge from wrapping below zero.
bool readable(const POLICY* record) {
    return record != nullptr && PolicyGetSize(record) >= POLICY_MIN_SIZE;
}

// Offset of the entry inside the record.
std::size_t offset_of(const POLICY* record, const POLICY_ENTRY* entry) {
    return static_cast<std::size_t>(bytes(entry) - bytes(record));
}

// The terminator that insertion and merging move or overwrite: an entry with id 0 whose 12 bytes
// lie inside the record.
POLICY_ENTRY* find_terminator(POLICY* record) {
    // PolicyFindEntry has already checked that the entry's stated length fits in the record, so a
    // length of at least 4 proves that 8 + 4 = 12 bytes are there to move or overwrite.
    POLICY_ENTRY* terminator = PolicyFindEntry(record, 0);
    if (terminator == nullptr || PolicyEntryLength(terminator) < 4) {
        return nullptr;
    }
    return terminator;
}

// Makes room for `extra` more bytes at the write position of a builder; false marks it failed.
bool reserve(POLICY_BUILDER* b, std::size_t extra, bool for_terminator) {
    if (b->failed) {
        return false;
    }
    // Kept as an offset, not a pointer, because the reallocation below may move the block.
    const std::size_t used = static_cast<std::size_t>(b->write_position - bytes(b->record));
    const std::size_t needed = used + extra;
    // The size field has 32 bits, so a record that would outgrow it is refused here, before any
    // byte is written.
    if (needed > 0xFFFFFFFFu) {
        b->failed = 1;
        return false;
    }
    if (b->growable) {
        // The block is sized to exactly what is used, but never below 32 bytes. A first 4-byte
        // entry needs 16 + 12 = 28 and keeps the 32-byte block; the terminator after it needs 40
        // and reallocates to 40.
        void* grown = tsl::platform::heap_realloc(b->record, needed < 32 ? 32 : needed);
        if (grown == nullptr) {
            // A failed realloc leaves the old block alone and b->record still points to it, so
            // PolicyClose can free it.
            b->failed = 1;
            return false;
        }
        b->record = static_cast<POLICY*>(grown);
        // Both pointers are rebuilt from the new base. Data pointers handed out earlier by
        // reserve_entry are stale from here on, which is why their bytes must be written before
        // the next add.
        b->write_position = bytes(b->record) + used;
        b->end = bytes(b->record) + (needed < 32 ? 32 : needed);
        return true;
    }
    // An unbounded wrapped buffer has no end to compare with; the add is accepted on the caller's
    // word.
    if (b->end == nullptr) {
        return true;
    }
    // A fixed builder keeps room for the terminator until it is added.
    const std::size_t room = static_cast<std::size_t>(b->end - b->write_position);
    // Holding back 12 bytes means that the close of a builder that has not failed finds room for
    // its terminator. With 30 bytes left, an entry of 18 bytes including its header fits (18 + 12
    // = 30) and one of 19 marks the builder failed.
    const std::size_t keep = for_terminator ? 0 : POLICY_TERMINATOR_SIZE;
    if (extra + keep > room) {
        b->failed = 1;
        return false;
    }
    return true;
}

// Writes an entry's header at the write position and moves past its data; where the data goes.
BYTE* place_entry(POLICY_BUILDER* b, DWORD id, DWORD length) {
    store_le32(b->write_position, id);
    store_le32(b->write_position + 4, length);
    BYTE* data = b->write_position + POLICY_ENTRY_HEADER_SIZE;
    b->write_position = data + length;
    set_count(b->record, PolicyGetCount(b->record) + 1);
    return data;
}

void write_entry(POLICY_BUILDER* b, DWORD id, const void* data, DWORD length) {
    BYTE* place = place_entry(b, id, length);
    if (length != 0) {
        std::memcpy(place, data, length);
    }
}

// A block of 0 means no known end. The record is not freed when the builder cannot be allocated;
// it stays with the calling function.
POLICY_BUILDER* new_builder(POLICY* record, std::size_t block, int growable, int owned, DWORD type,
                            DWORD param) {
    auto* b = static_cast<POLICY_BUILDER*>(tsl::platform::heap_malloc(sizeof(POLICY_BUILDER)));
    if (b == nullptr) {
        return nullptr;
    }
    b->growable = growable;
    b->record = record;
    b->write_position = bytes(record) + POLICY_HEADER_SIZE;
    b->end = block == 0 ? nullptr : bytes(record) + block;  // none: the caller vouches
    b->failed = 0;
    b->owns_record = owned;
    store_le32(bytes(record), type);
    store_le32(bytes(record) + 4, param);
    // A size of 0 fails the readable check until PolicyClose stores the real total.
    set_size(record, 0);
    set_count(record, 0);
    return b;
}

}  // namespace

DWORD PolicyGetType(const POLICY* record) {
    return load_le32(bytes(record));
}
DWORD PolicyGetParam(const POLICY* record) {
    return load_le32(bytes(record) + 4);
}
DWORD PolicyGetSize(const POLICY* record) {
    return load_le32(bytes(record) + POLICY_SIZE_OFFSET);
}
DWORD PolicyGetCount(const POLICY* record) {
    return load_le32(bytes(record) + 12);
}
DWORD PolicyEntryId(const POLICY_ENTRY* entry) {
    return load_le32(bytes(entry));
}
DWORD PolicyEntryLength(const POLICY_ENTRY* entry) {
    return load_le32(bytes(entry) + 4);
}
BYTE* PolicyEntryData(POLICY_ENTRY* entry) {
    return reinterpret_cast<BYTE*>(entry) + 8;
}
const BYTE* PolicyEntryData(const POLICY_ENTRY* entry) {
    return bytes(entry) + 8;
}

namespace tsl::policy {

// The comparisons subtract from size instead of adding to offset, so a huge length field cannot
// wrap round and pass. In a 40-byte record, an entry at offset 28 may have at most 40 - 28 - 8 = 4
// data bytes.
bool entry_inside(const POLICY* record, const POLICY_ENTRY* entry) {
    if (record == nullptr || entry == nullptr || bytes(entry) < bytes(record)) {
        return false;
    }
    const std::size_t size = PolicyGetSize(record);
    const std::size_t offset = offset_of(record, entry);
    if (offset >= size || size - offset < POLICY_ENTRY_HEADER_SIZE) {
        return false;
    }
    return PolicyEntryLength(entry) <= size - offset - POLICY_ENTRY_HEADER_SIZE;
}

// Checks the size field against the bytes available, then steps from entry to entry. For a 40-byte
// record holding one 4-byte entry the offsets are 16, then 28, where id 0 ends the walk with true.
// The count field is not compared, and bytes after the terminator do not matter.
bool well_formed(const POLICY* record, std::size_t available) {
    if (record == nullptr || available < POLICY_MIN_SIZE) {
        return false;
    }
    const std::size_t size = PolicyGetSize(record);
    if (size < POLICY_MIN_SIZE || size > available) {
        return false;
    }
    std::size_t offset = POLICY_HEADER_SIZE;
    // The length check below keeps offset at or under size, so this subtraction cannot wrap. Each
    // round advances by at least 8, so the loop ends even when lengths are 0.
    while (size - offset >= POLICY_ENTRY_HEADER_SIZE) {
        const BYTE* entry = bytes(record) + offset;
        const std::size_t length = load_le32(entry + 4);
        // Tested before the id, so a terminator whose own length runs past the record is refused
        // as well.
        if (length > size - offset - POLICY_ENTRY_HEADER_SIZE) {
            return false;
        }
        if (load_le32(entry) == 0) {
            return true;
        }
        offset += POLICY_ENTRY_HEADER_SIZE + length;
    }
    return false;
}

// Moves the write position past the data before the caller has filled it in; an entry reserved and
// left unwritten would end up in the record with whatever bytes the block held.
BYTE* reserve_entry(POLICY_BUILDER* builder, DWORD id, DWORD length) {
    if (builder == nullptr ||
        !reserve(builder, static_cast<std::size_t>(length) + POLICY_ENTRY_HEADER_SIZE, id == 0)) {
        return nullptr;
    }
    return place_entry(builder, id, length);
}

// The entry's length serves as the available space, so the nested record may be shorter than the
// entry but not longer. The result points into the outer record and lives only as long as that
// block stays where it is. The entry itself must already be known to lie inside its record.
POLICY* nested_record(POLICY_ENTRY* entry) {
    if (entry == nullptr) {
        return nullptr;
    }
    auto* nested = reinterpret_cast<POLICY*>(PolicyEntryData(entry));
    return well_formed(nested, PolicyEntryLength(entry)) ? nested : nullptr;
}

}  // namespace tsl::policy

POLICY_BUILDER* PolicyCreate(DWORD type, DWORD param, DWORD initial_size) {
    // The added 32 bytes cover the 16-byte header and the 12-byte terminator with 4 to spare: an
    // initial_size of 100 gives a 132-byte block, with 104 bytes for entries, their headers
    // included.
    const std::size_t block = static_cast<std::size_t>(initial_size) + 32;
    auto* record = static_cast<POLICY*>(tsl::platform::heap_malloc(block));
    if (record == nullptr) {
        return nullptr;
    }
    POLICY_BUILDER* b = new_builder(record, block, initial_size == 0 ? 1 : 0, 1, type, param);
    if (b == nullptr) {
        // new_builder does not take the record over when it fails, so it is released here.
        std::free(record);
    }
    return b;
}

POLICY_BUILDER* PolicyWrap(DWORD type, DWORD param, void* buffer, DWORD capacity) {
    if (buffer == nullptr || capacity < POLICY_MIN_SIZE) {
        return nullptr;
    }
    // The default capacity is turned into a block of 0, which new_builder stores as no end and
    // reserve treats as unbounded. The minimum of 28 checked above guarantees that the header and
    // a terminator fit.
    return new_builder(static_cast<POLICY*>(buffer), capacity == 0xFFFFFFFFu ? 0 : capacity, 0, 0,
                       type, param);
}

void PolicyAddEntry(POLICY_BUILDER* builder, DWORD id, const void* data, DWORD length,
                    int release) {
    if (builder == nullptr || data == nullptr) {
        return;
    }
    // An id of 0 is taken as the terminator and may use the 12 bytes that reserve otherwise holds
    // back.
    if (reserve(builder, static_cast<std::size_t>(length) + POLICY_ENTRY_HEADER_SIZE, id == 0)) {
        write_entry(builder, id, data, length);
    }
    if (release != 0) {
        std::free(const_cast<void*>(data));
    }
}

void PolicyAddString(POLICY_BUILDER* builder, DWORD id, const char* text, int release) {
    if (text == nullptr) {
        return;
    }
    // The NUL is counted, so "abc" becomes 4 data bytes and an empty text still makes an entry of
    // length 1.
    const std::size_t length = std::strlen(text) + 1;
    // The length is later narrowed to a DWORD; a text that would not fit with its entry header
    // fails the builder instead of being stored cut short.
    if (length > 0xFFFFFFFFu - POLICY_ENTRY_HEADER_SIZE) {
        if (builder != nullptr) {
            builder->failed = 1;
        }
        if (release != 0) {
            std::free(const_cast<char*>(text));
        }
        return;
    }
    PolicyAddEntry(builder, id, text, static_cast<DWORD>(length), release);
}

void PolicyAddDword(POLICY_BUILDER* builder, DWORD id, DWORD value) {
    BYTE data[4];
    store_le32(data, value);
    PolicyAddEntry(builder, id, data, 4, 0);
}

void PolicyAppendRecord(POLICY_BUILDER* builder, POLICY* record, int release) {
    if (record == nullptr) {
        return;
    }
    if (builder != nullptr && readable(record)) {
        // Header and terminator together are the 28 bytes left out. A 52-byte record with two
        // 4-byte entries gives 24 bytes to copy, and its count of 3 adds 2. This relies on the
        // terminator being the last 12 bytes of the source.
        const DWORD body = PolicyGetSize(record) - POLICY_MIN_SIZE;
        if (reserve(builder, body, false)) {
            std::memcpy(builder->write_position, bytes(record) + POLICY_HEADER_SIZE, body);
            builder->write_position += body;
            const DWORD count = PolicyGetCount(record);
            set_count(builder->record,
                      PolicyGetCount(builder->record) + (count > 0 ? count - 1 : 0));
        }
    }
    if (release != 0) {
        PolicyFree(record);
    }
}

POLICY* PolicyClose(POLICY_BUILDER* builder, DWORD* body_size) {
    if (builder == nullptr) {
        return nullptr;
    }
    // On a builder that has already failed this does nothing. It can also fail the builder itself
    // or move the record, so the fields are read only afterwards, and before the builder is freed.
    PolicyAddDword(builder, 0, 0);
    POLICY* record = builder->record;
    const bool failed = builder->failed != 0;
    const bool owned = builder->owns_record != 0;
    const auto size = static_cast<DWORD>(builder->write_position - bytes(record));
    std::free(builder);
    if (failed) {
        // A wrapped buffer belongs to the caller; only blocks made here are freed.
        if (owned) {
            std::free(record);
        }
        return nullptr;
    }
    // The total becomes known only here. One 4-byte entry gives 16 + 12 + 12 = 40, and body_size
    // receives 12.
    set_size(record, size);
    if (body_size != nullptr) {
        *body_size = size - POLICY_MIN_SIZE;
    }
    return record;
}

// Does not look at the size field; a record without entries gives its terminator.
POLICY_ENTRY* PolicyFirstEntry(POLICY* record) {
    if (record == nullptr) {
        return nullptr;
    }
    return entry_at(bytes(record) + POLICY_HEADER_SIZE);
}

POLICY_ENTRY* PolicyNextEntry(const POLICY* record, POLICY_ENTRY* entry) {
    if (entry == nullptr || !tsl::policy::entry_inside(record, entry) ||
        PolicyEntryId(entry) == 0) {
        return nullptr;
    }
    // The address is only computed here; entry_inside decides whether it may be read. A step that
    // leaves the record ends the walk just as the terminator does.
    POLICY_ENTRY* next = entry_at(PolicyEntryData(entry) + PolicyEntryLength(entry));
    return tsl::policy::entry_inside(record, next) ? next : nullptr;
}

POLICY_ENTRY* PolicyNextEntry(POLICY_ENTRY* entry) {
    if (entry == nullptr || PolicyEntryId(entry) == 0) {
        return nullptr;
    }
    return entry_at(PolicyEntryData(entry) + PolicyEntryLength(entry));
}

POLICY_ENTRY* PolicyFindEntry(POLICY* record, DWORD id) {
    if (!readable(record)) {
        return nullptr;
    }
    POLICY_ENTRY* entry = entry_at(bytes(record) + POLICY_HEADER_SIZE);
    while (entry != nullptr && tsl::policy::entry_inside(record, entry)) {
        // Compared before stepping on, so a search for id 0 finds the terminator, which
        // find_terminator depends on.
        if (PolicyEntryId(entry) == id) {
            return entry;
        }
        entry = PolicyNextEntry(record, entry);
    }
    return nullptr;
}

POLICY_ENTRY* PolicyNextEntryWithId(const POLICY* record, POLICY_ENTRY* entry, DWORD id) {
    for (POLICY_ENTRY* next = PolicyNextEntry(record, entry); next != nullptr;
         next = PolicyNextEntry(record, next)) {
        // Tested before the wanted id, so asking for id 0 gives none here, unlike PolicyFindEntry.
        if (PolicyEntryId(next) == 0) {
            return nullptr;
        }
        if (PolicyEntryId(next) == id) {
            return next;
        }
    }
    return nullptr;
}

POLICY_ENTRY* PolicyNextEntryWithId(POLICY_ENTRY* entry, DWORD id) {
    for (POLICY_ENTRY* next = PolicyNextEntry(entry); next != nullptr;
         next = PolicyNextEntry(next)) {
        if (PolicyEntryId(next) == 0) {
            return nullptr;
        }
        if (PolicyEntryId(next) == id) {
            return next;
        }
    }
    return nullptr;
}

POLICY_ENTRY* PolicyMakeEntry(DWORD id, const void* data, DWORD length, int release) {
    if (data == nullptr) {
        return nullptr;
    }
    auto* entry = static_cast<BYTE*>(
        tsl::platform::heap_malloc(static_cast<std::size_t>(length) + POLICY_ENTRY_HEADER_SIZE));
    if (entry == nullptr) {
        return nullptr;
    }
    store_le32(entry, id);
    store_le32(entry + 4, length);
    if (length != 0) {
        std::memcpy(entry + 8, data, length);
    }
    if (release != 0) {
        std::free(const_cast<void*>(data));
    }
    return entry_at(entry);
}

// The record grows by the entry's header and data, the terminator moves to the end and the entry
// takes its place. Adding a 4-byte entry to an empty 28-byte record moves the terminator from 16
// to 28, writes the entry at 16, and leaves size 40 and count 2.
int PolicyInsertEntry(POLICY** record_ref, POLICY_ENTRY* entry, int release) {
    int result = 0;
    POLICY* record = record_ref == nullptr ? nullptr : *record_ref;
    if (entry != nullptr && readable(record)) {
        const std::size_t size = PolicyGetSize(record);
        const std::size_t extra =
            static_cast<std::size_t>(PolicyEntryLength(entry)) + POLICY_ENTRY_HEADER_SIZE;
        POLICY_ENTRY* terminator = find_terminator(record);
        if (terminator != nullptr && size + extra <= 0xFFFFFFFFu) {
            const std::size_t at = offset_of(record, terminator);
            void* grown = tsl::platform::heap_realloc(record, size + extra);
            // When realloc fails the old block and the caller's pointer are untouched, so the
            // result 0 leaves the record as it was.
            if (grown != nullptr) {
                record = static_cast<POLICY*>(grown);
                *record_ref = record;
                BYTE* place = bytes(record) + at;
                // Must come before the entry is copied over the old terminator. An entry without
                // data shifts it by only 8 of its 12 bytes, so source and target overlap and
                // memmove is needed.
                std::memmove(place + extra, place, POLICY_TERMINATOR_SIZE);
                std::memcpy(place, entry, extra);
                set_count(record, PolicyGetCount(record) + 1);
                set_size(record, static_cast<DWORD>(size + extra));
                result = 1;
            }
        }
    }
    if (release != 0 && entry != nullptr) {
        std::free(entry);
    }
    return result;
}

POLICY* PolicyMerge(POLICY** record_ref, POLICY* other, int release) {
    POLICY* record = record_ref == nullptr ? nullptr : *record_ref;
    if (other == nullptr) {
        return record;
    }
    if (readable(record) && readable(other)) {
        const std::size_t size = PolicyGetSize(record);
        const std::size_t extra = PolicyGetSize(other) - POLICY_MIN_SIZE;
        POLICY_ENTRY* terminator = find_terminator(record);
        if (terminator != nullptr && size + extra <= 0xFFFFFFFFu) {
            const std::size_t at = offset_of(record, terminator);
            void* grown = tsl::platform::heap_realloc(record, size + extra);
            if (grown == nullptr) {
                // Only the returned pointer becomes null. The caller's pointer still holds the
                // original record, which realloc left valid and the caller must still free.
                record = nullptr;
            } else {
                record = static_cast<POLICY*>(grown);
                *record_ref = record;
                // Copies the other record's entries together with its terminator, starting on top
                // of the old one, so the result ends properly without a separate move. Merging a
                // 40-byte record into a 28-byte one copies 12 + 12 bytes to offset 16 and gives
                // size 40.
                std::memcpy(bytes(record) + at, bytes(other) + POLICY_HEADER_SIZE,
                            extra + POLICY_TERMINATOR_SIZE);
                const DWORD count = PolicyGetCount(other);
                set_count(record, PolicyGetCount(record) + (count > 0 ? count - 1 : 0));
                set_size(record, static_cast<DWORD>(size + extra));
            }
        }
    }
    if (release != 0) {
        PolicyFree(other);
    }
    return record;
}

// The result tells whether there were entries to walk, not whether one matched. The loop stops at
// the terminator, so an id of 0 removes nothing.
int PolicyRemoveEntries(POLICY* record, DWORD id, int all) {
    if (!readable(record)) {
        return 0;
    }
    POLICY_ENTRY* entry = PolicyFirstEntry(record);
    if (!tsl::policy::entry_inside(record, entry) || PolicyEntryId(entry) == 0) {
        return 0;
    }
    while (entry != nullptr && tsl::policy::entry_inside(record, entry) &&
           PolicyEntryId(entry) != 0) {
        if (PolicyEntryId(entry) != id) {
            entry = PolicyNextEntry(record, entry);
            continue;
        }
        const std::size_t size = PolicyGetSize(record);
        const std::size_t length =
            static_cast<std::size_t>(PolicyEntryLength(entry)) + POLICY_ENTRY_HEADER_SIZE;
        const std::size_t after = offset_of(record, entry) + length;
        // Closes the gap by moving everything after the entry, terminator included, down over it.
        // In a 40-byte record with one 4-byte entry at 16, the 12 bytes from 28 move to 16, and
        // size and count become 28 and 1. The pointer now stands on the following entry, so it is
        // not advanced and neighbouring entries with the same id are caught.
        std::memmove(entry, bytes(record) + after, size - after);
        set_count(record, PolicyGetCount(record) - 1);
        set_size(record, static_cast<DWORD>(size - length));
        if (all == 0) {
            break;
        }
    }
    // The C heap cannot shrink a block in place on request; the block keeps its length, which
    // is always enough, and the trim is reported as done.
    return 1;
}

int PolicyWriteFile(const char* path, POLICY* record, int release) {
    int result = 0;
    if (path != nullptr && *path != 0 && readable(record)) {
        HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            const DWORD size = PolicyGetSize(record);
            const BOOL wrote = WriteFile(file, record, size, &written, nullptr);
            const BOOL closed = CloseHandle(file);
            // The close counts as well, since an error in writing may show only then; a short
            // write is also a failure.
            result = (wrote != 0 && written == size && closed != 0) ? 1 : 0;
        }
    }
    if (release != 0 && record != nullptr) {
        PolicyFree(record);
    }
    return result;
}

void PolicyFree(POLICY* record) {
    if (record != nullptr) {
        std::free(record);
    }
}
