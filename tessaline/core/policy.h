// POLICY: the library's one record format, a contiguous block of tagged entries in one heap
// block. Every persistent object stores itself into one, and every request to the service and
// every reply is one. All integers are 32-bit unsigned little-endian; entries are packed with no
// alignment, so an entry (and a record nested in an entry) may start at any byte offset.
//
// Record:   offset 0 type | 4 param | 8 size (total bytes, header and terminator included)
//           | 12 count (entries, the terminator included) | 16 the entries, packed
// Entry:    offset 0 id | 4 length | 8 the length data bytes
// The terminator {id 0, length 4, a 32-bit 0} is the last entry of a closed record. The smallest
// record is 28 bytes (header and terminator, count 1); readers refuse a size field below 28.
// Ids may repeat: entries with one id form an ordered list, in the order they were added.
//
// Ownership: a record is one malloc block; whoever holds a closed record releases it with
// PolicyFree. The builder is its own block; PolicyClose frees it and hands out the record.
// Operations with a release flag take the buffer they are given and free it when the flag is
// nonzero. Nothing is locked: a builder or record belongs to one thread at a time.
//
// Which records may be walked entry by entry: the readers and editors that take the record never
// look outside its size field (an entry whose header or data would run past it counts as the end
// of the record, as the terminator does). PolicyNextEntry and PolicyNextEntryWithId take only an
// entry and step by its length (next = entry + 8 + length) until the terminator; they keep no
// state, so they are safe exactly on well-formed records: ones whose entries chain to a terminator
// within the size field. Every record the library hands out or accepts is one: records built
// here, records loaded from object files and images, replies received from the service, and the
// records nested in entries that nested_record gives (each is checked where it enters the
// library). A record from elsewhere is walked with the bounded forms, or checked first with
// tsl::policy::well_formed.
#pragma once

#include <cstddef>
#include <memory>

#include "tessaline/export.h"
#include "tessaline/platform/heap_block.h"
#include "tessaline/platform/windows_types.h"

// Both headers are packed (alignment 1), since both may start at any byte offset. The fields hold
// the stored little-endian words, which a little-endian host (every host this library is built
// for) reads as they are; the accessors below read them on any host and are what the library
// itself uses. Read a field by value: a pointer or reference to one may be misaligned.
#pragma pack(push, 1)
// The 16-byte record header, followed by the entries.
struct POLICY {
    DWORD type;   // the record type id of the object that stored itself, or a command code
    DWORD param;  // 0 in every record this library builds; no reader looks at it
    DWORD size;   // total bytes, header and terminator included
    DWORD count;  // entries, the terminator included
};
// The 8-byte entry header, followed by its data. POLICY_ENTRY_HEADER_SIZE, not sizeof, is the
// size of the header.
struct POLICY_ENTRY {
    DWORD id;      // the entry's tag; 0 is the terminator
    DWORD length;  // data bytes that follow
    BYTE data[1];  // the first of the `length` data bytes
};
#pragma pack(pop)
static_assert(sizeof(POLICY) == 16 && alignof(POLICY) == 1 && alignof(POLICY_ENTRY) == 1);

// The builder: growable (the record is reallocated, exact fit, at every add) or fixed (the block
// never moves, and an add past its end is refused). A builder that could not grow, or was asked to
// add past its capacity, is failed: later adds do nothing and PolicyClose frees the record and
// returns none.
struct POLICY_BUILDER {
    int growable;          // nonzero for a growable builder
    POLICY* record;        // the record being built
    BYTE* write_position;  // where the next entry goes
    BYTE* end;             // one past the last byte of the block; none when unbounded
    int failed;            // nonzero once an add could not be stored
    int owns_record;       // zero for a builder over a caller's buffer
};

constexpr DWORD POLICY_SIZE_OFFSET = 8;        // where the size field sits in the header
constexpr DWORD POLICY_HEADER_SIZE = 16;       // bytes of the record header
constexpr DWORD POLICY_ENTRY_HEADER_SIZE = 8;  // bytes of an entry header
constexpr DWORD POLICY_TERMINATOR_SIZE = 12;   // bytes of the terminator
constexpr DWORD POLICY_MIN_SIZE = 28;          // the smallest record: header and terminator

// Header and entry fields, read from their little-endian bytes.
TSL_EXPORT DWORD PolicyGetType(const POLICY* record);
TSL_EXPORT DWORD PolicyGetParam(const POLICY* record);
TSL_EXPORT DWORD PolicyGetSize(const POLICY* record);
TSL_EXPORT DWORD PolicyGetCount(const POLICY* record);
TSL_EXPORT DWORD PolicyEntryId(const POLICY_ENTRY* entry);
TSL_EXPORT DWORD PolicyEntryLength(const POLICY_ENTRY* entry);
TSL_EXPORT BYTE* PolicyEntryData(POLICY_ENTRY* entry);
TSL_EXPORT const BYTE* PolicyEntryData(const POLICY_ENTRY* entry);

// Building.
// A growable builder when initial_size is 0 (a 32-byte block to start with); otherwise a fixed one
// over a block of initial_size + 32 bytes. None when memory is short.
TSL_EXPORT POLICY_BUILDER* PolicyCreate(DWORD type, DWORD param, DWORD initial_size);
// A fixed builder over the caller's buffer, which must hold the header, every entry and the
// terminator. When capacity (the buffer's size in bytes) is given, adds past it are refused;
// without it the caller vouches for the buffer's size.
TSL_EXPORT POLICY_BUILDER* PolicyWrap(DWORD type, DWORD param, void* buffer,
                                      DWORD capacity = 0xFFFFFFFFu);
