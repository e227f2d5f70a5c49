// A very small check registry for the consumer program: it must build against the installed
// package alone, with no test framework. Each consumer_*.cpp adds checks with TSL_CHECK_CASE.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace consumer {

struct Case {
    const char* name;
    void (*run)();
};

inline std::vector<Case>& cases() {
    static std::vector<Case> list;
    return list;
}

inline int& failures() {
    static int count = 0;
    return count;
}

struct Register {
    Register(const char* name, void (*run)()) { cases().push_back({name, run}); }
};

// A new folder under the temporary folder, named tsl-consumer-<random>; empty when none was made.
inline std::string fresh_folder() {
#ifdef _WIN32
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path path =
            std::filesystem::temp_directory_path() / ("tsl-consumer-" + std::to_string(random()));
        std::error_code error;
        if (std::filesystem::create_directory(path, error)) {
            return path.string();
        }
    }
    return {};
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "tsl-consumer-XXXXXX").string();
    return ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
#endif
}

inline void set_root(const char* value) {
#ifdef _WIN32
    // An empty value removes the variable.
    ::_putenv_s("TESSALINE_ROOT", value != nullptr ? value : "");
#else
    if (value != nullptr) {
        ::setenv("TESSALINE_ROOT", value, 1);
    } else {
        ::unsetenv("TESSALINE_ROOT");
    }
#endif
}

// A fresh emulated machine for one check: TESSALINE_ROOT points at a new folder until the end of
// the scope, then back where it pointed before, and the folder is removed. (On Windows the
// machine is the system itself; the root only keeps the service's pipe name apart, so no service
// of another root answers there.)
class ScopedRoot {
public:
    ScopedRoot() : path_(fresh_folder()) {
        if (const char* previous = std::getenv("TESSALINE_ROOT")) {
            previous_ = previous;
            had_previous_ = true;
        }
        set_root(path_.c_str());
    }
    ScopedRoot(const ScopedRoot&) = delete;
    ScopedRoot& operator=(const ScopedRoot&) = delete;
    ~ScopedRoot() {
        set_root(had_previous_ ? previous_.c_str() : nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string previous_;
    bool had_previous_ = false;
};

}  // namespace consumer

// NOLINTBEGIN(bugprone-macro-parentheses): the name is declared, it cannot be parenthesized
#define TSL_CHECK_CASE(name)                                           \
    static void name();                                                \
    static const consumer::Register name##_registration(#name, &name); \
    static void name()
// NOLINTEND(bugprone-macro-parentheses)

#define TSL_EXPECT(condition)                                                             \
    do {                                                                                  \
        if (!(condition)) {                                                               \
            std::fprintf(stderr, "%s:%d: expected %s\n", __FILE__, __LINE__, #condition); \
            ++consumer::failures();                                                       \
        }                                                                                 \
    } while (0)
