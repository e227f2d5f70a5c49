// Windows paths on the host. One emulated machine lives under a root folder: TESSALINE_ROOT, or
// $HOME/.tessaline when it is not set (a test may choose another with set_root_folder()).
//
//   C:\...  is  <root>/drive_c/...        (any other drive letter X: is <root>/drive_x/...)
//   Z:\...  is  the host's /...
//   /...    a host absolute path, taken as it is
//   other   a relative path, relative to the process's working folder
//
// Backslash and slash both separate. Separators are found with the multibyte rules of the ANSI
// code page, so a trail byte equal to '\\' is kept as it is.
#pragma once

#include <string>

namespace tsl::platform {

std::string root_folder();
// Replaces the root for this process (empty: back to the environment's choice).
void set_root_folder(const std::string& root);

// The host path for a Windows path.
std::string host_path(const char* windows_path);

// The Windows form of a host path: C:\... inside <root>/drive_c, else Z:\... .
std::string windows_path(const std::string& host_path);

// Creates the folder and every missing parent, mode 0755 unless it exists. False on failure.
bool make_host_folders(const std::string& host_folder);

}  // namespace tsl::platform