// Adds an entry of `length` bytes copied from `data`; with `release` nonzero `data` (a malloc
// block) is freed, whether or not the entry could be added. Nothing for a null builder or data.
TSL_EXPORT void PolicyAddEntry(POLICY_BUILDER* builder, DWORD id, const void* data, DWORD length,
                               int release);
// Adds the text and its NUL as an entry; `release` as for PolicyAddEntry.
TSL_EXPORT void PolicyAddString(POLICY_BUILDER* builder, DWORD id, const char* text, int release);
// Adds the value's four bytes as an entry.
TSL_EXPORT void PolicyAddDword(POLICY_BUILDER* builder, DWORD id, DWORD value);
// Adds every entry of a closed record (not its header or terminator); `release` frees the record.
TSL_EXPORT void PolicyAppendRecord(POLICY_BUILDER* builder, POLICY* record, int release);
// Adds the terminator, sets the size field, frees the builder and hands out the record (the
// caller releases it with PolicyFree), with its size less 28 through body_size when given. None
// when the builder failed (its record is freed, unless it was the caller's buffer).
TSL_EXPORT POLICY* PolicyClose(POLICY_BUILDER* builder, DWORD* body_size = nullptr);

// Reading in place; results point into the record. PolicyFirstEntry gives the first entry,
// PolicyFindEntry the first entry with that id, and the Next calls the entry after the given one
// (with that id); none past the end or for a null argument. The walk ends with the terminator
// (id 0), which PolicyNextEntry does give.
TSL_EXPORT POLICY_ENTRY* PolicyFirstEntry(POLICY* record);
TSL_EXPORT POLICY_ENTRY* PolicyNextEntry(POLICY_ENTRY* entry);
TSL_EXPORT POLICY_ENTRY* PolicyFindEntry(POLICY* record, DWORD id);
TSL_EXPORT POLICY_ENTRY* PolicyNextEntryWithId(POLICY_ENTRY* entry, DWORD id);
// Without the record, the walks step by the entry's length and stop at the terminator: for
// well-formed records only (see the top of this file).
// The same walks, bounded by the given record: safe on any bytes up to its size field.
TSL_EXPORT POLICY_ENTRY* PolicyNextEntry(const POLICY* record, POLICY_ENTRY* entry);
TSL_EXPORT POLICY_ENTRY* PolicyNextEntryWithId(const POLICY* record, POLICY_ENTRY* entry, DWORD id);

// Editing closed records. Insertion and merging may move the record and store it back through the
// caller's pointer; removal trims it in place.
//
// PolicyMakeEntry: a free-standing entry (a malloc block the caller frees with free) holding a
// copy of the data; none for null data or when memory ran out.
TSL_EXPORT POLICY_ENTRY* PolicyMakeEntry(DWORD id, const void* data, DWORD length, int release);
// Inserts a copy of the entry before the record's terminator: 1, or 0 (the record unchanged).
// `release` frees the entry.
TSL_EXPORT int PolicyInsertEntry(POLICY** record, POLICY_ENTRY* entry, int release);
// Appends the entries of `other` before the record's terminator and returns the record (also
// stored through the pointer); none when memory ran out. `release` frees `other`.
TSL_EXPORT POLICY* PolicyMerge(POLICY** record, POLICY* other, int release);
// Removes the first entry with the id, or every one when `all` is nonzero: 1 when the record was
// walked, 0 for a record that fails the bounds or has no entries.
TSL_EXPORT int PolicyRemoveEntries(POLICY* record, DWORD id, int all);

// Storage and release.
// Writes the record as it is (uncompressed) to the file, replacing it: 1, or 0. `release` frees
// the record.
TSL_EXPORT int PolicyWriteFile(const char* path, POLICY* record, int release);
// Releases a record; null is ignored.
TSL_EXPORT void PolicyFree(POLICY* record);

namespace tsl {

// Ownership of a record the record functions hand out, released with PolicyFree. (A free-standing
// entry of PolicyMakeEntry is a heap block: tsl::FreeDeleter, heap_block.h.)
struct PolicyDeleter {
    void operator()(POLICY* record) const { PolicyFree(record); }
};
using PolicyPtr = std::unique_ptr<POLICY, PolicyDeleter>;

}  // namespace tsl

namespace tsl::policy {

// True when the bytes make a record that the one-argument walks may walk: at least 28 of the
// `available` bytes are readable, the size field is at least 28 and no more than `available`,
// and the entries chain to a terminator inside the size field.
TSL_EXPORT bool well_formed(const POLICY* record, std::size_t available);

// Adds an entry of `length` bytes whose data the caller writes in place afterwards, before the
// next add or PolicyClose: where those bytes go, or none (the builder is then failed) when the
// entry cannot be added. The data bytes are not initialised.
BYTE* reserve_entry(POLICY_BUILDER* builder, DWORD id, DWORD length);

// True when the entry's header and data lie wholly inside [record, record + size).
bool entry_inside(const POLICY* record, const POLICY_ENTRY* entry);

// The nested record carried as the data of an entry, when it is a well-formed one that lies wholly
// inside the entry (its size field no larger than the entry's length). Otherwise none.
POLICY* nested_record(POLICY_ENTRY* entry);

}  // namespace tsl::policy
