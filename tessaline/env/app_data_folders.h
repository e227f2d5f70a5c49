// CAppDataFolders: the product's folders, worked out once per process, created where the product
// writes, secured so that every user of the machine can work in them, and handed out as paths in
// Windows form, each ending in a backslash (an empty path where a folder cannot be had).
//
//   StartFolder              the folder of the process's executable
//   MainAppFolder            common application data + "Tessaline\5.0\"; on Windows 9x, or
//                            without that folder, the start folder
//   QuarantineFolder         main + "Quarantine\"
//   PolicyFolder             main + "Policy\"
//   ReportsFolder            main + "Reports\"
//   SfdbFolder               the main folder itself
//   BasesFolder              the registry string "Folder" of component 0x100, when set; else
//                            main + "Bases\"
//   PersonalDocumentsFolder  the user's documents; empty without the shell folders
//   CommonDocumentsFolder    common documents (NT); else the main folder
//   UpdatesFolder            common documents + "Tessaline Updates\"; without them,
//                            main + "Updates\"
//
// Quarantine, policy, reports, bases and updates (and on NT the main folder) are created with the
// folder security of folder_security.h: shared folders in which everyone may create and work in
// their own files while only an entry's owner may remove or replace it. On NT 4 the files right
// inside the main, policy and bases folders are given that security as well. "Tessaline\" itself
// is created with default security. Failures to create or secure a folder are not reported; its
// path stays in the set.
//
// AppDataFolders() gives the process's one instance, built on the first call (also when two
// threads make it at once) and destroyed when the library is unloaded; afterwards it is
// read-only and may be used from any thread. The report and quarantine base names live as long.
#pragma once

#include <string>

#include "tessaline/env/execution_log.h"
#include "tessaline/export.h"
#include "tessaline/platform/windows_types.h"

// The product's folders, worked out once per process (see the file comment of app_data_folders.h).
class TSL_EXPORT CAppDataFolders {
public:
    CAppDataFolders();
    CAppDataFolders(const CAppDataFolders&) = delete;
    CAppDataFolders& operator=(const CAppDataFolders&) = delete;
    ~CAppDataFolders();

    // The folders of the file comment's table, each in Windows form with a trailing backslash
    // (empty when it cannot be had).
    const std::string& StartFolder() const;
    const std::string& PolicyFolder() const;
    const std::string& ReportsFolder() const;
    const std::string& QuarantineFolder() const;
    const std::string& SfdbFolder() const;
    const std::string& PersonalDocumentsFolder() const;
    const std::string& CommonDocumentsFolder() const;
    const std::string& UpdatesFolder() const;
    const std::string& BasesFolder() const;
    const std::string& MainAppFolder() const;

    // Writes the set to the log: twelve entries at the information level (4), "Application
    // folders - Start", one "<Name>: <path>" per folder, "Application folders - End".
    void LogAll(CProgramExecutionLog& log) const;

    struct Paths;  // the private block of paths, known only to the library

private:
    Paths* m_pPaths;  // null only when memory ran out; every accessor then answers ""
};

// The process's one folder set, made on the first call.
TSL_EXPORT const CAppDataFolders& AppDataFolders();
// ReportsFolder() + "RptMng" and QuarantineFolder() + "QMng": the same string objects on every
// call.
TSL_EXPORT const std::string& GetGeneralReportName();
TSL_EXPORT const std::string& GetGeneralQuarantineName();

namespace tsl::env {

// An empty text stays empty; one that ends in a backslash character (never the trail byte of a
// double-byte character) stays as it is; any other gets a backslash, after a lead byte that
// lacks its trail byte is dropped.
void ensure_trailing_backslash(std::string& path);

// The bases folder: the registry string "Folder" of component 0x100 (at most 65536 bytes) with a
// trailing backslash, when it can be read and is not empty; else main + "Bases\".
std::string bases_folder(const std::string& main);

// The folder of the module's file (null: the executable), ending in a backslash; empty when
// GetModuleFileNameA fails.
std::string module_folder(HMODULE module);

}  // namespace tsl::env
