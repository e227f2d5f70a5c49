// A separate product process for the environment and file tests. Commands:
//
//   open PATH ACCESS SHARE CREATION  CreateFileA with those (hexadecimal) arguments; prints "ok"
//                                    or "error N" with the last error
//   log PATH APPEND TEXT             Initialize(PATH, 0, 0, APPEND), then Write(TEXT, 4)
//   folders [LOG]                    prints the process's folder set, one "Name=path" a line,
//                                    then the report and quarantine base names; with LOG, also
//                                    writes the set there with LogAll
//   race                             two threads make the first AppDataFolders call at once;
//                                    prints "same" when both got the one instance
//
// The emulated machine comes from the environment (TESSALINE_ROOT, TESSALINE_WINDOWS, ...).
// Exit code 0 when the role ran, 2 for a wrong command line.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tessaline/env/app_data_folders.h"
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

int folders(int argc, char** args) {
    const CAppDataFolders& f = AppDataFolders();
    const struct {
        const char* name;
        const std::string& path;
    } rows[] = {
        {"StartFolder", f.StartFolder()},
        {"MainAppFolder", f.MainAppFolder()},
        {"QuarantineFolder", f.QuarantineFolder()},
        {"PolicyFolder", f.PolicyFolder()},
        {"ReportsFolder", f.ReportsFolder()},
        {"SfdbFolder", f.SfdbFolder()},
        {"BasesFolder", f.BasesFolder()},
        {"PersonalDocumentsFolder", f.PersonalDocumentsFolder()},
        {"CommonDocumentsFolder", f.CommonDocumentsFolder()},
        {"UpdatesFolder", f.UpdatesFolder()},
        {"ReportName", GetGeneralReportName()},
        {"QuarantineName", GetGeneralQuarantineName()},
    };
    for (const auto& row : rows) {
        std::printf("%s=%s\n", row.name, row.path.c_str());
    }
    std::printf("SameNames=%d\n", &GetGeneralReportName() == &GetGeneralReportName() &&
                                      &GetGeneralQuarantineName() == &GetGeneralQuarantineName());
    if (argc > 0) {
        CProgramExecutionLog log;
        log.Initialize(args[0], 0, 0, 0);
        f.LogAll(log);
    }
    return 0;
}

int race() {
    std::atomic<int> ready{0};
    const CAppDataFolders* seen[2] = {};
    auto first_call = [&](int i) {
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        seen[i] = &AppDataFolders();
    };
    std::thread a(first_call, 0);
    std::thread b(first_call, 1);
    a.join();
    b.join();
    std::printf("%s\n", seen[0] == seen[1] ? "same" : "different");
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
    if (role == "folders" && argc <= 3) {
        return folders(argc - 2, argv + 2);
    }
    if (role == "race" && argc == 2) {
        return race();
    }
    std::fprintf(stderr, "usage: tessaline_env_helper open|log|folders|race ...\n");
    return 2;
}
