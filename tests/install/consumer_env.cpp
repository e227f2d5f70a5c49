// The environment services through the installed package: version information, the folder
// scanner, the execution log and the application folders.
#include <tessaline/tessaline.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "check.h"

TSL_CHECK_CASE(version_information) {
    const OSVERSIONINFOA* info = GetOSVersionInfo();
    TSL_EXPECT(info != nullptr && info->dwOSVersionInfoSize == 148);
    TSL_EXPECT(GetOSVersionInfo() == info);
}

TSL_CHECK_CASE(scanner_and_log) {
    const std::string folder = consumer::fresh_folder();
    TSL_EXPECT(!folder.empty());
    const std::string log_path = folder + "/run.log";
    {
        CProgramExecutionLog log;
        TSL_EXPECT(log.Initialize(log_path.c_str(), 0, 0, 0) == 1);
        log.WriteStr("folder: %s", folder.c_str(), 1);
    }
    std::ifstream in(log_path, std::ios::binary);
    std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();  // an open file cannot be removed on Windows
    TSL_EXPECT(line.find("] \t[ !!! ] : folder: " + folder + "\r\n") != std::string::npos);

    CFolderScanner scanner;
    int entries = 0;
    std::string names;
    if (scanner.Start((folder + "/*.*").c_str(), 0)) {
        int more = 1;
        while (more) {
            more = scanner.Next();
            ++entries;
            char* name = scanner.EntryName();
            names += std::string(name) + (scanner.IsDotEntry() ? "(dot) " : " ");
            std::free(name);
        }
    }
    TSL_EXPECT(entries == 3);
    TSL_EXPECT(names == ".(dot) ..(dot) run.log ");
    scanner.CloseSearch();  // nor can a folder being searched
    std::filesystem::remove_all(folder);
}

// The folders of the emulated machine under its root, and their modes: Linux only (on Windows they
// are the system's shell folders, whose names and rights are the system's).
#ifndef _WIN32
TSL_CHECK_CASE(application_folders) {
    const consumer::ScopedRoot scoped;
    const std::string& root = scoped.path();
    TSL_EXPECT(!root.empty());
    const std::string main =
        "C:\\Documents and Settings\\All Users\\Application Data\\Tessaline\\5.0\\";
    TSL_EXPECT(AppDataFolders().MainAppFolder() == main);
    TSL_EXPECT(&AppDataFolders() == &AppDataFolders());
    TSL_EXPECT(GetGeneralReportName() == main + "Reports\\RptMng");
    TSL_EXPECT(&GetGeneralQuarantineName() == &GetGeneralQuarantineName());
    struct stat st {};
    const std::string policy =
        root + "/drive_c/Documents and Settings/All Users/Application Data/Tessaline/5.0/Policy";
    TSL_EXPECT(::stat(policy.c_str(), &st) == 0 && (st.st_mode & 07777) == 01777);
}
#endif

TSL_CHECK_CASE(a_missing_dll) {
    try {
        CDllHelper missing("missing.dll");
        TSL_EXPECT(false);
    } catch (const CDllHelper::Exception& e) {
        TSL_EXPECT(std::strcmp(e.what(), "Failed to load DLL") == 0);
    }
}
