// Registry values as outside input: arbitrary rows (type, form, bytes) are put into the store as
// another process or a damaged file could leave them, then read back through every query path
// with buffers of every interesting size. Narrow writes must come back byte for byte; no read may
// touch memory outside the buffer it was given (the sanitizers watch).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "tessaline/env/registry_location.h"
#include "tessaline/platform/paths.h"
#include "tessaline/platform/posix/registry_store.h"

namespace store = tsl::platform::regstore;

namespace {

const char* kPath = "Software\\Fuzz";

void put_row(std::int64_t type, std::int64_t form, const std::string& data) {
    store::transact(store::Hive::machine, true, [&](store::Session& s) -> DWORD {
        store::Statement st(s.db(),
                            "INSERT OR REPLACE INTO vals(key, name, fold, type, form, data)"
                            " SELECT id, 'v', 'V', ?1, ?2, ?3 FROM keys WHERE fold = 'FUZZ'");
        st.bind(1, type).bind(2, form).bind_blob(3, data.data(), data.size());
        return st.run() ? ERROR_SUCCESS : store::Session::error_for(st.status());
    });
}

void read_everything(CRegistryLocation& location) {
    std::string text;
    location.ReadString("v", &text, 65536);
    location.ReadString("v", &text, 3);
    DWORD word = 0;
    location.QueryDWORD("v", &word);
    for (const DWORD room : {0u, 1u, 2u, 3u, 7u, 64u}) {
        std::vector<WCHAR> wide(room / 2 + 1);
        location.QueryStringW("v", wide.data(), room);
        std::vector<char> narrow(room + 1);
        location.QueryValue("v", narrow.data(), room);
        DWORD size = room;
        location.QueryValueSize("v", narrow.data(), &size);
    }
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPath, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        DWORD size = 0;
        RegQueryValueExW(key, u"v", nullptr, nullptr, nullptr, &size);
        std::vector<BYTE> data(size);
        RegQueryValueExW(key, u"v", nullptr, nullptr, data.data(), &size);
        char name[4];
        DWORD name_length = sizeof(name);
        size = 5;
        BYTE small[5];
        RegEnumValueA(key, 0, name, &name_length, nullptr, nullptr, small, &size);
        RegCloseKey(key);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char root[] = "/tmp/tessaline-fuzz-XXXXXX";
    if (::mkdtemp(root) == nullptr) {
        std::abort();
    }
    tsl::platform::set_root_folder(root);
    static const std::string kept(root);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(kept, ignored);
    });
    CRegistryLocation(HKEY_LOCAL_MACHINE, kPath).SetDWORD("init", 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    const DWORD types[] = {REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ};
    const std::int64_t forms[] = {0, 65001, 932, 936, 1200, 1252, -1};
    const DWORD type = types[data[0] % 6];
    const std::int64_t form = forms[data[1] % 7];
    const std::string bytes(reinterpret_cast<const char*>(data) + 2, size - 2);

    CRegistryLocation location(HKEY_LOCAL_MACHINE, kPath);
    put_row(type, form, bytes);
    read_everything(location);

    // A narrow write comes back unchanged to a narrow read.
    if (location.SetBinary("v", bytes.data(), static_cast<DWORD>(bytes.size())) == 1) {
        std::vector<char> back(bytes.size() + 1);
        DWORD got = static_cast<DWORD>(back.size());
        if (location.QueryValueSize("v", back.data(), &got) != 1 || got != bytes.size() ||
            std::memcmp(back.data(), bytes.data(), bytes.size()) != 0) {
            std::abort();
        }
    }
    return 0;
}
