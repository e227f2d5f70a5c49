// The IPC library: named servers on the local machine, and connections that move an exact number
// of bytes within a time-out. It adds no framing of its own: the bytes given to IpcSend reach the
// peer unchanged, so any program that speaks the service protocol can be a peer.
//
// Names. A server name is one path component (1 to 64 characters, none of them '/', and not "."
// or ".."). Server "NAME" is the Unix stream socket <root>/ipc/NAME, where <root> is the emulated
// machine's root folder: TESSALINE_ROOT when it is set and not empty, else $HOME/.tessaline (/tmp
// when HOME is not set either). This is the client library's rule for its root folder, kept here
// on its own because this library stands alone; the environment is read at every call.
//
// Trust. Before a client uses a connection it checks who is at the other end: the folder
// <root>/ipc and the socket must belong to the administrator (uid 0) or to the calling user, the
// folder must not be writable by others (writable by their group is accepted: user-private groups
// make folders so), and the server process, by the credentials the kernel recorded for it, must
// run as uid 0 or as the calling user. The socket's own permission bits are not part of the check:
// they only say who may connect, and nobody can replace the socket without writing its folder. A
// server creates the folder (0755, whatever the umask) and the socket (0600, or 0666 for
// IpcListenForAllUsers; one passed to IpcListenSocket keeps the mode its maker gave it) so that
// they pass that check.
//
// Handles. Connections and servers are handles from one table. A handle is never 0 and never
// 0xFFFFFFFE, and values are never reused, so a handle that was closed, or never was, is refused
// (0xFFFFFFFF) instead of reaching another connection. Closing a handle while another thread is
// in a call on it ends that call (0xFFFFFFFF) and frees the socket once the call has left.
//
// Time-outs are milliseconds; IPC_INFINITE waits without end and 0 moves only what can move at
// once. One deadline covers a whole call, however many partial transfers it takes; interrupted
// system calls are resumed within it. A peer that went away never raises SIGPIPE.
//
// On Windows the same calls run over named pipes, with the same results and time-outs:
// - Server "NAME" is the pipe \\.\pipe\tessaline\NAME; when TESSALINE_ROOT is set and not empty,
//   \\.\pipe\tessaline\<H>\NAME, where <H> is 16 hexadecimal digits of a hash of the root's
//   bytes, so that programs with the same root meet and others keep apart, as on Linux. A name
//   holds no '\' either.
// - Trust: the client opens the pipe allowing the server only to identify it, never to act as it,
//   and then requires the pipe's owner (in its security descriptor) to be the calling user, the
//   local system or the Administrators group: owners that no other user can give an object unless
//   elevated. It opens nothing of the server's process, so a service of the local system passes.
//   A server makes the name's first instance exclusively (another live server of the name, of any
//   user, makes IpcListen fail) and gives every instance a security descriptor owned by the local
//   system (for a service of it), by the Administrators group (for a process that holds it
//   enabled) or else by its user, that lets only its own user and the local system open it or
//   add instances (IpcListenForAllUsers also lets every authenticated user open it, but not add
//   instances); remote clients are rejected.
// - There is no socket activation: IpcListenSocket does not exist there. IpcConnect waits for a
//   free instance of a live server up to its time-out; after IpcStop a name whose accepted
//   connections are still open may answer IPC_REFUSED_HANDLE instead of 0 until they close.
// - The DLL is ipc.dll; IpcConnect, IpcClose, IpcReceive and IpcSend are exported at
//   ordinals 7, 8, 9 and 10 (and by name), the rest by name. The calling convention is the C one.
//
// Threads: every function may be called from any thread. Two threads that send (or receive) on one
// connection at the same time interleave their bytes; callers serialise their own exchanges.
#pragma once

#include <cstdint>

#if !defined(_WIN32)
// Marks the functions the IPC library exports. On Windows the module-definition file lists the
// exports (with their ordinals), and callers import through the DLL's own addresses.
#define TSL_IPC_EXPORT __attribute__((visibility("default")))
#elif defined(TSL_IPC_BUILDING)
#define TSL_IPC_EXPORT
#else
#define TSL_IPC_EXPORT __declspec(dllimport)
#endif

