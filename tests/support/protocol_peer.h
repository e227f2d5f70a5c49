// A peer of the service protocol for tests: it listens at a name through the IPC library and
// serves every client on a thread of its own with a handler the test gives. Helpers read one
// request (code word, then record frame) and write one reply frame with plain IPC transfers.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "tessaline/ipc.h"

namespace tsl::test {

struct Request {
    std::uint32_t code = 0;
    std::uint32_t announced = 0;
    std::vector<std::uint8_t> record;
};

inline std::uint32_t le32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Reads one request; false when the client went away or sent something that is not one.
inline bool read_request(void* connection, Request* out, std::uint32_t timeout = 10000) {
    std::uint8_t words[8];
    if (IpcReceive(connection, words, 8, timeout) != 8) {
        return false;
    }
    const std::vector<std::uint8_t> w(words, words + 8);
    out->code = le32_at(w, 0);
    out->announced = le32_at(w, 4);
    if (out->announced < 28 || out->announced > (1u << 24)) {
        return false;
    }
    out->record.resize(out->announced);
    return IpcReceive(connection, out->record.data(), out->announced, timeout) == out->announced;
}

// Sends raw bytes as they are.
inline bool send_bytes(void* connection, const std::vector<std::uint8_t>& bytes) {
    const auto size = static_cast<std::uint32_t>(bytes.size());
    return IpcSend(connection, bytes.data(), size, 10000) == size;
}

// Sends a record as a reply frame: its size word, then the record.
inline bool send_frame(void* connection, const std::vector<std::uint8_t>& record) {
    std::vector<std::uint8_t> frame(4);
    const auto size = static_cast<std::uint32_t>(record.size());
    for (int i = 0; i < 4; ++i) {
        frame[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
    }
    frame.insert(frame.end(), record.begin(), record.end());
    return send_bytes(connection, frame);
}

class ProtocolPeer {
public:
    using Handler = std::function<void(void* connection)>;

    ProtocolPeer(const char* name, Handler handler) : handler_(std::move(handler)) {
        server_ = IpcListen(name);
        if (server_ != nullptr) {
            acceptor_ = std::thread([this] { accept_loop(); });
        }
    }
    ProtocolPeer(const ProtocolPeer&) = delete;
    ProtocolPeer& operator=(const ProtocolPeer&) = delete;
    ~ProtocolPeer() {
        if (server_ != nullptr) {
            IpcStop(server_);
            acceptor_.join();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (void* c : connections_) {
                IpcClose(c);  // ends handlers that still wait for their client
            }
        }
        for (std::thread& t : workers_) {
            t.join();
        }
    }

    bool listening() const { return server_ != nullptr; }

private:
    void accept_loop() {
        for (;;) {
            void* c = IpcAccept(server_, IPC_INFINITE);
            if (c == nullptr) {
                return;  // stopped
            }
            // NOLINTNEXTLINE(performance-no-int-to-ptr): handles are numbers
            if (c == reinterpret_cast<void*>(std::uintptr_t{0xFFFFFFFE})) {
                continue;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            connections_.push_back(c);
            workers_.emplace_back([this, c] { handler_(c); });
        }
    }

    Handler handler_;
    void* server_ = nullptr;
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<void*> connections_;
    std::vector<std::thread> workers_;
};

}  // namespace tsl::test
