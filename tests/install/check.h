// A very small check registry for the consumer program: it must build against the installed
// package alone, with no test framework. Each consumer_*.cpp adds checks with TSL_CHECK_CASE.
#pragma once

#include <cstdio>
#include <cstdlib>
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
