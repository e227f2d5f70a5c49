// The SQLite VFS the registry's databases are opened through: the host's own VFS, with every
// write, truncation, sync and synced deletion put to the fault seam (fault_seam.h) first, so that
// a test can fail the registry's disk the way it fails any other file call. SQLite's memory
// comes from the seam's heap (heap_malloc), so that allocation faults reach SQLite as well.
#pragma once

namespace tsl::platform::regstore {

// The VFS's name for sqlite3_open_v2, registered on first use (with SQLite's allocator, when
// SQLite has not started yet); null (the default VFS) when it could not be registered. SQLite
// must be bound already (sqlite_library.h).
const char* registry_vfs_name();

}  // namespace tsl::platform::regstore
