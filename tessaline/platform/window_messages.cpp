// Registered window messages over the machine's store (window_messages.h).
#include "tessaline/platform/window_messages.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "tessaline/platform/last_error.h"
#include "tessaline/platform/registry_store.h"

namespace {

namespace store = tsl::platform::regstore;

// A number of 0 means not yet numbered, which no registered number can be, since they start at
// 0xC000. The fold is the key names are matched by; stored is the spelling that is inserted.
struct Wanted {
    std::string stored;
    std::string fold;
    UINT number = 0;
};

// Looks up every wanted name not yet numbered; with `add`, numbers the ones missing, in order.
DWORD look_up(store::Session& s, std::vector<Wanted>& wanted, bool add) {
    store::Statement find(s.db(), "SELECT number FROM window_messages WHERE fold = ?1");
    for (Wanted& w : wanted) {
        if (w.number != 0) {
            continue;
        }
        // One prepared statement serves every name; SQLite takes new bindings only once the
        // statement has been reset.
        find.reset();
        find.bind_text(1, w.fold);
        if (find.next_row()) {
            const std::int64_t found = find.column_int(0);
            // Checked while still 64 bits wide, so that a damaged value is not cut down to a
            // plausible UINT.
            if (found < kFirstRegisteredMessage || found > kLastRegisteredMessage) {
                return ERROR_REGISTRY_CORRUPT;
            }
            w.number = static_cast<UINT>(found);
            continue;
        }
        // No row can mean an absent name or a failed step; only the status tells them apart.
        if (const DWORD e = store::Session::error_for(find.status()); e != ERROR_SUCCESS) {
            return e;
        }
        if (!add) {
            continue;
        }
        // Asked again for each new name, so it counts the rows inserted earlier in this loop: with
        // a maximum of 0xC004, two new names get 0xC005 and 0xC006. An empty table has no maximum
        // and yields 0xC000. A name repeated in the list is found by the lookup above the second
        // time.
        store::Statement next(s.db(), "SELECT coalesce(max(number) + 1, ?1) FROM window_messages");
        next.bind(1, kFirstRegisteredMessage);
        if (!next.next_row()) {
            return store::Session::error_for(next.status());
        }
        const std::int64_t candidate = next.column_int(0);
        // After 0xFFFF the candidate is 0x10000 and is refused; unused numbers below the maximum
        // are not searched for.
        if (candidate < kFirstRegisteredMessage || candidate > kLastRegisteredMessage) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        store::Statement insert(
            s.db(), "INSERT INTO window_messages(fold, name, number) VALUES(?1, ?2, ?3)");
        insert.bind_text(1, w.fold).bind_text(2, w.stored).bind(3, candidate);
        if (!insert.run()) {
            return store::Session::error_for(insert.status());
        }
        w.number = static_cast<UINT>(candidate);
    }
    return ERROR_SUCCESS;
}

DWORD register_all(const LPCSTR* names, UINT* numbers, std::size_t count) {
    std::vector<Wanted> wanted(count);
    for (std::size_t k = 0; k < count; ++k) {
        const LPCSTR name = names[k];
        // The whole list is checked before the store is touched, so one bad name registers
        // nothing.
        if (name == nullptr || *name == 0 || std::strlen(name) > 255 ||
            !store::stored_name(name, wanted[k].stored, wanted[k].fold)) {
            return ERROR_INVALID_PARAMETER;
        }
    }
    // Names registered before (every start of a process but a machine's first) are read without
    // the write lock; only what is missing takes a write transaction. A read that fails (no
    // store yet, or one without the table) leaves the whole work to the write.
    const auto all_numbered = [&] {
        for (const Wanted& w : wanted) {
            if (w.number == 0) {
                return false;
            }
        }
        return true;
    };
    const DWORD read = store::transact(
        store::Hive::machine, false, [&](store::Session& s) { return look_up(s, wanted, false); });
    // A read that failed midway may have numbered some names; clearing them makes the write look
    // up every one.
    if (read != ERROR_SUCCESS) {
        for (Wanted& w : wanted) {
            w.number = 0;
        }
    }
    if (!all_numbered()) {
        // Numbers given in an abandoned attempt would make look_up skip those names, leaving them
        // without rows.
        std::vector<Wanted> before = wanted;
        const DWORD error = store::transact(store::Hive::machine, true, [&](store::Session& s) {
            wanted = before;  // a retried transaction starts over
            return look_up(s, wanted, true);
        });
        if (error != ERROR_SUCCESS) {
            return error;
        }
    }
    for (std::size_t k = 0; k < count; ++k) {
        numbers[k] = wanted[k].number;
    }
    return ERROR_SUCCESS;
}

}  // namespace

bool RegisterWindowMessagesA(const LPCSTR* names, UINT* numbers, std::size_t count) {
    DWORD error = ERROR_INVALID_PARAMETER;
    if (names != nullptr && numbers != nullptr) {
        try {
            error = register_all(names, numbers, count);
        } catch (const std::bad_alloc&) {
            error = ERROR_NOT_ENOUGH_MEMORY;
        }
    }
    if (error != ERROR_SUCCESS) {
        // A null names array still gets its numbers zeroed.
        for (std::size_t k = 0; numbers != nullptr && k < count; ++k) {
            numbers[k] = 0;
        }
        tsl::platform::fail(error);
        return false;
    }
    return true;
}

UINT RegisterWindowMessageA(LPCSTR name) {
    UINT number = 0;
    return RegisterWindowMessagesA(&name, &number, 1) ? number : 0;
}
