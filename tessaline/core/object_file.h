// The temporaries of the object file store (base.h: StoreToFile), for a process that owns a
// folder of object files and tidies it when it starts, and the sizes of the two forms' headers
// (object_file.cpp tells the forms), for the tools that look inside such files. Internal to the
// library and its tools.
#pragma once

#include "tessaline/platform/windows_types.h"

namespace tsl::object_file {

// An object file opens with the checksum, then the record's own 16-byte header; an object image
// with that header alone. The compressed record follows.
constexpr DWORD kFileHeaderSize = 20;
constexpr DWORD kRecordHeaderAt = 4;  // the record's own header, after the checksum
constexpr DWORD kImageHeaderSize = 16;

// True for a name (without folder) of the form the store gives its temporaries, and nothing else.
bool is_temporary_name(const char* name);

// Removes from `folder` (a path ending in a separator, or "" for the current folder) the
// temporaries that interrupted stores left: files named as the store names its temporaries, not
// written for at least `older_than` (FILETIME units, 100 ns; 0 for any age) and held open by no
// store (opening one unshared succeeds, which a store in progress forbids). Returns how many went.
// A store that succeeded sweeps its own folder with an age of ten minutes; a process that owns
// the folder, and so knows no store of another is at work there, may pass 0.
int sweep_temporaries(const char* folder, ULONGLONG older_than);

}  // namespace tsl::object_file
