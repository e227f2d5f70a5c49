// The registry on a failing disk: every write, truncation, sync and synced deletion that SQLite
// makes for a registry call is failed in turn (through the registry's VFS), once or for good. The
// call gives a clean error and changes nothing, or succeeds whole; the database stays sound, and
// another process sees the same.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "support/fault_loop.h"
#include "support/temp_root.h"
#include "tessaline/platform/posix/registry_store.h"
#include "tessaline/platform/posix/sqlite_library.h"
#include "tessaline/platform/registry.h"

namespace {

using tsl::test::TempRoot;
using tsl::test::faults::Fault;

constexpr const char* kKey = "Software\\Faults";

LONG set_value(const std::string& data) {
    HKEY key = nullptr;
    LONG result = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr);
    if (result == ERROR_SUCCESS) {
        result =
            RegSetValueExA(key, "value", 0, REG_BINARY, reinterpret_cast<const BYTE*>(data.data()),
                           static_cast<DWORD>(data.size()));
        RegCloseKey(key);
    }
    return result;
}

// The value, or "<missing>" when the key or the value is not there.
std::string read_value() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return "<missing>";
    }
    DWORD size = 0;
    std::string data;
    if (RegQueryValueExA(key, "value", nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
        data.resize(size);
        if (RegQueryValueExA(key, "value", nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()),
                             &size) != ERROR_SUCCESS) {
            data = "<unreadable>";
        }
    } else {
        data = "<missing>";
    }
    RegCloseKey(key);
    return data;
}

// What a process of its own reads: true when it is `expected`.
bool another_process_reads(const std::string& expected) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(read_value() == expected ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// SQLite's own check of the machine hive's database.
std::string integrity() {
    const tsl::platform::SqliteLibrary* library = tsl::platform::sqlite_library();
    if (library == nullptr) {
        return "no SQLite";
    }
    const tsl::platform::SqliteLibrary& sql = *library;
    sqlite3* db = nullptr;
    std::string verdict = "cannot open";
    const std::string path =
        tsl::platform::regstore::database_path(tsl::platform::regstore::Hive::machine);
    if (sql.open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sql.prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK &&
            sql.step(stmt) == SQLITE_ROW) {
            verdict = reinterpret_cast<const char*>(sql.column_text(stmt, 0));
        }
        sql.finalize(stmt);
    }
    sql.close_v2(db);
    return verdict;
}

bool clean_error(LONG result) {
    return result == ERROR_DISK_FULL || result == ERROR_REGISTRY_IO_FAILED;
}

struct Plan {
    Fault fault;
    bool persists;
};
const Plan kPlans[] = {{Fault::io_error, false},
                       {Fault::no_space, false},
                       {Fault::short_write, false},
                       {Fault::io_error, true},
                       {Fault::short_write, true}};

}  // namespace

// The first write of a machine creates its database: the file, its journal, the switch to the
// write-ahead log and the schema, with syncs of the files and of the folder.
TEST(RegistryFaults, CreatingTheDatabase) {
    const std::string value(3000, 'v');
    for (const Plan& plan : kPlans) {
        SCOPED_TRACE(::testing::Message() << "fault " << static_cast<int>(plan.fault)
                                          << (plan.persists ? " for good" : " once"));
        std::optional<TempRoot> root;
        const std::uint64_t rounds = tsl::test::for_each_file_fault(
            {.fault = plan.fault, .persists = plan.persists},
            [&] {
                root.reset();
                root.emplace();
                return set_value(value);
            },
            [&](std::uint64_t n, bool struck, LONG result) {
                SCOPED_TRACE(n);
                const std::string seen = read_value();
                if (result == ERROR_SUCCESS) {
                    EXPECT_EQ(seen, value);
                } else {
                    EXPECT_TRUE(struck);
                    EXPECT_TRUE(clean_error(result)) << result;
                    EXPECT_TRUE(seen == "<missing>" || seen == value) << seen;
                }
                EXPECT_TRUE(another_process_reads(seen));
                // Once the disk is sound again, so is the registry.
                EXPECT_EQ(set_value("again"), ERROR_SUCCESS);
                EXPECT_EQ(read_value(), "again");
                EXPECT_EQ(integrity(), "ok");
            });
        EXPECT_GE(rounds, 3u);
    }
}

// A value replaced in a database that is there: its new pages go to the write-ahead log.
TEST(RegistryFaults, ReplacingAValue) {
    const TempRoot root;
    const std::string old_value(200, 'o');
    const std::string new_value(20000, 'n');  // several pages
    ASSERT_EQ(set_value(old_value), ERROR_SUCCESS);
    for (const Plan& plan : kPlans) {
        SCOPED_TRACE(::testing::Message() << "fault " << static_cast<int>(plan.fault)
                                          << (plan.persists ? " for good" : " once"));
        const std::uint64_t rounds = tsl::test::for_each_file_fault(
            {.fault = plan.fault, .persists = plan.persists}, [&] { return set_value(new_value); },
            [&](std::uint64_t n, bool struck, LONG result) {
                SCOPED_TRACE(n);
                if (result == ERROR_SUCCESS) {
                    EXPECT_EQ(read_value(), new_value);
                    EXPECT_TRUE(another_process_reads(new_value));
                } else {
                    EXPECT_TRUE(struck);
                    EXPECT_TRUE(clean_error(result)) << result;
                    EXPECT_EQ(read_value(), old_value);
                    EXPECT_TRUE(another_process_reads(old_value));
                }
                EXPECT_EQ(integrity(), "ok");
                ASSERT_EQ(set_value(old_value), ERROR_SUCCESS);
            });
        EXPECT_GE(rounds, 3u);
    }
}
