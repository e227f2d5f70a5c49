// Debugger output. OutputDebugStringA hands its text to one process-wide sink: standard error by
// default (the text as it is, no newline added). A test may install its own sink to capture what
// is written. The sink is called under a lock, one text at a time, from the writing thread.
#pragma once

#include <functional>

#include "tessaline/platform/windows_types.h"

#ifndef _WIN32
void OutputDebugStringA(LPCSTR text);
#endif  // _WIN32

namespace tsl::platform {

using DebugSink = std::function<void(const char* text)>;

// Installs the sink (an empty function: back to standard error) and returns the previous one.
DebugSink set_debug_sink(DebugSink sink);

}  // namespace tsl::platform
