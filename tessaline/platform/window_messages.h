// Registered window messages: a name gets a number from 0xC000 to 0xFFFF that is the same in
// every process of the emulated machine (the window_messages table of the machine's store,
// registry_store.h). Names compare with ASCII letters folded; distinct names get distinct
// numbers, handed out in the order names are first registered. Registration is one write
// transaction, so processes registering at once agree.
//
// Failure gives 0 with the last error set: an empty or null name, or a name longer than 255
// characters (ERROR_INVALID_PARAMETER), a table that is full (ERROR_NOT_ENOUGH_MEMORY), a store
// that cannot be opened or is damaged. Any thread may call.
#pragma once

#include <cstddef>

#include "tessaline/export.h"
#include "tessaline/platform/windows_types.h"

// The range of registered message numbers.
constexpr UINT kFirstRegisteredMessage = 0xC000;
constexpr UINT kLastRegisteredMessage = 0xFFFF;

// The number of the message name, registering the name when it is new; 0 on failure (above).
// On Windows: the system's own (user32), whose numbers are the same in every process of the
// session.
#ifndef _WIN32
TSL_EXPORT UINT RegisterWindowMessageA(LPCSTR name);
#endif  // _WIN32

// Registers `count` names at once: numbers[k] gets the number of names[k], as
// RegisterWindowMessageA would give it, and names new to the machine are numbered in the order
// given. Names already registered are read without taking the store's write lock; the others are
// registered in one write transaction. On failure (any name invalid, the store unusable) every
// numbers[k] is 0, the last error is set and the result is false. On Windows each name is
// registered with the system in turn.
bool RegisterWindowMessagesA(const LPCSTR* names, UINT* numbers, std::size_t count);

// RegisterWindowMessagesA for the one list of names a process registers every time it starts.
// When the list's numbers are consecutive in its order (as when it is registered whole into a
// table that holds none of its names), the store remembers them in its database header, and
// later calls read them from the first bytes of that file without opening the database. On
// Windows, where the system keeps the names, it is RegisterWindowMessagesA.
bool RegisterRememberedWindowMessagesA(const LPCSTR* names, UINT* numbers, std::size_t count);
