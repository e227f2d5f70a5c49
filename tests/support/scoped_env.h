// Sets an environment variable for one scope and puts back what was there before (its value, or
// its absence) when the scope ends.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace tsl::test {

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* previous = std::getenv(name)) {
            previous_ = previous;
            had_previous_ = true;
        }
        set(name, value.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() { set(name_.c_str(), had_previous_ ? previous_.c_str() : nullptr); }

private:
    // Sets the variable, or removes it (none).
    static void set(const char* name, const char* value) {
#ifdef _WIN32
        ::_putenv_s(name, value != nullptr ? value : "");
#else
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
#endif
    }

    std::string name_;
    std::string previous_;
    bool had_previous_ = false;
};

// The time zone TZ for one scope, read again by the C library on entry and after it is put back.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) : env_("TZ", zone) { reload(); }

private:
    struct Reload {
        Reload() = default;
        Reload(const Reload&) = delete;
        Reload& operator=(const Reload&) = delete;
        ~Reload() { reload(); }
    };
    static void reload() {
#ifdef _WIN32
        ::_tzset();
#else
        ::tzset();
#endif
    }
    Reload reload_;  // destroyed after env_, so it reads the zone that was put back
    ScopedEnv env_;
};

}  // namespace tsl::test
