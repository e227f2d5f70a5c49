// A separate product process for the environment and file tests. Commands:
//
//   open PATH ACCESS SHARE CREATION  CreateFileA with those (hexadecimal) arguments; prints "ok"
//                                    or "error N" with the last error
//   log PATH APPEND TEXT             Initialize(PATH, 0, 0, APPEND), then Write(TEXT, 4)
//
// The emulated machine comes from the environment (TESSALINE_ROOT, TESSALINE_WINDOWS, ...).
// Exit code 0 when the role ran, 2 for a wrong command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tessaline/env/execution_log.h"
#include "tessaline/platform/file.h"
#include "tessaline/platform/last_error.h"

namespace {

DWORD hex(const char* text) {
    return static_cast<DWORD>(std::strtoul(text, nullptr, 16));
}

int open_file(char** args) {
    HANDLE file =
        CreateFileA(args[0], hex(args[1]), hex(args[2]), nullptr, hex(args[3]), 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::printf("error %u\n", GetLastError());
        return 0;
    }
    std::printf("ok\n");
    CloseHandle(file);
    return 0;
}

int log_line(char** args) {
    CProgramExecutionLog log;
    log.Initialize(args[0], 0, 0, std::atoi(args[1]));
    log.Write(args[2], 4);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string role = argc > 1 ? argv[1] : "";
    if (role == "open" && argc == 6) {
        return open_file(argv + 2);
    }
    if (role == "log" && argc == 5) {
        return log_line(argv + 2);
    }
    std::fprintf(stderr, "usage: tessaline_env_helper open|log ...\n");
    return 2;
}
