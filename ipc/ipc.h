// The IPC library's interface moved to <tessaline/ipc.h> (ipc/include/tessaline/ipc.h), the name
// it is installed under. This forwarder keeps sources that still include "ipc/ipc.h" building; it
// is not installed.
#pragma once

#include "tessaline/ipc.h"
