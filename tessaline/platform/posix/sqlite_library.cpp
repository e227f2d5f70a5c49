#include "tessaline/platform/posix/sqlite_library.h"

#include <dlfcn.h>

#include <cstring>
#include <mutex>

namespace tsl::platform {
namespace {

SqliteLibrary g_library{};
const char* g_soname = kSqliteSoname;
std::string g_failure;  // written once, under the once flag of sqlite_library()

template <typename Function>
bool bind(void* module, const char* name, Function& out) {
    void* address = ::dlsym(module, name);
    // A data pointer to a function pointer, as POSIX defines dlsym's result to convert.
    std::memcpy(&out, &address, sizeof out);
    if (address == nullptr) {
        g_failure = std::string(g_soname) + " has no function " + name;
    }
    return address != nullptr;
}

bool bind_all(void* module) {
#define TSL_SQLITE_BIND(name) &&bind(module, "sqlite3_" #name, g_library.name)
    return true TSL_SQLITE_FUNCTIONS(TSL_SQLITE_BIND);
#undef TSL_SQLITE_BIND
}

}  // namespace

const SqliteLibrary* sqlite_library() {
    static std::once_flag once;
    static bool bound = false;
    std::call_once(once, [] {
        // Local binding: SQLite's symbols do not join the process's global scope on our account
        // (a program linked with SQLite itself gets the same, already loaded copy).
        void* module = ::dlopen(g_soname, RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            const char* why = ::dlerror();  // NOLINT(concurrency-mt-unsafe): under the once flag
            g_failure = why != nullptr ? why : std::string(g_soname) + " was not found";
        }
        bound = module != nullptr && bind_all(module);
    });
    return bound ? &g_library : nullptr;
}

std::string sqlite_load_failure() {
    return sqlite_library() == nullptr ? g_failure : std::string();
}

void load_sqlite_as(const char* soname) {
    g_soname = soname;
}

const SqliteLibrary& sqlite() {
    return *sqlite_library();
}

}  // namespace tsl::platform
