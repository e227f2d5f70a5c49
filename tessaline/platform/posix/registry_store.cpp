/*
 * Runs registry work as transactions on one SQLite file per hive, and converts names between the
 * caller's code page and the stored UTF-8. A call to transact() takes a connection from a
 * per-process cache, locks it, begins a transaction and hands the work a Session; the work's
 * result then decides between COMMIT and ROLLBACK. The cache mutex is held while a connection is
 * found or opened, and the connection's own mutex is taken after that, for the whole transaction.
 * SQLite statuses leave as Windows errors through Session::error_for(), and ERROR_BUSY is the one
 * that makes an attempt run again.
 */
#include "tessaline/platform/posix/registry_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "tessaline/platform/code_page.h"
#include "tessaline/platform/mbcs.h"
#include "tessaline/platform/paths.h"
#include "tessaline/platform/posix/registry_vfs.h"
#include "tessaline/platform/posix/sqlite_library.h"

namespace tsl::platform::regstore {
namespace {

// One string with several statements, which exec() runs in order. IF NOT EXISTS lets it run on a
// store that has some or all of the tables. The uniqueness is on `fold`, so "Foo" and "FOO" under
// one parent collide.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    " id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name TEXT NOT NULL, fold TEXT NOT NULL,"
    " UNIQUE(parent, fold));"
    "CREATE TABLE IF NOT EXISTS vals("
    " key INTEGER NOT NULL, name TEXT NOT NULL, fold TEXT NOT NULL, type INTEGER NOT NULL,"
    " form INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key, fold));"
    "CREATE TABLE IF NOT EXISTS window_messages("
    " fold TEXT PRIMARY KEY, name TEXT NOT NULL, number INTEGER NOT NULL UNIQUE);";

// Connections kept open at once; tests make a fresh root each, so older ones are closed.
constexpr std::size_t kMaxConnections = 8;

struct Connection {
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    // Takes ownership of `d`; the pid noted here is what the destructor compares after a fork().
    Connection(std::string p, sqlite3* d) : path(std::move(p)), db(d), pid(::getpid()) {}
    ~Connection() {
        // A connection inherited through fork() belongs to the parent: the child must not
        // touch it, not even to close it.
        if (pid == ::getpid()) {
            sqlite().close_v2(db);
        }
    }
    std::string path;
    sqlite3* db;
    pid_t pid;
    std::mutex mutex;
};

// `mutex` guards both other fields. `pid` names the process that opened the listed connections.
struct Cache {
    std::mutex mutex;
    pid_t pid = ::getpid();
    std::list<std::shared_ptr<Connection>> connections;  // most recently used first
};

Cache& cache() {
    static Cache* instance = new Cache;  // never destroyed: calls may come during exit
    return *instance;
}

// Any stat() failure counts as missing, a folder that may not be searched included.
bool file_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

int exec(sqlite3* db, const char* sql) {
    return sqlite().exec(db, sql, nullptr, nullptr, nullptr);
}

// Creates the tables a store lacks, in a transaction of its own.
int ensure_schema(sqlite3* db) {
    // IMMEDIATE takes the write lock before the first CREATE, so two processes creating the same
    // store go one after the other.
    int status = exec(db, "BEGIN IMMEDIATE");
    if (status == SQLITE_OK) {
        status = exec(db, kSchema);
        if (status == SQLITE_OK) {
            status = exec(db, "COMMIT");
        }
        // Also needed after a failed COMMIT, which can leave the transaction open.
        if (status != SQLITE_OK) {
            exec(db, "ROLLBACK");
        }
    }
    if (status == SQLITE_READONLY) {
        status = SQLITE_OK;  // a store this user may only read: its schema is its own
    }
    return status;
}

// Whether the store holds its three tables already, as every store does after its first write:
// a process that only reads then opens it without taking the write lock.
bool has_schema(sqlite3* db) {
    sqlite3_stmt* stmt = nullptr;
    bool found = false;
    // A failed query counts as "no schema", so the caller goes on to ensure_schema(), which
    // reports the real error.
    if (sqlite().prepare_v2(db,
                            "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                            "('keys', 'vals', 'window_messages')",
                            -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite().step(stmt) == SQLITE_ROW) {
        // Only table names are counted, not columns. With two of the three present the answer is
        // false and ensure_schema() adds the third.
        found = sqlite().column_int(stmt, 0) == 3;
    }
    sqlite().finalize(stmt);
    return found;
}

bool succeeded(int status) {
    return status == SQLITE_OK || status == SQLITE_DONE || status == SQLITE_ROW;
}

// One attempt at opening; `out` is set only on success, and the caller then owns the handle.
DWORD open_once(const std::string& path, bool write, sqlite3*& out) {
    // Tested before anything else, so a reader of a missing store creates neither folders nor a
    // file.
    if (!write && !file_exists(path)) {
        return ERROR_FILE_NOT_FOUND;
    }
    if (write) {
        const std::size_t slash = path.rfind('/');
        if (slash != std::string::npos && !make_host_folders(path.substr(0, slash))) {
            return ERROR_ACCESS_DENIED;
        }
    }
    if (sqlite_library() == nullptr) {
        return ERROR_MOD_NOT_FOUND;
    }
    sqlite3* db = nullptr;
    // Readers ask for READWRITE too, because the cached connection may later serve a writer;
    // SQLite falls back to read-only when the file is write-protected. NOMUTEX relies on
    // Connection::mutex to keep threads apart.
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (write ? SQLITE_OPEN_CREATE : 0);
    int status = sqlite().open_v2(path.c_str(), &db, flags, registry_vfs_name());
    if (status == SQLITE_OK) {
        sqlite().busy_timeout(db, kBusyTimeoutMs);
        status = exec(db, "PRAGMA journal_mode=WAL");
    }
    if (status == SQLITE_OK) {
        // This setting belongs to the connection, not the file, so each open has to repeat it. In
        // WAL mode NORMAL does not sync at every commit: a power cut may lose the latest commits
        // but does not damage the database.
        status = exec(db, "PRAGMA synchronous=NORMAL");
    }
    if (status == SQLITE_OK && (write || !has_schema(db))) {
        status = ensure_schema(db);
    }
    // open_v2() usually hands out a handle even when it fails, so it must be closed here as well.
    if (status != SQLITE_OK) {
        sqlite().close_v2(db);
        return Session::error_for(status);
    }
    out = db;
    return ERROR_SUCCESS;
}

// Another process may be creating the store or switching it to WAL at this moment; some of
// those steps report SQLITE_BUSY without waiting, so they are tried again for a while.
template <typename Attempt>
DWORD retry_while_busy(Attempt attempt) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    for (unsigned round = 0;; ++round) {
        const DWORD error = attempt();
        // The deadline is looked at only after an attempt, so there is at least one and none is
        // cut short.
        if (error != ERROR_BUSY || std::chrono::steady_clock::now() >= deadline) {
            return error;
        }
        // Sleeps 1, 3, 5 and so on up to 15 ms, then starts again: round 7 gives 1 + 7 * 2 = 15,
        // round 8 gives 1.
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + (round % 8) * 2));
    }
}

