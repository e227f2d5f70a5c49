// A scripted IPC library for the service client's seam: it records every call (bytes, sizes,
// time-outs) and answers from a script, so tests can give results no real peer can be made to
// give. One instance at a time is in force, from construction to destruction; its calls may come
// from any thread (a mutex keeps the log), but scripts are meant for one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "tessaline/service/ipc_imports.h"

namespace tsl::test {

class ScriptedIpc {
public:
    enum class Op { connect, close, receive, send };
    struct Call {
        Op op;
        void* handle;
        std::uint32_t size;
        std::uint32_t timeout;
        std::vector<std::uint8_t> bytes;  // what was sent
        std::string name;                 // the server name of a connect
    };

    // With `gathered`, the table offers the gathered send; each piece is logged as one send.
    explicit ScriptedIpc(bool gathered = false) {
        table_ = {&connect, &close, &receive, &send, gathered ? &send_pieces : nullptr};
        active() = this;
        previous_ = tsl::service::set_ipc_imports(&table_);
    }
    ScriptedIpc(const ScriptedIpc&) = delete;
    ScriptedIpc& operator=(const ScriptedIpc&) = delete;
    ~ScriptedIpc() {
        tsl::service::set_ipc_imports(previous_);
        active() = nullptr;
    }

    // Results of the coming connects (then: kHandle).
    std::deque<void*> connect_results;
    // Results of the coming sends (then: the byte count).
    std::deque<std::uint32_t> send_results;
    // Results of the coming receives; a result that moves bytes takes them from `incoming`.
    // Without a scripted result, a receive takes its bytes from `incoming` when they are all
    // there (result: the count), else it fails with 0xFFFFFFFF.
    std::deque<std::uint32_t> receive_results;
    std::vector<std::uint8_t> incoming;

    std::vector<Call> calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    // The bytes of every send, in order.
    std::vector<std::uint8_t> sent_bytes() {
        std::vector<std::uint8_t> out;
        for (const Call& c : calls()) {
            out.insert(out.end(), c.bytes.begin(), c.bytes.end());
        }
        return out;
    }

    // NOLINTNEXTLINE(performance-no-int-to-ptr): handles are numbers
    static inline void* const kHandle = reinterpret_cast<void*>(std::uintptr_t{0x5000});

private:
    static ScriptedIpc*& active() {
        static ScriptedIpc* instance = nullptr;
        return instance;
    }
    void log(Call call) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(std::move(call));
    }
    static std::uint32_t next(std::deque<std::uint32_t>& script, std::uint32_t otherwise) {
        if (script.empty()) {
            return otherwise;
        }
        const std::uint32_t r = script.front();
        script.pop_front();
        return r;
    }

    static void* connect(const char* name, std::uint32_t timeout) {
        ScriptedIpc& s = *active();
        s.log({Op::connect, nullptr, 0, timeout, {}, name != nullptr ? name : ""});
        void* r = kHandle;
        if (!s.connect_results.empty()) {
            r = s.connect_results.front();
            s.connect_results.pop_front();
        }
        return r;
    }
    static std::uint32_t close(void* handle) {
        active()->log({Op::close, handle, 0, 0, {}, {}});
        return 1;
    }
    static std::uint32_t send(void* handle, const void* buffer, std::uint32_t size,
                              std::uint32_t timeout) {
        ScriptedIpc& s = *active();
        const auto* p = static_cast<const std::uint8_t*>(buffer);
        s.log({Op::send, handle, size, timeout, std::vector<std::uint8_t>(p, p + size), {}});
        return next(s.send_results, size);
    }
    static std::uint32_t send_pieces(void* handle, const IpcPiece* pieces, std::uint32_t count,
                                     std::uint32_t* results) {
        std::uint32_t whole = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            results[i] = 0;
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            results[i] = send(handle, pieces[i].data, pieces[i].size, pieces[i].timeout);
            if (results[i] == 0xFFFFFFFFu || results[i] == 0xFFFFFFFEu ||
                (results[i] == 0 && pieces[i].size != 0)) {
                break;
            }
            ++whole;
        }
        return whole;
    }
    static std::uint32_t receive(void* handle, void* buffer, std::uint32_t size,
                                 std::uint32_t timeout) {
        ScriptedIpc& s = *active();
        s.log({Op::receive, handle, size, timeout, {}, {}});
        const bool there = s.incoming.size() >= size;
        std::uint32_t r = next(s.receive_results, there ? size : 0xFFFFFFFFu);
        const bool moves = r != 0 && r != 0xFFFFFFFFu && r != 0xFFFFFFFEu;
        if (moves && there) {
            std::memcpy(buffer, s.incoming.data(), size);
            s.incoming.erase(s.incoming.begin(),
                             s.incoming.begin() + static_cast<std::ptrdiff_t>(size));
        } else if (moves) {
            r = 0xFFFFFFFFu;
        }
        return r;
    }

    tsl::service::IpcImports table_{};
    const tsl::service::IpcImports* previous_ = nullptr;
    std::mutex mutex_;
    std::vector<Call> calls_;
};

}  // namespace tsl::test