extern "C" {

constexpr std::uint32_t IPC_INFINITE = 0xFFFFFFFFu;  // a time-out without end

// Results of IpcSend, IpcSendPieces and IpcReceive.
constexpr std::uint32_t IPC_ERROR = 0xFFFFFFFFu;    // not a handle, peer gone, or socket error
constexpr std::uint32_t IPC_TIMEOUT = 0xFFFFFFFEu;  // the deadline passed before all bytes moved
// The handle IpcConnect returns when a server is there but was not used, and IpcAccept when its
// time-out passed; as a number, since a pointer cannot be a constant (IpcRefusedHandle gives it).
constexpr std::uintptr_t IPC_REFUSED_HANDLE = 0xFFFFFFFEu;
// The largest count one call moves: larger counts would collide with the failure values.
constexpr std::uint32_t IPC_MAX_TRANSFER = 0xFFFFFFFDu;

// Opens a connection to the named server, waiting at most `timeout` for it to accept.
// Result: a connection handle, or
//   0                   no such server: the name is invalid, or nothing listens at it;
//   IPC_REFUSED_HANDLE  a server is there but was not used: the connection timed out, the
//                       folder, the socket or the server's credentials failed the trust check,
//                       or resources ran out.
TSL_IPC_EXPORT void* IpcConnect(const char* server_name, std::uint32_t timeout);

// IPC_REFUSED_HANDLE as a handle.
inline void* IpcRefusedHandle() {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): handles are numbers
    return reinterpret_cast<void*>(IPC_REFUSED_HANDLE);
}

// Closes a connection (or stops a server, as IpcStop does). 1 when the handle was open, else
// IPC_ERROR. A handle is closed once; later closes of it are refused and harm nothing.
TSL_IPC_EXPORT std::uint32_t IpcClose(void* handle);

// Sends exactly `size` bytes. Result: `size` (0 for a count of 0), IPC_ERROR or IPC_TIMEOUT. After
// a failure some of the bytes may have left: the stream is out of step.
TSL_IPC_EXPORT std::uint32_t IpcSend(void* connection, const void* buffer, std::uint32_t size,
                                     std::uint32_t timeout);

// Receives exactly `size` bytes into the buffer. Result: `size` (0 for a count of 0), IPC_ERROR
// (also when the peer closed before all bytes came) or IPC_TIMEOUT. After a failure the buffer's
// content is unspecified and the stream is out of step.
TSL_IPC_EXPORT std::uint32_t IpcReceive(void* connection, void* buffer, std::uint32_t size,
                                        std::uint32_t timeout);

// One piece of a gathered send.
struct IpcPiece {
    const void* data;    // the bytes
    std::uint32_t size;  // how many
    std::uint32_t
        timeout;  // from the moment the piece before it was sent whole (or the call began)
};

// Sends the pieces in order as one stream, with as few system calls as the socket allows; the bytes
// on the wire are those of one IpcSend per piece. results[i] receives what IpcSend of piece i would
// have returned; after the first piece that failed, the others are not sent and get 0. Result: the
// number of pieces sent whole, or IPC_ERROR (results not written) when the handle or the arguments
// are refused.
TSL_IPC_EXPORT std::uint32_t IpcSendPieces(void* connection, const IpcPiece* pieces,
                                           std::uint32_t count, std::uint32_t* results);

// Server side. IpcListen creates <root>/ipc (and its missing parents, 0755 whatever the umask)
// when it is missing and listens at the name, on a socket file of mode 0600.
// Result: a server handle, or 0 when the name is invalid or taken by a live server, the folder
// fails the trust check, or the socket cannot be made. A socket file that nobody listens at any
// more is replaced; to tell, the call connects to it once, so a live server there sees a client
// that leaves at once.
TSL_IPC_EXPORT void* IpcListen(const char* server_name);

// IpcListen for a server that serves every local user: the socket file is made 0666 before the
// server listens (on Windows every instance of the pipe lets each authenticated user open, read
// and write it, but not add instances). The results and failures are those of IpcListen, and
// clients check such a server as any other. Any local user may then connect, so the server must
// decide itself what each client may do, by IpcPeerCredentials, IpcPeerGroups (Linux) or
// IpcPeerTrusted.
TSL_IPC_EXPORT void* IpcListenForAllUsers(const char* server_name);

