// A server in a process of its own for the named-pipe tests: `pipe_peer NAME PID` listens at
// NAME, accepts one client, echoes 4 bytes back and leaves. Exit code 0 when that client was
// process PID and passed the trust rule; 1 when it did not; 2 when the exchange failed.
#include <windows.h>

#include <cstdint>
#include <cstdlib>

#include "tessaline/ipc.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        return 2;
    }
    void* server = IpcListen(argv[1]);
    if (server == nullptr) {
        return 2;
    }
    void* peer = IpcAccept(server, 20000);
    char bytes[4] = {};
    int result = 2;
    if (peer != nullptr && peer != IpcRefusedHandle() && IpcReceive(peer, bytes, 4, 5000) == 4 &&
        IpcSend(peer, bytes, 4, 5000) == 4) {
        std::uint32_t pid = 0;
        const bool known = IpcPeerCredentials(peer, &pid, nullptr) == 1 &&
                           pid == std::strtoul(argv[2], nullptr, 10) && IpcPeerTrusted(peer) == 1;
        result = known ? 0 : 1;
        // The client reads the echo and closes first: what was sent is not lost by leaving.
        IpcReceive(peer, bytes, 1, 5000);
    }
    IpcClose(peer);
    IpcStop(server);
    return result;
}
