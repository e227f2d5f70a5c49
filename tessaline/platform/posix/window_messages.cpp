// Registered window messages over the machine's store (window_messages.h).
#include "tessaline/platform/window_messages.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "tessaline/platform/last_error.h"
#include "tessaline/platform/posix/registry_store.h"

namespace {

namespace store = tsl::platform::regstore;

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
        find.reset();
        find.bind_text(1, w.fold);
        if (find.next_row()) {
            const std::int64_t found = find.column_int(0);
            if (found < kFirstRegisteredMessage || found > kLastRegisteredMessage) {
                return ERROR_REGISTRY_CORRUPT;
            }
            w.number = static_cast<UINT>(found);
            continue;
        }
        if (const DWORD e = store::Session::error_for(find.status()); e != ERROR_SUCCESS) {
            return e;
        }
        if (!add) {
            continue;
        }
        store::Statement next(s.db(), "SELECT coalesce(max(number) + 1, ?1) FROM window_messages");
        next.bind(1, kFirstRegisteredMessage);
        if (!next.next_row()) {
            return store::Session::error_for(next.status());
        }
        const std::int64_t candidate = next.column_int(0);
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

// The header mark (registry_store.h) of a list registered with consecutive numbers: the first
// number's offset in the top 14 bits, and 18 bits of a hash of the list's folded names under
// it, never all zero. A mark is only ever set once and the numbers it names never change, so a
// mark read from the file, old or new, is right for the store that file holds.
constexpr unsigned kPrintBits = 18;
constexpr std::uint32_t kPrintMask = (1u << kPrintBits) - 1;

std::uint32_t list_print(const std::vector<Wanted>& wanted) {
    std::uint32_t hash = 2166136261u;  // FNV-1a over the count and each folded name with its end
    const auto mix = [&hash](unsigned char byte) {
        hash ^= byte;
        hash *= 16777619u;
    };
    for (std::size_t n = wanted.size(), k = 0; k < sizeof(std::uint32_t); ++k, n >>= 8) {
        mix(static_cast<unsigned char>(n & 0xFF));
    }
    for (const Wanted& w : wanted) {
        for (const char c : w.fold) {
            mix(static_cast<unsigned char>(c));
        }
        mix(0);
    }
    const std::uint32_t print = (hash ^ (hash >> kPrintBits)) & kPrintMask;
    return print != 0 ? print : 1;
}

// The mark for the numbers of `wanted`, or 0 when they are not consecutive in the list's order.
std::uint32_t list_mark(const std::vector<Wanted>& wanted) {
    if (wanted.empty()) {
        return 0;
    }
    for (std::size_t k = 0; k < wanted.size(); ++k) {
        if (wanted[k].number == 0 || wanted[k].number != wanted[0].number + k) {
            return 0;
        }
    }
    return (wanted[0].number - kFirstRegisteredMessage) << kPrintBits | list_print(wanted);
}

// The numbers the file's header mark gives the list, when it is the list's mark.
bool numbers_from_header(std::vector<Wanted>& wanted) {
    std::uint32_t mark = 0;
    if (wanted.empty() || !store::read_header_mark(store::Hive::machine, mark) || mark == 0 ||
        (mark & kPrintMask) != list_print(wanted)) {
        return false;
    }
    const UINT first = kFirstRegisteredMessage + (mark >> kPrintBits);
    if (first + (wanted.size() - 1) > kLastRegisteredMessage) {
        return false;
    }
    for (std::size_t k = 0; k < wanted.size(); ++k) {
        wanted[k].number = first + static_cast<UINT>(k);
    }
    return true;
}

DWORD read_mark(store::Session& s, std::uint32_t& mark) {
    store::Statement get(s.db(), "PRAGMA user_version");
    if (!get.next_row()) {
        return store::Session::error_for(get.status());
    }
    mark = static_cast<std::uint32_t>(static_cast<std::int32_t>(get.column_int(0)));
    return ERROR_SUCCESS;
}

// Sets the store's mark for `wanted` inside the write transaction of `s`, when the store has
// none yet; `set` tells whether it did. A pragma takes no parameters: the text carries the
// number, which this code computed.
DWORD mark_store(store::Session& s, const std::vector<Wanted>& wanted, bool& set) {
    set = false;
    const std::uint32_t mark = list_mark(wanted);
    std::uint32_t current = 0;
    if (mark == 0) {
        return ERROR_SUCCESS;
    }
    if (const DWORD e = read_mark(s, current); e != ERROR_SUCCESS || current != 0) {
        return e;
    }
    const std::string sql =
        "PRAGMA user_version = " + std::to_string(static_cast<std::int32_t>(mark));
    store::Statement put(s.db(), sql.c_str());
    if (!put.run()) {
        return store::Session::error_for(put.status());
    }
    set = true;
    return ERROR_SUCCESS;
}

DWORD register_all(const LPCSTR* names, UINT* numbers, std::size_t count, bool remember) {
    std::vector<Wanted> wanted(count);
    for (std::size_t k = 0; k < count; ++k) {
        const LPCSTR name = names[k];
        if (name == nullptr || *name == 0 || std::strlen(name) > 255 ||
            !store::stored_name(name, wanted[k].stored, wanted[k].fold)) {
            return ERROR_INVALID_PARAMETER;
        }
    }
    const auto done = [&] {
        for (std::size_t k = 0; k < count; ++k) {
            numbers[k] = wanted[k].number;
        }
        return ERROR_SUCCESS;
    };
    // A remembered list is read from the first bytes of the database file: no SQLite at all.
    if (remember && numbers_from_header(wanted)) {
        return done();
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
    std::uint32_t stored_mark = 0;
    const DWORD read =
        store::transact(store::Hive::machine, false, [&](store::Session& s) -> DWORD {
            if (const DWORD e = look_up(s, wanted, false); e != ERROR_SUCCESS || !remember) {
                return e;
            }
            return read_mark(s, stored_mark);
        });
    if (read != ERROR_SUCCESS) {
        for (Wanted& w : wanted) {
            w.number = 0;
        }
    }
    if (all_numbered()) {
        if (remember && list_mark(wanted) != 0) {
            // The file's header lacks the mark: either a checkpoint has not carried it there yet,
            // or the store predates marks and gets one now. Either way the numbers stand.
            bool set = stored_mark == list_mark(wanted);
            if (stored_mark == 0) {
                store::transact(store::Hive::machine, true,
                                [&](store::Session& s) { return mark_store(s, wanted, set); });
            }
            if (set) {
                store::checkpoint(store::Hive::machine);
            }
        }
        return done();
    }
    std::vector<Wanted> before = wanted;
    bool marked = false;
    const DWORD error = store::transact(store::Hive::machine, true, [&](store::Session& s) {
        wanted = before;  // a retried transaction starts over
        const DWORD e = look_up(s, wanted, true);
        return e != ERROR_SUCCESS || !remember ? e : mark_store(s, wanted, marked);
    });
    if (error != ERROR_SUCCESS) {
        return error;
    }
    if (marked) {
        store::checkpoint(store::Hive::machine);
    }
    return done();
}

}  // namespace

namespace {

bool register_messages(const LPCSTR* names, UINT* numbers, std::size_t count, bool remember) {
    DWORD error = ERROR_INVALID_PARAMETER;
    if (names != nullptr && numbers != nullptr) {
        try {
            error = register_all(names, numbers, count, remember);
        } catch (const std::bad_alloc&) {
            error = ERROR_NOT_ENOUGH_MEMORY;
        }
    }
    if (error != ERROR_SUCCESS) {
        for (std::size_t k = 0; numbers != nullptr && k < count; ++k) {
            numbers[k] = 0;
        }
        tsl::platform::fail(error);
        return false;
    }
    return true;
}

}  // namespace

bool RegisterWindowMessagesA(const LPCSTR* names, UINT* numbers, std::size_t count) {
    return register_messages(names, numbers, count, false);
}

bool RegisterRememberedWindowMessagesA(const LPCSTR* names, UINT* numbers, std::size_t count) {
    return register_messages(names, numbers, count, true);
}

UINT RegisterWindowMessageA(LPCSTR name) {
    UINT number = 0;
    return RegisterWindowMessagesA(&name, &number, 1) ? number : 0;
}