#if !defined(_WIN32)
// Serves the name on a listening socket made by someone else and passed in, as a service manager
// does with socket activation. The socket must be a listening Unix stream socket bound to the
// name's socket file (the same file that <root>/ipc/NAME is), and the folder and that file must
// pass the trust check clients apply. Result: a server handle, or 0 with the descriptor left
// open. On success the descriptor passed in is closed (the server keeps a copy of its own).
// IpcStop leaves the socket file: it belongs to whoever made it, who may go on listening on it.
TSL_IPC_EXPORT void* IpcListenSocket(int socket_fd, const char* server_name);
#endif

#if !defined(_WIN32)
// The socket descriptor behind an open server or connection handle, for a server that waits on
// many connections at once (epoll, poll) instead of one blocking call per connection. -1 for a
// handle that is neither. The descriptor stays the handle's: the caller never closes it, changes
// its flags or shares it with another process, and it is valid until the handle is closed (take
// it out of any epoll set first). A listening socket is non-blocking: when it is readable,
// IpcAccept with a time-out of 0 takes the client. An accepted connection blocks: move bytes on
// it with recv and send under MSG_DONTWAIT (and MSG_NOSIGNAL), and then use no IpcReceive on
// that connection, whose own read-ahead would hold bytes the caller never sees.
// IpcPeerCredentials, IpcPeerGroups and IpcClose work on the handle as before.
TSL_IPC_EXPORT int IpcSocketDescriptor(void* handle);
#endif

#if defined(_WIN32)
// The pipe (a HANDLE) behind an open connection handle, for a server that waits on many
// connections at once (a completion port) instead of one blocking call per connection. 0 for a
// handle that is not a connection. The pipe was opened with FILE_FLAG_OVERLAPPED and stays the
// handle's: the caller never closes it nor duplicates it, and it is valid until the handle is
// closed. IpcClose cancels the caller's transfers still in flight on it; their completions still
// come, so their buffers and OVERLAPPED must stay until then. Once the caller moves bytes on the
// pipe (or binds it to a completion port), it uses no IpcReceive, IpcSend or IpcSendPieces on
// that connection. IpcPeerCredentials, IpcPeerTrusted and IpcClose work on the handle as before.
TSL_IPC_EXPORT void* IpcPipeHandle(void* handle);
#endif

// Waits at most `timeout` for the next client. Result: a connection handle for IpcSend, IpcReceive
// and IpcClose; IPC_REFUSED_HANDLE when the time-out passed; 0 when the server handle is refused,
// the server was stopped (also by another thread during the wait), or the accept failed.
TSL_IPC_EXPORT void* IpcAccept(void* server, std::uint32_t timeout);

// Stops listening: a wait in IpcAccept ends, and the socket file is removed (when it is still the
// one IpcListen made). Connections already accepted stay open. 1, or IPC_ERROR for a handle
// that is not an open server.
TSL_IPC_EXPORT std::uint32_t IpcStop(void* server);

// The peer's process id and user id, as the kernel recorded them when the connection was made.
// 1, or 0 (nothing stored) for a handle that is not an open connection. On Windows the user id is
// the last sub-authority of the peer process's user SID (informative only: IpcPeerTrusted decides),
// and the result is also 0 when that process's token cannot be read (as a client cannot read a
// service's of the local system).
TSL_IPC_EXPORT std::uint32_t IpcPeerCredentials(void* connection, std::uint32_t* process_id,
                                                std::uint32_t* user_id);

#if !defined(_WIN32)
// The peer's groups, as the kernel recorded them when the connection was made: its group id
// first, then its supplementary groups. Up to `capacity` of them are stored in `groups` (none
// when it is null); the result is how many there are, more than `capacity` when they did not
// all fit. IPC_ERROR for a handle that is not an open connection, or when the kernel does not
// record a peer's supplementary groups (before Linux 4.13): the caller may then look the user's
// groups up instead.
TSL_IPC_EXPORT std::uint32_t IpcPeerGroups(void* connection, std::uint32_t* groups,
                                           std::uint32_t capacity);
#endif

// 1 when the peer of the connection passes the rule a client applies to its server (above): it
// runs as the calling user or the administrator. On Linux: uid 0 or the effective uid. On
// Windows, for a client's connection: the pipe's owner is the user, the local system or the
// Administrators group; for a server's: the client's process runs as the user or the local system
// or holds the Administrators group enabled. 0 otherwise, also for a handle that is not an open
// connection or a peer whose credentials (or pipe's owner) cannot be read.
TSL_IPC_EXPORT std::uint32_t IpcPeerTrusted(void* connection);

}  // extern "C"