DWORD open_database(const std::string& path, bool write, sqlite3*& out) {
    return retry_while_busy([&] { return open_once(path, write, out); });
}

// The cache mutex stays locked during the open, so two threads cannot open the same path twice;
// threads wanting another database wait too.
DWORD connection_for(const std::string& path, bool write, std::shared_ptr<Connection>& out) {
    Cache& c = cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.pid != ::getpid()) {
        c.connections.clear();  // the parent's, left alone (see ~Connection)
        c.pid = ::getpid();
    }
    // `write` plays no part in the match: a connection first opened for reading serves writers as
    // well.
    for (auto it = c.connections.begin(); it != c.connections.end(); ++it) {
        if ((*it)->path == path) {
            // splice() relinks the node without allocating, so a cache hit cannot fail for lack of
            // memory.
            c.connections.splice(c.connections.begin(), c.connections, it);
            out = c.connections.front();
            return ERROR_SUCCESS;
        }
    }
    sqlite3* db = nullptr;
    const DWORD error = open_database(path, write, db);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    std::shared_ptr<Connection> connection;
    try {
        connection = std::make_shared<Connection>(path, db);
    } catch (const std::bad_alloc&) {
        // No Connection took ownership of the handle, so it is closed by hand.
        sqlite().close_v2(db);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    // If this throws, `connection` closes the database as it goes out of scope, and the callers
    // catch the bad_alloc.
    c.connections.push_front(connection);
    if (c.connections.size() > kMaxConnections) {
        c.connections.pop_back();  // closed once its last user lets go of it
    }
    out = std::move(connection);
    return ERROR_SUCCESS;
}

}  // namespace

