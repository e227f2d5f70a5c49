// Tests of the emulated registry: typed values, case of names, buffer sizes, missing keys and
// access, hives, deletion, narrow and wide calls, a damaged store, concurrent writer processes.
#include "tessaline/platform/registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/identity_scope.h"
#include "support/processes.h"
#include "tessaline/platform/posix/registry_store.h"

namespace {

using tsl::test::IdentityScope;
using tsl::test::TempRoot;

// GoogleTest builds a new fixture object for each test, so root_ is new each time as well and no
// test may count on keys left by another.
class Registry : public ::testing::Test {
protected:
    // The check is EXPECT because a function that returns a value cannot use ASSERT. After a
    // failure the test goes on with whatever handle the call left, null at the start. The caller
    // closes the handle.
    HKEY create(HKEY root, const char* path, DWORD* disposition = nullptr) {
        HKEY key = nullptr;
        EXPECT_EQ(
            RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, disposition),
            ERROR_SUCCESS);
        return key;
    }
    // Asks for the size with a null buffer first, then fetches the data. Any failure of the first
    // call gives "<missing>", not only an absent value: a deleted key or a damaged store looks the
    // same here.
    static std::string query(HKEY key, const char* name, DWORD* type = nullptr) {
        DWORD size = 0;
        if (RegQueryValueExA(key, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS) {
            return "<missing>";
        }
        // For an empty value size is 0, but data() of a std::string is still not null, so the
        // second call remains a fetch and not another size query.
        std::string data(size, '\0');
        EXPECT_EQ(
            RegQueryValueExA(key, name, nullptr, type, reinterpret_cast<BYTE*>(data.data()), &size),
            ERROR_SUCCESS);
        return data.substr(0, size);
    }
    // Passes exactly the bytes of the string and adds no terminator. A caller that wants a NUL
    // stored has to put it into the data.
    static LONG set(HKEY key, const char* name, DWORD type, const std::string& data) {
        return RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                              static_cast<DWORD>(data.size()));
    }

    TempRoot root_;
};

TEST_F(Registry, ValuesKeepTheirTypeAndBytes) {
    // Data with NUL bytes is built with an explicit length, since a plain literal would end at its
    // first NUL: "a\0bc\0\0" would shrink from 6 bytes to 1. The quoted SQL in the last name must
    // be kept as an ordinary name.
    const struct {
        const char* name;
        DWORD type;
        std::string data;
    } cases[] = {
        {"text", REG_SZ, std::string("hello\0", 6)},
        {"unterminated", REG_SZ, "abc"},
        {"binary", REG_BINARY, std::string("\0\1\xFF\0", 4)},
        {"word", REG_DWORD, std::string("\x78\x56\x34\x12", 4)},
        {"multi", REG_MULTI_SZ, std::string("a\0bc\0\0", 6)},
        {"empty", REG_BINARY, ""},
        {"", REG_SZ, std::string("default\0", 8)},
        {"odd type", 0x12345678, "x"},
        {"a'; DROP TABLE vals; --", REG_SZ, std::string("?1 %s\0", 6)},
    };
    HKEY key = create(HKEY_LOCAL_MACHINE, "Software\\Values");
    // All values are stored before the first is read, so a write that disturbed another value
    // would show up in the second loop.
    for (const auto& c : cases) {
        ASSERT_EQ(set(key, c.name, c.type, c.data), ERROR_SUCCESS) << c.name;
    }
    // The values are read through a new handle with read access only, so nothing can come from
    // state tied to the writing handle.
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Values", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    for (const auto& c : cases) {
        DWORD type = 0;
        EXPECT_EQ(query(key, c.name, &type), c.data) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
    }
    EXPECT_EQ(query(key, nullptr), std::string("default\0", 8));  // null name: the default value
    RegCloseKey(key);
}

