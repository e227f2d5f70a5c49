/*
 * Implements the Windows registry calls on an SQL store with a table of keys and a table of
 * values. An HKEY is resolved to a hive, a key id and the access granted when it was opened; the
 * work then runs as a body passed to transact for that hive, and its result is returned as a
 * Windows error code. Names are looked up in folded form. String values are stored with the code
 * page they were written in and converted when read, so the narrow and wide calls can read each
 * other's text.
 */
#include "tessaline/platform/registry.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "tessaline/platform/code_page.h"
#include "tessaline/platform/file.h"
#include "tessaline/platform/mbcs.h"
#include "tessaline/platform/posix/handles.h"
#include "tessaline/platform/posix/registry_store.h"

namespace {

using tsl::platform::regstore::Hive;
using tsl::platform::regstore::Session;
using tsl::platform::regstore::Statement;
using tsl::platform::regstore::transact;

// The top of a hive has no row in the keys table. Its children carry 0 as their parent, and
// check_exists accepts it without a query.
constexpr std::int64_t kRootKey = 0;

// What a key handle stands for. The id is that of a row which may be deleted while the handle is
// still open, so the calls that use it check the row again inside their transaction.
struct KeyRef {
    Hive hive = Hive::machine;
    std::int64_t id = kRootKey;
    REGSAM access = KEY_ALL_ACCESS;
};

// The object behind a handle that RegOpenKeyExA or RegCreateKeyExA returned. Its type also tells
// registry handles from other kinds in the shared handle table.
class OpenKey final : public tsl::platform::HandleObject {
public:
    explicit OpenKey(const KeyRef& r) : ref(r) {}
    KeyRef ref;
};

constexpr std::uintptr_t kCurrentUser = 0x80000001u;
constexpr std::uintptr_t kLocalMachine = 0x80000002u;

// The predefined keys are fixed numbers, not entries of the handle table, so they must be
// recognised before a table lookup.
bool is_predefined(HKEY key) {
    const auto value = reinterpret_cast<std::uintptr_t>(key);
    return value == kCurrentUser || value == kLocalMachine;
}

bool resolve(HKEY key, KeyRef& out) {
    if (is_predefined(key)) {
        out = KeyRef{
            reinterpret_cast<std::uintptr_t>(key) == kLocalMachine ? Hive::machine : Hive::user,
            kRootKey, KEY_ALL_ACCESS};
        return true;
    }
    // The shared pointer keeps the object alive while ref is copied, even if another thread closes
    // the handle meanwhile.
    const std::shared_ptr<OpenKey> open =
        tsl::platform::find_handle<OpenKey>(reinterpret_cast<HANDLE>(key));
    if (open == nullptr) {
        return false;
    }
    out = open->ref;
    return true;
}

// Turns the requested access into registry rights. Bits outside KEY_ALL_ACCESS are dropped, and
// generic rights are replaced by what they mean for a key: GENERIC_READ | GENERIC_WRITE gives
// KEY_READ | KEY_WRITE.
REGSAM effective_access(REGSAM access) {
    REGSAM result = access & KEY_ALL_ACCESS;
    if ((access & GENERIC_READ) != 0) {
        result |= KEY_READ;
    }
    if ((access & GENERIC_WRITE) != 0) {
        result |= KEY_WRITE;
    }
    if ((access & (GENERIC_ALL | MAXIMUM_ALLOWED)) != 0) {
        result |= KEY_ALL_ACCESS;
    }
    return result;
}

// The types whose bytes are text. Values of these types are stored with a code page and converted
// for the reader; other types are stored with form 0 and returned byte for byte.
bool is_string_type(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// The levels of a key path, in stored form.
struct Level {
    std::string name;
    std::string fold;
};

// Splits at backslashes and skips empty parts, so "A\\B\" written with doubled or trailing
// separators still gives the levels A and B. A null or empty path gives no levels, which callers
// take as the key itself. Memory failure leaves as an exception that callers must catch.
DWORD split_path(const char* path, std::vector<Level>& levels) {
    levels.clear();
    if (path == nullptr) {
        return ERROR_SUCCESS;
    }
    std::string part;
    // Ends the current level. It returns false when the name cannot be stored, which makes the
    // whole path invalid.
    auto flush = [&]() -> bool {
        if (part.empty()) {
            return true;
        }
        Level level;
        if (!tsl::platform::regstore::stored_name(part.c_str(), level.name, level.fold)) {
            return false;
        }
        levels.push_back(std::move(level));
        part.clear();
        return true;
    };
    for (const char* p = path; *p != 0;) {
        const char* next = tsl::platform::mbs_next(p);
        // A one-byte step is required as well as the backslash, because a double-byte character
        // may contain the same byte value.
        if (next == p + 1 && *p == '\\') {
            if (!flush()) {
                return ERROR_INVALID_PARAMETER;
            }
        } else {
            part.append(p, next);
        }
        p = next;
    }
    return flush() ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

// Tells whether the key behind a handle is still stored. It belongs in the same transaction as the
// work that follows, or the key could vanish between the two.
DWORD check_exists(Session& s, std::int64_t id) {
    if (id == kRootKey) {
        return ERROR_SUCCESS;
    }
    Statement st(s.db(), "SELECT 1 FROM keys WHERE id = ?1");
    st.bind(1, id);
    if (st.next_row()) {
        return ERROR_SUCCESS;
    }
    // No row and no error means that the key was deleted after the handle was opened; otherwise
    // the statement's error is passed on.
    return st.ok() && Session::error_for(st.status()) == ERROR_SUCCESS
               ? ERROR_KEY_DELETED
               : Session::error_for(st.status());
}

// Finds one level below `parent`: ERROR_SUCCESS with its id, or ERROR_FILE_NOT_FOUND.
DWORD find_child(Session& s, std::int64_t parent, const std::string& fold, std::int64_t& id) {
    Statement st(s.db(), "SELECT id FROM keys WHERE parent = ?1 AND fold = ?2");
    st.bind(1, parent).bind_text(2, fold);
    if (st.next_row()) {
        id = st.column_int(0);
        return ERROR_SUCCESS;
    }
    // next_row is also false on failure, so the status decides between a missing key and a store
    // error.
    const DWORD error = Session::error_for(st.status());
    return error == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : error;
}

// Follows the levels down from start. With no levels it only checks that start exists, and id is
// then start itself.
DWORD walk(Session& s, std::int64_t start, const std::vector<Level>& levels, std::int64_t& id) {
    DWORD error = check_exists(s, start);
    id = start;
    for (std::size_t i = 0; error == ERROR_SUCCESS && i < levels.size(); ++i) {
        // Passing id twice works because find_child takes the parent by value and writes the
        // result only when it finds a row. On failure id stays at the last level found.
        error = find_child(s, id, levels[i].fold, id);
    }
    return error;
}

// Makes the handle for an opened key. The result is written only once registration has succeeded,
// so on failure it keeps the null that begin_open stored.
DWORD register_key(const KeyRef& ref, PHKEY result) {
    std::shared_ptr<OpenKey> object;
    try {
        object = std::make_shared<OpenKey>(ref);
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    const HANDLE handle = tsl::platform::register_handle(std::move(object));
    if (handle == nullptr) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    *result = reinterpret_cast<HKEY>(handle);
    return ERROR_SUCCESS;
}

// A stored value, as a reader of the given width receives it.
struct Value {
    DWORD type = REG_NONE;
    std::string data;
};

// Converts text from the code page it was stored in (form) to the one the reader expects, by way
// of UTF-16. Where a conversion fails, the value keeps its stored bytes and the read still
// succeeds.
void convert_for_reader(DWORD form, bool wide_reader, Value& value) {
    using tsl::platform::kCodePageUtf16;
    if (!is_string_type(value.type) || form == 0) {
        return;
    }
    const UINT reader_page = wide_reader ? kCodePageUtf16 : GetACP();
    if (form == reader_page) {
        return;
    }
    std::u16string wide;
    if (form == kCodePageUtf16) {
        // An odd last byte cannot form a UTF-16 unit and is dropped: 7 bytes give 3 units.
        wide.resize(value.data.size() / 2);
        std::memcpy(wide.data(), value.data.data(), wide.size() * 2);
    } else if (!tsl::platform::to_utf16(form, value.data.data(), value.data.size(), false, wide)) {
        return;  // a page this process cannot read: the bytes as they are
    }
    if (wide_reader) {
        value.data.assign(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
        return;
    }
    std::string narrow;
    if (tsl::platform::from_utf16(CP_ACP, wide.data(), wide.size(), '?', narrow, nullptr)) {
        value.data = std::move(narrow);
    }
}

// Fetches a value in one read transaction and converts it afterwards, so the store is not held
// during the conversion. The form is not part of Value because readers have no use for it after
// that.
DWORD read_value(const KeyRef& ref, const std::string& fold, bool wide_reader, Value& value) {
    DWORD form = 0;
    const DWORD error = transact(ref.hive, false, [&](Session& s) -> DWORD {
        const DWORD exists = check_exists(s, ref.id);
        if (exists != ERROR_SUCCESS) {
            return exists;
        }
        Statement st(s.db(), "SELECT type, form, data FROM vals WHERE key = ?1 AND fold = ?2");
        st.bind(1, ref.id).bind_text(2, fold);
        if (!st.next_row()) {
            // No row without an error means that the key has no such value.
            const DWORD e = Session::error_for(st.status());
            return e == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : e;
        }
        value.type = static_cast<DWORD>(st.column_int(0));
        form = static_cast<DWORD>(st.column_int(1));
        value.data = st.column_blob(2);
        return ERROR_SUCCESS;
    });
    if (error == ERROR_SUCCESS) {
        convert_for_reader(form, wide_reader, value);
    }
    return error;
}

// The size rules of RegQueryValueEx and RegEnumValue.
DWORD deliver_value(const Value& value, LPDWORD type, LPBYTE data, LPDWORD size) {
    // Sizes are reported in a DWORD, so a longer value could not be described to the caller.
    if (value.data.size() > 0xFFFFFFFFu) {
        return ERROR_REGISTRY_CORRUPT;
    }
    const DWORD length = static_cast<DWORD>(value.data.size());
    if (type != nullptr) {
        *type = value.type;
    }
    // Without a buffer the call asks for type and size only, and succeeds.
    if (data == nullptr) {
        if (size != nullptr) {
            *size = length;
        }
        return ERROR_SUCCESS;
    }
    // Callers have already refused a buffer without a size. For a 10-byte value and a 4-byte
    // buffer, nothing is copied, the size becomes 10 and the type is already set, so the caller
    // can allocate and ask again.
    if (*size < length) {
        *size = length;
        return ERROR_MORE_DATA;
    }
    std::copy(value.data.begin(), value.data.end(), data);  // registry data need not end in a NUL
    *size = length;
    return ERROR_SUCCESS;
}

// Shared by the narrow and wide queries, which differ in wide_reader. The checks run in a fixed
// order of handle, parameters and access, and that order decides which error a call with several
// mistakes gets.
DWORD query_value(HKEY key, const std::string& fold, bool wide_reader, LPDWORD reserved,
                  LPDWORD type, LPBYTE data, LPDWORD size) {
    KeyRef ref;
    if (!resolve(key, ref)) {
        return ERROR_INVALID_HANDLE;
    }
    if (reserved != nullptr || (data != nullptr && size == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    // Tests the rights recorded when the handle was opened; nothing in the store is consulted for
    // them.
    if ((ref.access & KEY_QUERY_VALUE) == 0) {
        return ERROR_ACCESS_DENIED;
    }
    Value value;
    const DWORD error = read_value(ref, fold, wide_reader, value);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    return deliver_value(value, type, data, size);
}

// Stores the bytes exactly as given, without converting text or adding a NUL. The form travels
// with them so that a later reader knows how to decode them.
DWORD set_value(HKEY key, const std::string& name, const std::string& fold, DWORD reserved,
                DWORD type, DWORD form, const BYTE* data, DWORD size) {
    KeyRef ref;
    if (!resolve(key, ref)) {
        return ERROR_INVALID_HANDLE;
    }
    if (reserved != 0 || (data == nullptr && size != 0)) {
        return ERROR_INVALID_PARAMETER;
    }
    if ((ref.access & KEY_SET_VALUE) == 0) {
        return ERROR_ACCESS_DENIED;
    }
    return transact(ref.hive, true, [&](Session& s) -> DWORD {
        const DWORD exists = check_exists(s, ref.id);
        if (exists != ERROR_SUCCESS) {
            return exists;
        }
        // An existing value keeps its name's case and its place in the enumeration.
        Statement st(s.db(),
                     "INSERT INTO vals(key, name, fold, type, form, data)"
                     " VALUES(?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(key, fold) DO UPDATE SET"
                     " type = excluded.type, form = excluded.form, data = excluded.data");
        // Type, form and data are replaced together on a conflict, so the form keeps describing
        // the bytes beside it. The conflict clause relies on a unique index over key and fold.
        st.bind(1, ref.id).bind_text(2, name).bind_text(3, fold).bind(4, type).bind(5, form);
        st.bind_blob(6, data, size);
        return st.run() ? ERROR_SUCCESS : Session::error_for(st.status());
    });
}

// On entry the length is the room in out including the NUL; on success it is the length without
// it. "Run" needs a length of at least 4 and returns 3. On ERROR_MORE_DATA both the buffer and the
// length are left unchanged.
DWORD copy_name(const std::string& name, LPSTR out, LPDWORD length) {
    if (out == nullptr || length == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    if (name.size() >= *length) {
        return ERROR_MORE_DATA;
    }
    std::copy(name.begin(), name.end(), out);
    out[name.size()] = 0;
    *length = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// The ids of a key and everything below it (UNION stops at a cycle of a damaged store).
constexpr const char* kSubtree =
    "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION SELECT keys.id FROM keys JOIN tree"
    " ON keys.parent = tree.id) ";

// Deletes a key's values and everything below it, and the key itself unless keep_top is set. It
// takes several statements, so it has to run inside a transaction.
DWORD delete_tree(Session& s, std::int64_t id, bool keep_top) {
    // Values go first, because the subtree is found through the rows of keys; with those gone, the
    // values below could no longer be reached. The joined SQL text is a temporary that ends with
    // this declaration.
    Statement values(
        s.db(),
        (std::string(kSubtree) + "DELETE FROM vals WHERE key IN (SELECT id FROM tree)").c_str());
    values.bind(1, id);
    if (!values.run()) {
        return Session::error_for(values.status());
    }
    // The top key is left out here, so that whether it goes too can be decided separately below.
    Statement keys(s.db(), (std::string(kSubtree) +
                            "DELETE FROM keys WHERE id IN (SELECT id FROM tree) AND id != ?1")
                               .c_str());
    keys.bind(1, id);
    if (!keys.run()) {
        return Session::error_for(keys.status());
    }
    // The hive's top has no row to delete.
    if (!keep_top && id != kRootKey) {
        Statement top(s.db(), "DELETE FROM keys WHERE id = ?1");
        top.bind(1, id);
        if (!top.run()) {
            return Session::error_for(top.status());
        }
    }
    return ERROR_SUCCESS;
}

}  // namespace

namespace {

// What opening and creating a key begin with: the result cleared, the base key resolved, the
// options checked and the sub-key split into its levels. ERROR_SUCCESS, or the call's error.
DWORD begin_open(HKEY key, LPCSTR sub_key, bool options_valid, PHKEY result, KeyRef& base,
                 std::vector<Level>& levels) {
    if (result == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *result = nullptr;
    if (!resolve(key, base)) {
        return ERROR_INVALID_HANDLE;
    }
    if (!options_valid) {
        return ERROR_INVALID_PARAMETER;
    }
    // The memory error becomes a code here because the open and create calls have no try block
    // around this step.
    try {
        return split_path(sub_key, levels);
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

}  // namespace

LONG RegOpenKeyExA(HKEY key, LPCSTR sub_key, DWORD options, REGSAM access, PHKEY result) {
    // The lambda lets the steps return DWORD errors early, with one cast to LONG for the whole
    // call.
    return static_cast<LONG>([&]() -> DWORD {
        KeyRef base;
        std::vector<Level> levels;
        if (const DWORD e = begin_open(key, sub_key, options == 0, result, base, levels);
            e != ERROR_SUCCESS) {
            return e;
        }
        // The new handle gets the access asked for here, independent of the base handle's access.
        // Its id starts at the base key and is moved down by walk.
        KeyRef opened{base.hive, base.id, effective_access(access)};
        // A predefined key opened without a sub-key needs no lookup, so this succeeds even for a
        // hive that was never written.
        if (!levels.empty() || base.id != kRootKey) {
            const DWORD error = transact(base.hive, false, [&](Session& s) -> DWORD {
                return walk(s, base.id, levels, opened.id);
            });
            if (error != ERROR_SUCCESS) {
                return error;
            }
        }
        return register_key(opened, result);
    }());
}

// Opens a key and creates the missing levels on the way. With A stored, creating "A\B\C" inserts B
// and C and reports a new key. The class name and security attributes are ignored.
LONG RegCreateKeyExA(HKEY key, LPCSTR sub_key, DWORD reserved, LPSTR /*class_name*/, DWORD options,
                     REGSAM access, const SECURITY_ATTRIBUTES* /*security*/, PHKEY result,
                     LPDWORD disposition) {
    return static_cast<LONG>([&]() -> DWORD {
        KeyRef base;
        std::vector<Level> levels;
        if (const DWORD e =
                begin_open(key, sub_key, reserved == 0 && options == REG_OPTION_NON_VOLATILE,
                           result, base, levels);
            e != ERROR_SUCCESS) {
            return e;
        }
        KeyRef created{base.hive, base.id, effective_access(access)};
        bool made = false;
        const DWORD error = transact(base.hive, true, [&](Session& s) -> DWORD {
            // Reset inside the body, so that the disposition reflects this run of the body alone.
            made = false;
            DWORD e = check_exists(s, base.id);
            std::int64_t id = base.id;
            for (std::size_t i = 0; e == ERROR_SUCCESS && i < levels.size(); ++i) {
                e = find_child(s, id, levels[i].fold, id);
                // After a success the loop goes on to the next level; after another error its
                // condition ends it.
                if (e != ERROR_FILE_NOT_FOUND) {
                    continue;
                }
                // The right to create is needed only when a level is missing, so a handle without
                // it can still open existing keys through this call.
                if (!made && (base.access & KEY_CREATE_SUB_KEY) == 0) {
                    return ERROR_ACCESS_DENIED;
                }
                Statement st(s.db(), "INSERT INTO keys(parent, name, fold) VALUES(?1, ?2, ?3)");
                // find_child left id unchanged when it found nothing, so it is still the parent of
                // the missing level.
                st.bind(1, id).bind_text(2, levels[i].name).bind_text(3, levels[i].fold);
                if (!st.run()) {
                    return Session::error_for(st.status());
                }
                id = s.last_insert_id();
                made = true;
                // The missing level now exists; without this the loop would stop after the first
                // insertion.
                e = ERROR_SUCCESS;
            }
            created.id = id;
            return e;
        });
        if (error != ERROR_SUCCESS) {
            return error;
        }
        if (disposition != nullptr) {
            *disposition = made ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        }
        return register_key(created, result);
    }());
}

LONG RegCloseKey(HKEY key) {
    return static_cast<LONG>([&]() -> DWORD {
        // Predefined keys have nothing to release, so closing them succeeds and they remain
        // usable.
        if (is_predefined(key)) {
            return ERROR_SUCCESS;
        }
        const bool closed = tsl::platform::unregister_handle(
            reinterpret_cast<HANDLE>(key), [](const tsl::platform::HandleObject& object) {
                // Only a registry key may be closed here; a handle of another kind gives
                // ERROR_INVALID_HANDLE and stays open.
                return dynamic_cast<const OpenKey*>(&object) != nullptr;
            });
        return closed ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
    }());
}

namespace {

// Runs `use` with the stored and folded forms of a value name (narrow text of the ANSI code page,
// or wide text): ERROR_INVALID_PARAMETER for a name that cannot be stored, ERROR_NOT_ENOUGH_MEMORY
// when memory runs out.
template <typename Name, typename Use>
LONG with_value_name(Name name, Use use) {
    try {
        std::string stored;
        std::string fold;
        bool ok = false;
        // The type of the name argument picks the conversion at compile time, so the narrow and
        // wide calls share the rest.
        if constexpr (std::is_same_v<Name, LPCWSTR>) {
            ok = tsl::platform::regstore::stored_wide_name(name, stored, fold);
        } else {
            ok = tsl::platform::regstore::stored_name(name, stored, fold);
        }
        if (!ok) {
            return static_cast<LONG>(ERROR_INVALID_PARAMETER);
        }
        // Called inside the try block, so running out of memory during the store work also becomes
        // an error code.
        return static_cast<LONG>(use(stored, fold));
    } catch (const std::bad_alloc&) {
        return static_cast<LONG>(ERROR_NOT_ENOUGH_MEMORY);
    }
}

}  // namespace

LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD size) {
    return with_value_name(name, [&](const std::string& stored, const std::string& fold) {
        // Records the ANSI code page in force at the time of writing. A process with another code
        // page can then still convert the text when it reads the value.
        return set_value(key, stored, fold, reserved, type, is_string_type(type) ? GetACP() : 0,
                         data, size);
    });
}

LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD size) {
    return with_value_name(name, [&](const std::string& stored, const std::string& fold) {
        // The size counts bytes, not UTF-16 units, and is stored unchanged.
        return set_value(key, stored, fold, reserved, type,
                         is_string_type(type) ? tsl::platform::kCodePageUtf16 : 0, data, size);
    });
}

LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD size) {
    // The value is found by its folded name alone; the spelling used by the caller plays no part.
    return with_value_name(name, [&](const std::string& /*stored*/, const std::string& fold) {
        return query_value(key, fold, false, reserved, type, data, size);
    });
}

LONG RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD size) {
    return with_value_name(name, [&](const std::string& /*stored*/, const std::string& fold) {
        return query_value(key, fold, true, reserved, type, data, size);
    });
}

LONG RegDeleteValueA(HKEY key, LPCSTR name) {
    // Handle and access are checked before the name here, while the set and query calls convert
    // the name first. With a bad handle and a bad name this call reports the handle, the others
    // the name.
    KeyRef ref;
    if (!resolve(key, ref)) {
        return static_cast<LONG>(ERROR_INVALID_HANDLE);
    }
    if ((ref.access & KEY_SET_VALUE) == 0) {
        return static_cast<LONG>(ERROR_ACCESS_DENIED);
    }
    return with_value_name(name, [&](const std::string& /*stored*/, const std::string& fold) {
        return transact(ref.hive, true, [&](Session& s) -> DWORD {
            const DWORD exists = check_exists(s, ref.id);
            if (exists != ERROR_SUCCESS) {
                return exists;
            }
            Statement st(s.db(), "DELETE FROM vals WHERE key = ?1 AND fold = ?2");
            st.bind(1, ref.id).bind_text(2, fold);
            if (!st.run()) {
                return Session::error_for(st.status());
            }
            // A DELETE that matches no row still runs successfully, so the count of changed rows
            // tells whether the value existed.
            return s.changes() > 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
        });
    });
}

namespace {

// Serves both delete calls. With whole_tree a key goes together with everything below it, and
// without a sub-key path the key is emptied but kept. Without whole_tree a sub-key must be named
// and must have no children.
DWORD delete_key(HKEY key, LPCSTR sub_key, bool whole_tree) {
    KeyRef base;
    if (!resolve(key, base)) {
        return ERROR_INVALID_HANDLE;
    }
    try {
        std::vector<Level> levels;
        if (const DWORD e = split_path(sub_key, levels); e != ERROR_SUCCESS) {
            return e;
        }
        if (levels.empty() && !whole_tree) {
            return ERROR_INVALID_PARAMETER;
        }
        return transact(base.hive, true, [&](Session& s) -> DWORD {
            std::int64_t id = kRootKey;
            const DWORD found = walk(s, base.id, levels, id);
            if (found != ERROR_SUCCESS) {
                return found;
            }
            if (!whole_tree) {
                Statement children(s.db(), "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
                children.bind(1, id);
                // A key that still has sub-keys is refused, as RegDeleteKey does on Windows.
                if (children.next_row()) {
                    return ERROR_ACCESS_DENIED;
                }
                // The absence of a row proves that there are no children only if the query itself
                // did not fail, so this comes before deleting.
                if (const DWORD e = Session::error_for(children.status()); e != ERROR_SUCCESS) {
                    return e;
                }
            }
            // An empty path means that the caller's own key is the top, and that one is kept.
            return delete_tree(s, id, levels.empty());
        });
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

}  // namespace

LONG RegDeleteKeyA(HKEY key, LPCSTR sub_key) {
    return static_cast<LONG>(delete_key(key, sub_key, false));
}

LONG RegDeleteTreeA(HKEY key, LPCSTR sub_key) {
    return static_cast<LONG>(delete_key(key, sub_key, true));
}

// The index is a position in the order of folded names, looked up afresh on each call. Changes
// between calls shift it: with A, B and C stored, deleting A at index 0 moves B there, so going on
// at index 1 would skip B.
LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD name_length, LPDWORD reserved,
                   LPSTR class_name, LPDWORD class_length, FILETIME* last_write) {
    return static_cast<LONG>([&]() -> DWORD {
        KeyRef ref;
        if (!resolve(key, ref)) {
            return ERROR_INVALID_HANDLE;
        }
        if (reserved != nullptr || name == nullptr || name_length == nullptr) {
            return ERROR_INVALID_PARAMETER;
        }
        if ((ref.access & KEY_ENUMERATE_SUB_KEYS) == 0) {
            return ERROR_ACCESS_DENIED;
        }
        try {
            std::string found;
            const DWORD error = transact(ref.hive, false, [&](Session& s) -> DWORD {
                const DWORD exists = check_exists(s, ref.id);
                if (exists != ERROR_SUCCESS) {
                    return exists;
                }
                Statement st(
                    s.db(),
                    "SELECT name FROM keys WHERE parent = ?1 ORDER BY fold LIMIT 1 OFFSET ?2");
                st.bind(1, ref.id).bind(2, index);
                if (!st.next_row()) {
                    const DWORD e = Session::error_for(st.status());
                    return e == ERROR_SUCCESS ? ERROR_NO_MORE_ITEMS : e;
                }
                found = st.column_text(0);
                return ERROR_SUCCESS;
            });
            // An empty list already gives ERROR_NO_MORE_ITEMS above, so this error at the top of a
            // hive is handled apart.
            if (error == ERROR_FILE_NOT_FOUND && ref.id == kRootKey) {
                return ERROR_NO_MORE_ITEMS;  // a hive never written has no subkeys
            }
            if (error != ERROR_SUCCESS) {
                return error;
            }
            // The length is checked after conversion to the ANSI code page, so it counts bytes of
            // the converted name.
            const DWORD copied =
                copy_name(tsl::platform::regstore::ansi_name(found), name, name_length);
            if (copied != ERROR_SUCCESS) {
                return copied;
            }
            // Class names are not kept when a key is created, so an empty one is reported.
            if (class_length != nullptr) {
                if (class_name != nullptr && *class_length > 0) {
                    class_name[0] = 0;
                }
                *class_length = 0;
            }
            // The store calls here record no write times, so the time is reported as zero.
            if (last_write != nullptr) {
                *last_write = FILETIME{0, 0};
            }
            return ERROR_SUCCESS;
        } catch (const std::bad_alloc&) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
    }());
}

// Lists values by rowid, which an update through set_value leaves unchanged, so rewriting a value
// during an enumeration does not move it. Deleting one shifts the later indexes down.
LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD name_length, LPDWORD reserved,
                   LPDWORD type, LPBYTE data, LPDWORD size) {
    return static_cast<LONG>([&]() -> DWORD {
        KeyRef ref;
        if (!resolve(key, ref)) {
            return ERROR_INVALID_HANDLE;
        }
        if (reserved != nullptr || name == nullptr || name_length == nullptr ||
            (data != nullptr && size == nullptr)) {
            return ERROR_INVALID_PARAMETER;
        }
        if ((ref.access & KEY_QUERY_VALUE) == 0) {
            return ERROR_ACCESS_DENIED;
        }
        try {
            std::string found;
            Value value;
            DWORD form = 0;
            const DWORD error = transact(ref.hive, false, [&](Session& s) -> DWORD {
                const DWORD exists = check_exists(s, ref.id);
                if (exists != ERROR_SUCCESS) {
                    return exists;
                }
                Statement st(s.db(),
                             "SELECT name, type, form, data FROM vals WHERE key = ?1"
                             " ORDER BY rowid LIMIT 1 OFFSET ?2");
                st.bind(1, ref.id).bind(2, index);
                if (!st.next_row()) {
                    const DWORD e = Session::error_for(st.status());
                    return e == ERROR_SUCCESS ? ERROR_NO_MORE_ITEMS : e;
                }
                found = st.column_text(0);
                value.type = static_cast<DWORD>(st.column_int(1));
                form = static_cast<DWORD>(st.column_int(2));
                value.data = st.column_blob(3);
                return ERROR_SUCCESS;
            });
            if (error == ERROR_FILE_NOT_FOUND && ref.id == kRootKey) {
                return ERROR_NO_MORE_ITEMS;
            }
            if (error != ERROR_SUCCESS) {
                return error;
            }
            // Converted before delivery, so the reported size is that of the text the caller
            // receives.
            convert_for_reader(form, false, value);
            // The name goes first, so if it does not fit, type, data and size stay untouched. If
            // only the data does not fit, the name length has already been changed: for "Path"
            // with room for 64 it is now 4, and a retry must set it back to 64 or it fails with
            // ERROR_MORE_DATA.
            const DWORD copied =
                copy_name(tsl::platform::regstore::ansi_name(found), name, name_length);
            if (copied != ERROR_SUCCESS) {
                return copied;
            }
            return deliver_value(value, type, data, size);
        } catch (const std::bad_alloc&) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
    }());
}