// The root folder is asked for on each call and the path is the cache key, so a changed root leads
// to a different connection. User 1000 gets "user-1000.db".
std::string database_path(Hive hive) {
    const std::string folder = root_folder() + "/registry/";
    if (hive == Hive::machine) {
        return folder + "machine.db";
    }
    return folder + "user-" + std::to_string(::getuid()) + ".db";
}

// After a failed prepare stmt_ is null and status_ keeps the error; bind, next_row() and run()
// then do nothing, so a caller may chain them and check once at the end.
Statement::Statement(sqlite3* db, const char* sql) {
    status_ = sqlite().prepare_v2(db, sql, -1, &stmt_, nullptr);
    if (status_ != SQLITE_OK) {
        sqlite().finalize(stmt_);
        stmt_ = nullptr;
    }
}

Statement::~Statement() {
    sqlite().finalize(stmt_);
}

// The first failure sticks: later binds are skipped and status_ still tells what went wrong.
Statement& Statement::bind(int index, std::int64_t value) {
    if (stmt_ != nullptr && succeeded(status_)) {
        status_ = sqlite().bind_int64(stmt_, index, value);
    }
    return *this;
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so `text` need not outlive the call.
Statement& Statement::bind_text(int index, std::string_view text) {
    if (stmt_ != nullptr && succeeded(status_)) {
        status_ = sqlite().bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                       SQLITE_UTF8);
    }
    return *this;
}

// `data` may be null when `size` is 0. bind_blob64() would turn a null pointer into NULL, which
// the NOT NULL column vals.data refuses.
Statement& Statement::bind_blob(int index, const void* data, std::size_t size) {
    if (stmt_ != nullptr && succeeded(status_)) {
        // A zero-length blob is still a blob, never NULL.
        status_ = size == 0 ? sqlite().bind_zeroblob(stmt_, index, 0)
                            : sqlite().bind_blob64(stmt_, index, data, size, SQLITE_TRANSIENT);
    }
    return *this;
}

// Stop at the first false: SQLITE_DONE counts as success here, so a further call would step the
// finished statement again and start it over.
bool Statement::next_row() {
    if (stmt_ == nullptr || !succeeded(status_)) {
        return false;
    }
    status_ = sqlite().step(stmt_);
    return status_ == SQLITE_ROW;
}

// Steps once only; a statement that yields a row counts as run, and its other rows are not
// fetched.
bool Statement::run() {
    if (stmt_ == nullptr || !succeeded(status_)) {
        return false;
    }
    status_ = sqlite().step(stmt_);
    return status_ == SQLITE_DONE || status_ == SQLITE_ROW;
}

// Makes the statement ready for new values. Old bindings become NULL, so a parameter left unbound
// does not inherit the last round's value. A failed prepare keeps its error.
void Statement::reset() {
    if (stmt_ != nullptr) {
        sqlite().reset(stmt_);
        sqlite().clear_bindings(stmt_);
        status_ = SQLITE_OK;
    }
}

