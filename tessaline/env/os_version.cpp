/*
 * Fills one function-local static through an initialiser lambda, which C++ runs only once even
 * when the first callers arrive together.
 */
#include "tessaline/env/os_version.h"

#include "tessaline/platform/identity.h"

OSVERSIONINFOA* GetOSVersionInfo() {
    static OSVERSIONINFOA info = [] {
        OSVERSIONINFOA filled{};
        filled.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
        if (!GetVersionExA(&filled)) {
            // Discards whatever the failed call may have written.
            filled = OSVERSIONINFOA{};
            filled.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
        }
        return filled;
    }();
    return &info;
}
