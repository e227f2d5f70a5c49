#include "tessaline/platform/sqlite_library.h"

#include <dlfcn.h>

#include <cstring>
#include <mutex>

namespace tsl::platform {
namespace {

SqliteLibrary g_library{};

template <typename Function>
bool bind(void* module, const char* name, Function& out) {
    void* address = ::dlsym(module, name);
    // A data pointer to a function pointer, as POSIX defines dlsym's result to convert.
    std::memcpy(&out, &address, sizeof out);
    return address != nullptr;
}

bool bind_all(void* module) {
    SqliteLibrary& l = g_library;
    return bind(module, "sqlite3_bind_blob64", l.bind_blob64) &&
           bind(module, "sqlite3_bind_int64", l.bind_int64) &&
           bind(module, "sqlite3_bind_text64", l.bind_text64) &&
           bind(module, "sqlite3_bind_zeroblob", l.bind_zeroblob) &&
           bind(module, "sqlite3_busy_timeout", l.busy_timeout) &&
           bind(module, "sqlite3_changes", l.changes) &&
           bind(module, "sqlite3_clear_bindings", l.clear_bindings) &&
           bind(module, "sqlite3_close_v2", l.close_v2) &&
           bind(module, "sqlite3_column_blob", l.column_blob) &&
           bind(module, "sqlite3_column_bytes", l.column_bytes) &&
           bind(module, "sqlite3_column_int", l.column_int) &&
           bind(module, "sqlite3_column_int64", l.column_int64) &&
           bind(module, "sqlite3_column_text", l.column_text) &&
           bind(module, "sqlite3_config", l.config) && bind(module, "sqlite3_exec", l.exec) &&
           bind(module, "sqlite3_finalize", l.finalize) &&
           bind(module, "sqlite3_get_autocommit", l.get_autocommit) &&
           bind(module, "sqlite3_last_insert_rowid", l.last_insert_rowid) &&
           bind(module, "sqlite3_open_v2", l.open_v2) &&
           bind(module, "sqlite3_prepare_v2", l.prepare_v2) &&
           bind(module, "sqlite3_reset", l.reset) && bind(module, "sqlite3_step", l.step) &&
           bind(module, "sqlite3_vfs_find", l.vfs_find) &&
           bind(module, "sqlite3_vfs_register", l.vfs_register) &&
           bind(module, "sqlite3_wal_checkpoint_v2", l.wal_checkpoint_v2);
}

}  // namespace

const SqliteLibrary* sqlite_library() {
    static std::once_flag once;
    static bool bound = false;
    std::call_once(once, [] {
        // Local binding: SQLite's symbols do not join the process's global scope on our account
        // (a program linked with SQLite itself gets the same, already loaded copy).
        void* module = ::dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_LOCAL);
        bound = module != nullptr && bind_all(module);
    });
    return bound ? &g_library : nullptr;
}

const SqliteLibrary& sqlite() {
    return *sqlite_library();
}

}  // namespace tsl::platform