std::int64_t Statement::column_int(int index) const {
    return sqlite().column_int64(stmt_, index);
}

// column_text() comes first because it may convert the value, and column_bytes() must give the
// converted size. Using that size keeps embedded zeros.
std::string Statement::column_text(int index) const {
    const unsigned char* text = sqlite().column_text(stmt_, index);
    const int size = sqlite().column_bytes(stmt_, index);
    if (text == nullptr || size <= 0) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

// SQLite gives a null pointer for a zero-length blob, so an empty blob and NULL both come back as
// an empty string.
std::string Statement::column_blob(int index) const {
    const void* data = sqlite().column_blob(stmt_, index);
    const int size = sqlite().column_bytes(stmt_, index);
    if (data == nullptr || size <= 0) {
        return {};
    }
    return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// The value belongs to the connection; the mutex held by transact() keeps other threads from
// inserting in between.
std::int64_t Session::last_insert_id() const {
    return sqlite().last_insert_rowid(db_);
}

int Session::changes() const {
    return sqlite().changes(db_);
}

DWORD Session::error_for(int sqlite_status) {
    // The low byte is the primary code, so extended codes map like their base:
    // SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xFF is 5, SQLITE_BUSY.
    switch (sqlite_status & 0xFF) {
        case SQLITE_OK:
        case SQLITE_DONE:
        case SQLITE_ROW:
            return ERROR_SUCCESS;
        case SQLITE_NOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        // retry_while_busy() looks for exactly this result, so both statuses lead to another
        // attempt.
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return ERROR_BUSY;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return ERROR_ACCESS_DENIED;
        case SQLITE_CANTOPEN:
            return ERROR_CANTOPEN;
        case SQLITE_FULL:
            return ERROR_DISK_FULL;
        case SQLITE_IOERR:
            return ERROR_REGISTRY_IO_FAILED;
        case SQLITE_CONSTRAINT:
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
        case SQLITE_ERROR:  // a foreign schema: tables or columns missing
        case SQLITE_SCHEMA:
        case SQLITE_MISMATCH:
        default:
            return ERROR_REGISTRY_CORRUPT;
    }
}

// `work` may run more than once, since a busy COMMIT or its own ERROR_BUSY starts the whole
// transaction again. It must therefore set its outputs afresh on each run.
DWORD transact(Hive hive, bool write, Work work) {
    std::shared_ptr<Connection> connection;
    // The value that stands when building the path or the connection throws bad_alloc.
    DWORD error = ERROR_NOT_ENOUGH_MEMORY;
    try {
        error = connection_for(database_path(hive), write, connection);
    } catch (const std::bad_alloc&) {
    }
    if (error != ERROR_SUCCESS) {
        return error;
    }
    // Held across all retries. The mutex is not recursive, so `work` must not call transact() or
    // checkpoint() for the same hive.
    std::lock_guard<std::mutex> lock(connection->mutex);
    sqlite3* db = connection->db;
    return retry_while_busy([&]() -> DWORD {
        // A rollback that itself failed (memory short) leaves the transaction open; end it
        // first, or every later call on the connection would fail.
        if (sqlite().get_autocommit(db) == 0) {
            exec(db, "ROLLBACK");
        }
        // A plain BEGIN takes no lock until the first read; IMMEDIATE claims the write lock now,
        // so a writer finds out it must wait before `work` has run.
        const int begun = exec(db, write ? "BEGIN IMMEDIATE" : "BEGIN");
        if (begun != SQLITE_OK) {
            return Session::error_for(begun);
        }
        Session session(db);
        DWORD result = ERROR_SUCCESS;
        try {
            result = work(session);
        } catch (const std::bad_alloc&) {
            result = ERROR_NOT_ENOUGH_MEMORY;
        }
        if (result == ERROR_SUCCESS) {
            // A COMMIT that fails as busy leaves the transaction open, so control goes on to the
            // ROLLBACK below before any retry.
            const int committed = exec(db, "COMMIT");
            if (committed == SQLITE_OK) {
                return ERROR_SUCCESS;
            }
            result = Session::error_for(committed);
        }
        exec(db, "ROLLBACK");
        return result;
    });
}

bool read_header_mark(Hive hive, std::uint32_t& mark) {
    const std::string path = database_path(hive);
    // O_NOFOLLOW refuses a symbolic link as the last path component, and O_NONBLOCK keeps open()
    // from hanging on a FIFO; fstat() then checks the file actually opened.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    unsigned char header[100] = {};
    // A file shorter than the 100-byte header, such as a newly created empty one, fails the length
    // test.
    const bool read = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                      ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
    ::close(fd);
    static constexpr char kMagic[] = "SQLite format 3";  // and its terminating zero
    if (!read || std::memcmp(header, kMagic, sizeof kMagic) != 0) {
        return false;
    }
    // Each byte is widened before its shift, so the top one cannot run into an int's sign bit.
    // Bytes 0, 0, 1, 2 give 258. On failure `mark` is left as it was.
    mark = static_cast<std::uint32_t>(header[60]) << 24 |
           static_cast<std::uint32_t>(header[61]) << 16 |
           static_cast<std::uint32_t>(header[62]) << 8 | static_cast<std::uint32_t>(header[63]);
    return true;
}

// Opens without `write`, so a missing database is not created; the call just returns.
void checkpoint(Hive hive) {
    std::shared_ptr<Connection> connection;
    try {
        if (connection_for(database_path(hive), false, connection) != ERROR_SUCCESS) {
            return;
        }
    } catch (const std::bad_alloc&) {
        return;
    }
    std::lock_guard<std::mutex> lock(connection->mutex);
    // The result is dropped: whatever stays in the log is still valid and a later checkpoint can
    // copy it.
    sqlite().wal_checkpoint_v2(connection->db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr,
                               nullptr);
}

std::string fold_name(std::string_view utf8_name) {
    std::string fold(utf8_name);
    for (char& c : fold) {
        // Bytes of multi-byte UTF-8 characters lie outside this range, so they pass unchanged:
        // "Café" folds to "CAFé".
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return fold;
}

// A null name is stored like an empty one. On false, `fold` has not been set.
bool stored_name(const char* ansi_name, std::string& name, std::string& fold) {
    const char* text = ansi_name != nullptr ? ansi_name : "";
    if (GetACP() == CP_UTF8) {
        name = text;
    } else {
        std::u16string wide;
        std::size_t length = 0;
        while (text[length] != 0) {
            ++length;
        }
        if (!to_utf16(CP_ACP, text, length, false, wide) ||
            !from_utf16(CP_UTF8, wide.data(), wide.size(), '?', name, nullptr)) {
            return false;
        }
    }
    // Folding works on the UTF-8 form, as in stored_wide_name(), so the ANSI and wide calls reach
    // the same row for the same name.
    fold = fold_name(name);
    return true;
}

bool stored_wide_name(const WCHAR* wide_name, std::string& name, std::string& fold) {
    std::size_t length = 0;
    if (wide_name != nullptr) {
        while (wide_name[length] != 0) {
            ++length;
        }
    }
    if (!from_utf16(CP_UTF8, wide_name != nullptr ? wide_name : u"", length, '?', name, nullptr)) {
        return false;
    }
    fold = fold_name(name);
    return true;
}

std::string ansi_name(const std::string& stored) {
    if (GetACP() == CP_UTF8) {
        return stored;
    }
    std::u16string wide;
    std::string out;
    if (!to_utf16(CP_UTF8, stored.data(), stored.size(), false, wide) ||
        !from_utf16(CP_ACP, wide.data(), wide.size(), '?', out, nullptr)) {
        // A name that cannot be converted is returned as its stored UTF-8 bytes, since this
        // function has no way to report an error.
        return stored;
    }
    return out;
}

}  // namespace tsl::platform::regstore