TEST_F(Registry, NamesIgnoreCaseAndKeepIt) {
    DWORD disposition = 0;
    HKEY key = create(HKEY_LOCAL_MACHINE, "Software\\MixedCase\\Inner", &disposition);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    ASSERT_EQ(set(key, "ValueName", REG_SZ, "one"), ERROR_SUCCESS);
    // Meets the value written the line before: the data becomes "two", while the name keeps its
    // first spelling.
    ASSERT_EQ(set(key, "VALUENAME", REG_SZ, "two"), ERROR_SUCCESS);
    RegCloseKey(key);

    key = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\mixedcase\\INNER", &disposition);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    EXPECT_EQ(query(key, "valuename"), "two");
    char name[64];
    // The length goes in as the room in the buffer, NUL included, and comes out as the name's
    // length without it. It must therefore be set again before each call.
    DWORD length = sizeof(name);
    ASSERT_EQ(RegEnumValueA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(std::string(name, length), "ValueName");
    length = sizeof(name);
    // Nothing at index 1 proves that the two spellings made one value and not two.
    EXPECT_EQ(RegEnumValueA(key, 1, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    RegCloseKey(key);

    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software", 0, KEY_READ, &key), ERROR_SUCCESS);
    length = sizeof(name);
    ASSERT_EQ(RegEnumKeyExA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(std::string(name, length), "MixedCase");
    // "MixedCase" has 9 characters and needs 10 with its NUL, so a room of 9 is one short.
    length = 9;  // no room for the NUL
    EXPECT_EQ(RegEnumKeyExA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA);
    RegCloseKey(key);
}

TEST_F(Registry, QuerySizesNeverOverrunTheBuffer) {
    HKEY key = create(HKEY_CURRENT_USER, "Sizes");
    ASSERT_EQ(set(key, "v", REG_BINARY, "123456"), ERROR_SUCCESS);
    DWORD size = 0;
    DWORD type = 0;
    EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 6u);
    // Seven letters and the NUL fill all 8 bytes, so any stray write changes what the string
    // comparisons see.
    char buffer[8] = "xxxxxxx";
    // One byte short of the 6 stored: the call reports the full size and leaves the buffer alone,
    // with no partial copy.
    size = 5;
    EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 6u);
    EXPECT_STREQ(buffer, "xxxxxxx");
    // An exact fit is enough. The seventh byte stays 'x', which shows that no terminator is added
    // after the data.
    size = 6;
    EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(buffer, "123456x");
    // With a buffer but no size the call cannot know how much room there is, so it has to refuse.
    EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, &type, reinterpret_cast<BYTE*>(buffer), nullptr),
              ERROR_INVALID_PARAMETER);
    size = 8;
    EXPECT_EQ(
        RegQueryValueExA(key, "absent", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size),
        ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

TEST_F(Registry, MissingKeysHandlesAndAccess) {
    // Starts as a non-null value so that the null check below proves the failed open cleared it.
    HKEY key = reinterpret_cast<HKEY>(1);
    // Nothing written yet: reads fail without creating a store.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\None", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
    EXPECT_FALSE(std::filesystem::exists(
        tsl::platform::regstore::database_path(tsl::platform::regstore::Hive::machine)));

    HKEY written = create(HKEY_LOCAL_MACHINE, "Software\\Access");
    HKEY reader = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Access", 0, KEY_READ, &reader),
              ERROR_SUCCESS);
    EXPECT_EQ(set(reader, "v", REG_SZ, "x"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueA(reader, "v"), ERROR_ACCESS_DENIED);
    // This handle may write, so here the error comes from the absent value and not from missing
    // rights.
    EXPECT_EQ(RegDeleteValueA(written, "v"), ERROR_FILE_NOT_FOUND);

    // Both handles are still open when the key goes. They stay valid for closing, but a write
    // through one reports the deleted key.
    ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Access"), ERROR_SUCCESS);
    EXPECT_EQ(set(written, "v", REG_SZ, "x"), ERROR_KEY_DELETED);
    EXPECT_EQ(query(reader, "v"), "<missing>");

    EXPECT_EQ(RegCloseKey(reader), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(reader), ERROR_INVALID_HANDLE);  // closed twice
    EXPECT_EQ(set(reader, "v", REG_SZ, "x"), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(written), ERROR_SUCCESS);
    // A predefined root that this registry does not serve is treated like a bad handle, not like a
    // missing key.
    EXPECT_EQ(RegOpenKeyExA(HKEY_USERS, "x", 0, KEY_READ, &key), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, HivesAreSeparate) {
    HKEY machine = create(HKEY_LOCAL_MACHINE, "Software\\Same");
    HKEY user = create(HKEY_CURRENT_USER, "Software\\Same");
    // Both hives are written before either is read. If they shared a store, both reads would give
    // "user".
    ASSERT_EQ(set(machine, "v", REG_SZ, "machine"), ERROR_SUCCESS);
    ASSERT_EQ(set(user, "v", REG_SZ, "user"), ERROR_SUCCESS);
    EXPECT_EQ(query(machine, "v"), "machine");
    EXPECT_EQ(query(user, "v"), "user");
    RegCloseKey(machine);
    RegCloseKey(user);
}

TEST_F(Registry, DeletesKeysAndTrees) {
    RegCloseKey(create(HKEY_LOCAL_MACHINE, "Tree\\A\\B"));
    RegCloseKey(create(HKEY_LOCAL_MACHINE, "Tree\\c"));
    HKEY tree = create(HKEY_LOCAL_MACHINE, "Tree");
    ASSERT_EQ(set(tree, "top", REG_SZ, "x"), ERROR_SUCCESS);

    char name[16];
    std::vector<std::string> names;
    // Ends at the first result that is not success, whatever it is. A failure halfway would leave
    // the list short, and the comparison below would catch it.
    for (DWORD i = 0;; ++i) {
        DWORD length = sizeof(name);
        if (RegEnumKeyExA(tree, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        names.emplace_back(name, length);
    }
    // Only direct children are listed: B lies below A and must not appear.
    EXPECT_EQ(names, (std::vector<std::string>{"A", "c"}));

    // A still holds B, and the plain delete refuses a key with sub-keys. The tree delete on the
    // next line takes both.
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Tree\\A"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Tree\\A"), ERROR_SUCCESS);
    HKEY gone = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Tree\\A\\B", 0, KEY_READ, &gone),
              ERROR_FILE_NOT_FOUND);
    // Without a sub-key: everything below the key goes, the key itself stays.
    EXPECT_EQ(RegDeleteTreeA(tree, nullptr), ERROR_SUCCESS);
    DWORD length = sizeof(name);
    EXPECT_EQ(RegEnumKeyExA(tree, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    // Clearing the tree removes the key's own values along with its sub-keys, yet the same handle
    // can still write afterwards.
    EXPECT_EQ(query(tree, "top"), "<missing>");
    EXPECT_EQ(set(tree, "still", REG_SZ, "here"), ERROR_SUCCESS);
    RegCloseKey(tree);
}

TEST_F(Registry, StringsCrossBetweenNarrowAndWideCalls) {
    IdentityScope scope(932);
    // A key and a value name whose second byte is a trail byte equal to '\\'.
    HKEY key = create(HKEY_LOCAL_MACHINE, "\x95\x5C\\sub");
    const std::string narrow("\x95\x5C\x83\x5C\0", 5);
    ASSERT_EQ(set(key, "\x83\x5C", REG_SZ, narrow), ERROR_SUCCESS);
    const std::u16string wide = u"\u00E9t\u00E9";
    // The size counts bytes, not characters: three UTF-16 units and the NUL make (3 + 1) * 2 = 8.
    ASSERT_EQ(RegSetValueExW(key, u"wide", 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                             static_cast<DWORD>((wide.size() + 1) * 2)),
              ERROR_SUCCESS);

    EXPECT_EQ(query(key, "\x83\x5C"), narrow);  // narrow to narrow: every byte as it was stored
    WCHAR text[8] = {};
    DWORD size = sizeof(text);
    // Finds by its wide name the value that was stored under the narrow one, so both forms must
    // lead to the same name.
    ASSERT_EQ(
        RegQueryValueExW(key, u"\u30BD", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size),
        ERROR_SUCCESS);
    // Two characters and the NUL, at two bytes each.
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(std::u16string(text), u"\u8868\u30BD");
    EXPECT_EQ(query(key, "WIDE"), std::string("?t?\0", 4));  // no Shift-JIS form for U+00E9
    RegCloseKey(key);

    HKEY root = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, nullptr, 0, KEY_READ, &root), ERROR_SUCCESS);
    char name[8];
    DWORD length = sizeof(name);
    ASSERT_EQ(RegEnumKeyExA(root, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    // If the 0x5C trail byte were taken for a separator, the first key would be the lone byte
    // 0x95.
    EXPECT_EQ(std::string(name, length), "\x95\x5C");
    RegCloseKey(root);
}

TEST_F(Registry, DamagedStoreFailsCleanly) {
    RegCloseKey(create(HKEY_CURRENT_USER, "Software\\Fine"));
    const std::string path =
        tsl::platform::regstore::database_path(tsl::platform::regstore::Hive::machine);
    // Nothing has been written to the machine hive yet, so the folder of its database may not
    // exist.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before the registry opens it.
    std::ofstream(path, std::ios::binary) << std::string(8192, '\x5A');

    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &key),
              static_cast<LONG>(ERROR_REGISTRY_CORRUPT));
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, nullptr, 0, KEY_WRITE, nullptr,
                              &key, nullptr),
              static_cast<LONG>(ERROR_REGISTRY_CORRUPT));
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, "v"), "<missing>");
    // The other hive is its own file and still works.
    HKEY fine = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Fine", 0, KEY_READ, &fine),
              ERROR_SUCCESS);
    RegCloseKey(fine);
}

