// SQLite as the registry store reaches it: loaded when the store first opens a database, not
// when the client library is loaded. Most processes that load the library never open a registry
// database (the message numbers come from the store's header, window_messages.cpp), and loading
// SQLite with its relocations would cost every one of them about 0.3 ms, half of what the
// library costs a process to start. The library is found by its soname, libsqlite3.so.0, as the
// loader would find a linked one; the packages depend on it by name, since no ELF dependency
// records it.
#pragma once

#include <sqlite3.h>

namespace tsl::platform {

// The SQLite functions the registry store calls, with SQLite's own types.
struct SqliteLibrary {
    decltype(&::sqlite3_bind_blob64) bind_blob64;
    decltype(&::sqlite3_bind_int64) bind_int64;
    decltype(&::sqlite3_bind_text64) bind_text64;
    decltype(&::sqlite3_bind_zeroblob) bind_zeroblob;
    decltype(&::sqlite3_busy_timeout) busy_timeout;
    decltype(&::sqlite3_changes) changes;
    decltype(&::sqlite3_clear_bindings) clear_bindings;
    decltype(&::sqlite3_close_v2) close_v2;
    decltype(&::sqlite3_column_blob) column_blob;
    decltype(&::sqlite3_column_bytes) column_bytes;
    decltype(&::sqlite3_column_int) column_int;
    decltype(&::sqlite3_column_int64) column_int64;
    decltype(&::sqlite3_column_text) column_text;
    decltype(&::sqlite3_config) config;
    decltype(&::sqlite3_exec) exec;
    decltype(&::sqlite3_finalize) finalize;
    decltype(&::sqlite3_get_autocommit) get_autocommit;
    decltype(&::sqlite3_last_insert_rowid) last_insert_rowid;
    decltype(&::sqlite3_open_v2) open_v2;
    decltype(&::sqlite3_prepare_v2) prepare_v2;
    decltype(&::sqlite3_reset) reset;
    decltype(&::sqlite3_step) step;
    decltype(&::sqlite3_vfs_find) vfs_find;
    decltype(&::sqlite3_vfs_register) vfs_register;
    decltype(&::sqlite3_wal_checkpoint_v2) wal_checkpoint_v2;
};

// SQLite's functions, loaded and bound on the first call, which any thread may make; SQLite then
// stays loaded. Null when the library or one of the functions could not be found: no registry
// database opens then (ERROR_MOD_NOT_FOUND).
const SqliteLibrary* sqlite_library();

// The bound functions, for code that holds a database or statement, which it could only have
// obtained through them.
const SqliteLibrary& sqlite();

}  // namespace tsl::platform
