// A very small check registry for the consumer program: it must build against the installed
// package alone, with no test framework. Each consumer_*.cpp adds checks with TSL_CHECK_CASE.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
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

// A fresh emulated machine for one check: TESSALINE_ROOT points at a new folder until the end of
// the scope, then back where it pointed before, and the folder is removed.
class ScopedRoot {
public:
    ScopedRoot() {
        if (const char* previous = std::getenv("TESSALINE_ROOT")) {
            previous_ = previous;
            had_previous_ = true;
        }
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tsl-consumer-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
        ::setenv("TESSALINE_ROOT", path_.c_str(), 1);
    }
    ScopedRoot(const ScopedRoot&) = delete;
    ScopedRoot& operator=(const ScopedRoot&) = delete;
    ~ScopedRoot() {
        if (had_previous_) {
            ::setenv("TESSALINE_ROOT", previous_.c_str(), 1);
        } else {
            ::unsetenv("TESSALINE_ROOT");
        }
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

#define TSL_CHECK_CASE(name)                                           \
    static void name();                                                \
    static const consumer::Register name##_registration(#name, &name); \
    static void name()

#define TSL_EXPECT(condition)                                                             \
    do {                                                                                  \
        if (!(condition)) {                                                               \
            std::fprintf(stderr, "%s:%d: expected %s\n", __FILE__, __LINE__, #condition); \
            ++consumer::failures();                                                       \
        }                                                                                 \
    } while (0)
