// SQLite as the registry store reaches it: loaded when the store first opens a database, not
// when the client library is loaded. Most processes that load the library never open a registry
// database (the message numbers come from the store's header, window_messages.cpp), and loading
// SQLite with its relocations would cost every one of them about 0.3 ms, half of what the
// library costs a process to start. The library is found by its soname, libsqlite3.so.0, as the
// loader would find a linked one; the packages depend on it by name, since no ELF dependency
// records it.
#pragma once

#include <sqlite3.h>

#include <string>

namespace tsl::platform {

// The name SQLite is loaded by.
constexpr const char kSqliteSoname[] = "libsqlite3.so.0";

// The SQLite functions the registry store calls, each X(name) standing for sqlite3_<name>.
#define TSL_SQLITE_FUNCTIONS(X) \
    X(bind_blob64)              \
    X(bind_int64)               \
    X(bind_text64)              \
    X(bind_zeroblob)            \
    X(busy_timeout)             \
    X(changes)                  \
    X(clear_bindings)           \
    X(close_v2)                 \
    X(column_blob)              \
    X(column_bytes)             \
    X(column_int)               \
    X(column_int64)             \
    X(column_text)              \
    X(config)                   \
    X(exec)                     \
    X(finalize)                 \
    X(get_autocommit)           \
    X(last_insert_rowid)        \
    X(open_v2)                  \
    X(prepare_v2)               \
    X(reset)                    \
    X(step)                     \
    X(vfs_find)                 \
    X(vfs_register)             \
    X(wal_checkpoint_v2)

// The functions, with SQLite's own types, as members named as above.
struct SqliteLibrary {
// NOLINTNEXTLINE(bugprone-macro-parentheses): the argument is the member's name
#define TSL_SQLITE_MEMBER(name) decltype(&::sqlite3_##name) name;
    TSL_SQLITE_FUNCTIONS(TSL_SQLITE_MEMBER)
#undef TSL_SQLITE_MEMBER
};

// SQLite's functions, loaded and bound on the first call, which any thread may make; SQLite then
// stays loaded. Null when the library or one of the functions could not be found: no registry
// database opens then (ERROR_MOD_NOT_FOUND).
const SqliteLibrary* sqlite_library();

// The bound functions, for code that holds a database or statement, which it could only have
// obtained through them.
const SqliteLibrary& sqlite();

// Why SQLite could not be had, for a message that names the cause of ERROR_MOD_NOT_FOUND: the
// loader's own text (which names the file), or the function the library lacks. Empty when it was
// loaded. Makes the first attempt when none was made.
std::string sqlite_load_failure();

// For tests: the name the first load is to use instead of kSqliteSoname, so that a missing
// library can be seen without removing the real one. Call before anything opens a registry.
void load_sqlite_as(const char* soname);

}  // namespace tsl::platform