TEST_F(Registry, ConcurrentWriterProcessesLoseNothing) {
    constexpr int kWriters = 4;
    constexpr int kValues = 150;
    std::vector<tsl::test::Child> children;
    children.reserve(kWriters);
    for (int w = 0; w < kWriters; ++w) {
        // Every writer is started before any is waited for, so that their writes can overlap. They
        // get the same root and thus work on one store.
        children.push_back(tsl::test::start_helper(
            "registry_helper",
            {"write", "Software\\Concurrent", "w" + std::to_string(w), std::to_string(kValues)},
            root_.path()));
    }
    for (tsl::test::Child& child : children) {
        EXPECT_EQ(tsl::test::finish(child), 0);
    }
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Concurrent", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    for (int w = 0; w < kWriters; ++w) {
        for (int i = 0; i < kValues; ++i) {
            // No writer stores this number, as the values run from 0 to 149. A buffer left
            // untouched would fail the comparison.
            DWORD value = 0xFFFFFFFFu;
            DWORD size = sizeof(value);
            const std::string name = "w" + std::to_string(w) + "-" + std::to_string(i);
            ASSERT_EQ(RegQueryValueExA(key, name.c_str(), nullptr, nullptr,
                                       reinterpret_cast<BYTE*>(&value), &size),
                      ERROR_SUCCESS)
                << name;
            EXPECT_EQ(value, static_cast<DWORD>(i));
        }
    }
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Concurrent\\Shared", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    std::set<std::string> shared;
    char name[16];
    for (DWORD i = 0;; ++i) {
        DWORD length = sizeof(name);
        if (RegEnumValueA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        shared.emplace(name, length);
    }
    // One name per writer is expected in the key they all share, so 4 in total. An entry lost in a
    // race would make it fewer.
    EXPECT_EQ(shared.size(), static_cast<std::size_t>(kWriters));
    RegCloseKey(key);
}

}  // namespace
