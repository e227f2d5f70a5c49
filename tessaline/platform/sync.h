// Critical sections, in Windows form: a lock that its owning thread may enter again (every Enter
// is matched by one Leave). A critical section is initialised once before use and deleted once
// after its last use; it cannot be copied or moved while initialised (copy the object that holds
// it, never its bytes). Enter and Leave may be called from any thread; they never fail, and Leave
// by a thread that does not own the section does nothing.
//
// Like a Windows critical section with a spin count, the first thread that has to wait spins
// (yielding the processor) for a short while before it sleeps, so that handing the section on
// costs no wake-up; the other waiters sleep and get their turn in order of arrival (sync.cpp).
#pragma once

#include "tessaline/platform/windows_types.h"

#ifndef _WIN32
struct CRITICAL_SECTION {
    alignas(16) BYTE opaque[128];  // the lock lives here; no allocation
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
// Enters when no other thread owns the section; TRUE when it did.
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);
#endif  // _WIN32
