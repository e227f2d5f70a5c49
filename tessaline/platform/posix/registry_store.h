// The store behind the registry and the registered window messages: one SQLite database per
// hive under the root of the emulated machine,
//
//   <root>/registry/machine.db        HKEY_LOCAL_MACHINE, and the window-message table
//   <root>/registry/user-<uid>.db     HKEY_CURRENT_USER of the host user <uid>
//
// Schema (created on first write):
//   keys(id INTEGER PRIMARY KEY, parent INTEGER, name TEXT, fold TEXT, UNIQUE(parent, fold))
//        the hive's root key is id 0 and has no row; `name` keeps the case a key was created
//        with, `fold` is the name with ASCII letters in upper case, which is what lookups compare.
//   vals(key INTEGER, name TEXT, fold TEXT, type INTEGER, form INTEGER, data BLOB,
//        PRIMARY KEY(key, fold))
//        `form` says how the data of a string type was written: 0 not text (or written as
//        bytes), 1200 UTF-16LE (a wide call), else the ANSI code page of the writer.
//   window_messages(fold TEXT PRIMARY KEY, name TEXT, number INTEGER UNIQUE)
// The machine database's header mark (SQLite's user_version) is 0, or remembers the numbers of
// one list of window messages (window_messages.cpp), so that they can be read from the file's
// first bytes without SQLite.
// Names are stored as UTF-8, converted from the caller's code page.
//
// Every call is one transaction (a writing one starts IMMEDIATE), so a write is all or nothing
// and several processes may work at once: the database runs in WAL mode, and a call that finds
// it locked waits up to kBusyTimeoutMs before it fails. SQL is fixed text; names and data are
// always bound parameters. A damaged or foreign database makes the calls fail with
// ERROR_REGISTRY_CORRUPT; nothing is repaired or replaced.
//
// Connections are kept per database file and process (a child made by fork() opens its own);
// each is used under its own mutex, so any thread may call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tessaline/platform/windows_types.h"

struct sqlite3;
struct sqlite3_stmt;

constexpr DWORD ERROR_REGISTRY_IO_FAILED = 1016;

namespace tsl::platform::regstore {

constexpr int kBusyTimeoutMs = 10000;

enum class Hive { machine, user };

std::string database_path(Hive hive);

// A prepared statement of one session. Failures are remembered by the session (error()).
class Statement {
public:
    Statement(sqlite3* db, const char* sql);
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    bool ok() const { return stmt_ != nullptr; }
    Statement& bind(int index, std::int64_t value);
    Statement& bind_text(int index, std::string_view text);
    Statement& bind_blob(int index, const void* data, std::size_t size);
    // true while a row is there; false at the end or on an error (see status()).
    bool next_row();
    // Runs a statement that returns no rows; false on an error.
    bool run();
    void reset();
    int status() const { return status_; }

    std::int64_t column_int(int index) const;
    std::string column_text(int index) const;
    std::string column_blob(int index) const;

private:
    sqlite3_stmt* stmt_ = nullptr;
    int status_ = 0;
};

class Session {
public:
    explicit Session(sqlite3* db) : db_(db) {}
    sqlite3* db() const { return db_; }
    std::int64_t last_insert_id() const;
    // Rows changed by the last statement that wrote.
    int changes() const;
    // The Windows error for a statement status that was not success.
    static DWORD error_for(int sqlite_status);

private:
    sqlite3* db_;
};

// The work of one transaction, referred to rather than copied, so that handing it over never
// allocates (and so never throws). Valid while the callable it refers to lives.
class Work {
public:
    template <typename Callable>
    Work(const Callable& callable)  // NOLINT(google-explicit-constructor): lambdas convert
        : callable_(&callable), call_([](const void* c, Session& s) -> DWORD {
              return (*static_cast<const Callable*>(c))(s);
          }) {}
    DWORD operator()(Session& session) const { return call_(callable_, session); }

private:
    const void* callable_;
    DWORD (*call_)(const void*, Session&);
};

// Runs `work` as one transaction on the hive's database: its result ERROR_SUCCESS commits,
// anything else rolls back and is returned. A database that does not exist yet is created only
// when `write`; otherwise the call gives ERROR_FILE_NOT_FOUND without touching the disk.
DWORD transact(Hive hive, bool write, Work work);

// The header mark of the hive's database as the file holds it now, read without SQLite: the
// user_version field of the database header (offset 60, big-endian). It shows a transaction's
// change only once a checkpoint has copied it into the file. False when the file is missing, not
// a regular file or not a database.
bool read_header_mark(Hive hive, std::uint32_t& mark);

// A passive checkpoint of the hive's database: copies what the write-ahead log holds into the
// database file as far as no reader still needs it, without waiting for anyone. Best effort.
void checkpoint(Hive hive);

// The stored form of a name: UTF-8 from the caller's ANSI code page, and its folded key.
bool stored_name(const char* ansi_name, std::string& name, std::string& fold);
// The same for a UTF-16 name of a wide call.
bool stored_wide_name(const WCHAR* wide_name, std::string& name, std::string& fold);
// A stored name in the caller's ANSI code page.
std::string ansi_name(const std::string& stored);
std::string fold_name(std::string_view utf8_name);

}  // namespace tsl::platform::regstore
