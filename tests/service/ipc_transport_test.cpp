// Record framing on the IPC channel, against the scripted IPC library: the exact bytes and
// time-outs handed to it, every result value it can give, and the last-error side channel.
#include "tessaline/service/ipc_transport.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "support/record_bytes.h"
#include "support/scripted_ipc.h"
#include "tessaline/platform/last_error.h"

namespace {

using tsl::test::RecordBytes;
using tsl::test::ScriptedIpc;
using Op = ScriptedIpc::Op;
using Bytes = std::vector<std::uint8_t>;

void* const kHandle = ScriptedIpc::kHandle;

// The record must come from the heap, because IPCSendPolicy frees it when asked to and the tests
// pass it to PolicyFree otherwise. The bytes are copied unchecked, so broken records can be built
// too.
POLICY* heap_record(const Bytes& bytes) {
    auto* r = static_cast<POLICY*>(std::malloc(bytes.size()));
    std::memcpy(r, bytes.data(), bytes.size());
    return r;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(IpcSendCmd, SendsOnePacketAndPassesTheRawResultOn) {
    struct Case {
        DWORD send_result;
        int expected;
    };
    // A send that moved nothing still counts as sent here.
    for (const Case c :
         {Case{16, 1}, Case{1, 1}, Case{0, 1}, Case{IPC_ERROR, 0}, Case{IPC_TIMEOUT, 0}}) {
        ScriptedIpc ipc;
        // One scripted result is enough, since a command is a single send.
        ipc.send_results = {c.send_result};
        SetLastError(77);
        EXPECT_EQ(IPCSendCmd(kHandle, 0xF0000205, 1234), c.expected) << c.send_result;
        // The raw result becomes the last error even on success: a full send leaves 16 there.
        // IPCSendPolicy differs and leaves 0 in every case below.
        EXPECT_EQ(GetLastError(), c.send_result);
        const auto calls = ipc.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].handle, kHandle);
        EXPECT_EQ(calls[0].timeout, 1234u);
        // The packet has a fixed 16 bytes: the code as a little-endian word, then 12 zero bytes.
        // It has neither a size word nor a record behind it.
        EXPECT_EQ(calls[0].bytes, RecordBytes::le32(0xF0000205) + Bytes(12, 0));
    }
    ScriptedIpc ipc;
    SetLastError(77);
    // Without a handle the call fails before reaching the library, and the last error is reset to
    // 0, not left at its old value.
    EXPECT_EQ(IPCSendCmd(nullptr, 0xF0000205, 10), 0);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_TRUE(ipc.calls().empty());
}

TEST(IpcSendPolicy, SendsSizeWordThenRecordAndSkipsTheRecordWhenTheWordFailed) {
    const Bytes record = RecordBytes(0xF0000110).finish();  // 28 bytes
    struct Case {
        std::deque<std::uint32_t> results;  // the IPC library's
        int expected;
        std::size_t sends;
    };
    // An empty list lets the library double succeed by itself. The word and the record must both
    // move something: {4, 0} fails here, although IPCSendCmd accepts a 0. Failure on the first
    // send means the record is never offered.
    const Case cases[] = {
        {{}, 1, 2},
        {{0}, 0, 1},
        {{IPC_ERROR}, 0, 1},
        {{IPC_TIMEOUT}, 0, 1},
        {{4, 0}, 0, 2},
        {{4, IPC_ERROR}, 0, 2},
        {{4, IPC_TIMEOUT}, 0, 2},
    };
    for (const Case& c : cases) {
        // Each outcome runs with and without release, because the ownership rule must hold on
        // failure as well: with release 1 the record is gone after the call, whatever the result.
        for (int release : {0, 1}) {
            ScriptedIpc ipc;
            ipc.send_results = c.results;
            POLICY* r = heap_record(record);
            SetLastError(77);
            EXPECT_EQ(IPCSendPolicy(kHandle, r, release, 4321), c.expected);
            EXPECT_EQ(GetLastError(), 0u);
            const auto calls = ipc.calls();
            ASSERT_EQ(calls.size(), c.sends);
            EXPECT_EQ(calls[0].bytes, RecordBytes::le32(28));
            // Both sends get the caller's full time-out, so the two together may wait up to twice
            // as long.
            EXPECT_EQ(calls[0].timeout, 4321u);
            if (c.sends == 2) {
                EXPECT_EQ(calls[1].bytes, record);
                EXPECT_EQ(calls[1].timeout, 4321u);
            }
            if (release == 0) {
                PolicyFree(r);  // still the caller's (the leak checker finds a missing free)
            }
        }
    }
    ScriptedIpc ipc;
    SetLastError(77);
    EXPECT_EQ(IPCSendPolicy(nullptr, heap_record(record), 1, 10), 0);  // freed all the same
    // A null record is refused before the size word goes out, so the peer is not left waiting for
    // a body.
    EXPECT_EQ(IPCSendPolicy(kHandle, nullptr, 1, 10), 0);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_TRUE(ipc.calls().empty());
}

TEST(IpcRecvPolicy, AcceptsOnlyFramesWhoseSizeIsSound) {
    const Bytes smallest = RecordBytes(0x81).finish();
    const Bytes with_entry = RecordBytes(0x81).dword(1010, 5).finish();
    Bytes lying = with_entry;  // its size field claims 4 bytes less than its frame announced
    // Offset 8 is the size field. The frame announces 40 bytes while the record claims 36, and the
    // two must agree exactly.
    RecordBytes::put(lying, 8, static_cast<std::uint32_t>(lying.size() - 4));
    Bytes unterminated = with_entry;  // the terminator's id is not 0: the entries run on
    // The terminator takes the last 12 bytes, so its id is at offset 28 of this 40-byte record.
    // With 9 there, a walk over the entries finds no end inside the block.
    RecordBytes::put(unterminated, unterminated.size() - 12, 9);
    struct Case {
        const char* what;
        Bytes incoming;
        std::deque<std::uint32_t> results;  // the IPC library's
        bool accepted;
        std::size_t receives;
        DWORD last_error;
    };
    // The last error is the result of the last receive, not a reason for the refusal. A size of 27
    // leaves 4, the result of reading the word, and a record rejected after a complete body leaves
    // 40. A refused size costs one receive because the body is never requested.
    const Case cases[] = {
        {"smallest", RecordBytes::le32(28) + smallest, {}, true, 2, 28},
        {"an entry", RecordBytes::le32(40) + with_entry, {}, true, 2, 40},
        {"raw success values pass on", RecordBytes::le32(28) + smallest, {1, 7}, true, 2, 7},
        {"27 is refused unread", RecordBytes::le32(27) + smallest, {}, false, 1, 4},
        {"0 is refused unread", RecordBytes::le32(0) + smallest, {}, false, 1, 4},
        {"0x8FFFFFFF is refused unread", RecordBytes::le32(0x8FFFFFFF) + smallest, {}, false, 1, 4},
        {"size field differs", RecordBytes::le32(40) + lying, {}, false, 2, 40},
        {"no terminator", RecordBytes::le32(40) + unterminated, {}, false, 2, 40},
        {"size word fails", RecordBytes::le32(28), {IPC_TIMEOUT}, false, 1, IPC_TIMEOUT},
        {"size word moves nothing", RecordBytes::le32(28), {0}, false, 1, 0},
        {"body fails", RecordBytes::le32(28) + smallest, {4, IPC_ERROR}, false, 2, IPC_ERROR},
        {"body moves nothing", RecordBytes::le32(28) + smallest, {4, 0}, false, 2, 0},
        {"body short", RecordBytes::le32(40) + smallest, {}, false, 2, IPC_ERROR},
    };
    for (const Case& c : cases) {
        ScriptedIpc ipc;
        ipc.incoming = c.incoming;
        ipc.receive_results = c.results;
        SetLastError(77);
        POLICY* r = IPCRecvPolicy(kHandle, 555);
        // Read straight after the call, before other code can change the last error.
        EXPECT_EQ(GetLastError(), c.last_error) << c.what;
        EXPECT_EQ(r != nullptr, c.accepted) << c.what;
        if (r != nullptr) {
            // The first 4 incoming bytes are the size word, which is not part of the returned
            // record.
            EXPECT_EQ(tsl::test::bytes_of(r), Bytes(c.incoming.begin() + 4, c.incoming.end()))
                << c.what;
        }
        // For refused frames r is null here, so the loop relies on PolicyFree accepting null.
        PolicyFree(r);
        const auto calls = ipc.calls();
        ASSERT_EQ(calls.size(), c.receives) << c.what;
        EXPECT_EQ(calls[0].size, 4u);
        EXPECT_EQ(calls[0].timeout, 555u);
    }
    ScriptedIpc ipc;
    SetLastError(77);
    EXPECT_EQ(IPCRecvPolicy(nullptr, 10), nullptr);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_TRUE(ipc.calls().empty());
}

// The frame pair the client and the service share: the largest size is the caller's, and a
// refusal says why (the service logs it).
TEST(Frames, TheLimitIsTheCallersAndARefusalSaysWhy) {
    using tsl::service::FrameError;
    // An empty record has 28 bytes, and one word entry adds an 8-byte header and 4 bytes of data:
    // 28 + 12 = 40, exactly the limit passed below.
    const Bytes record = RecordBytes(0x81).dword(1010, 5).finish();  // 40 bytes
    Bytes lying = record;
    RecordBytes::put(lying, 8, 36);
    struct Case {
        const char* what;
        Bytes incoming;
        std::deque<std::uint32_t> results;  // the IPC library's
        FrameError why;
        std::size_t receives;
    };
    // The size word is judged before anything is allocated or read: 41 is over the limit and 27
    // under the minimum, so both stop after one receive. A mismatch can only be found in the body
    // and takes two.
    const Case cases[] = {
        {"at the limit", RecordBytes::le32(40) + record, {}, FrameError::none, 2},
        {"past the limit, unread",
         RecordBytes::le32(41) + record + Bytes{0},
         {},
         FrameError::size_refused,
         1},
        {"below 28, unread", RecordBytes::le32(27) + record, {}, FrameError::size_refused, 1},
        {"size field differs", RecordBytes::le32(40) + lying, {}, FrameError::size_mismatch, 2},
        {"word fails", RecordBytes::le32(40), {IPC_TIMEOUT}, FrameError::receive_failed, 1},
        {"body fails",
         RecordBytes::le32(40) + record,
         {4, IPC_ERROR},
         FrameError::receive_failed,
         2},
    };
    for (const Case& c : cases) {
        ScriptedIpc ipc;
        ipc.incoming = c.incoming;
        ipc.receive_results = c.results;
        // Preset to a reason that no case expects, so the function must write the reason even when
        // it succeeds.
        FrameError why = FrameError::out_of_memory;
        DWORD raw = 77;
        POLICY* r = tsl::service::receive_frame(kHandle, 40, 300, &raw, &why);
        EXPECT_EQ(why, c.why) << c.what;
        EXPECT_EQ(r != nullptr, c.why == FrameError::none) << c.what;
        EXPECT_EQ(ipc.calls().size(), c.receives) << c.what;
        PolicyFree(r);
    }
    // Sent with or without the gathered send, the same bytes with the same time-outs.
    for (const bool gathered : {false, true}) {
        ScriptedIpc ipc(gathered);
        POLICY* r = heap_record(record);
        EXPECT_TRUE(tsl::service::send_frame(kHandle, r, 900));
        PolicyFree(r);
        const auto calls = ipc.calls();
        ASSERT_EQ(calls.size(), 2u);
        // The joined bytes are compared, with the size word counted as part of the stream the peer
        // sees.
        EXPECT_EQ(calls[0].bytes + calls[1].bytes, RecordBytes::le32(40) + record);
        EXPECT_EQ(calls[0].timeout, 900u);
        EXPECT_EQ(calls[1].timeout, 900u);
    }
}

TEST(IpcRecvPolicy, GrowsTheBlockAsTheBytesArrive) {
    // A huge announcement with nothing behind it: the first block is small, and the failed
    // receive frees it.
    {
        ScriptedIpc ipc;
        // The largest size still accepted, as 0x8FFFFFFF is already refused. Reserving that much
        // on the word of the peer alone would cost over 2 GB.
        ipc.incoming = RecordBytes::le32(0x8FFFFFFE);
        std::size_t first_block = 0;
        ipc.receive_results = {4};
        EXPECT_EQ(IPCRecvPolicy(kHandle, 100), nullptr);
        const auto calls = ipc.calls();
        ASSERT_EQ(calls.size(), 2u);
        first_block = calls[1].size;
        EXPECT_LE(first_block, 64u * 1024);
        EXPECT_EQ(GetLastError(), IPC_ERROR);
    }
    // An honest large record comes whole, in growing pieces, and reports the whole count as one
    // receive of the body would have.
    RecordBytes big(0x81);
    // 300 KB of data make a record of 307236 bytes, well above the first block. With full-sized
    // steps the body arrives as 65536, 65536, 131072 and 45092 bytes.
    big.entry(2001, Bytes(std::size_t{300} * 1024, 0x5A));
    const Bytes record = big.finish();
    const auto size = static_cast<std::uint32_t>(record.size());
    ScriptedIpc ipc;
    ipc.incoming = RecordBytes::le32(size) + record;
    // The infinite time-out must reach each receive unchanged, not be shortened or divided among
    // the pieces.
    POLICY* r = IPCRecvPolicy(kHandle, 0xFFFFFFFF);
    ASSERT_NE(r, nullptr);
    // The last error is the sum over the pieces, not the count of the final one.
    EXPECT_EQ(GetLastError(), size);
    EXPECT_EQ(tsl::test::bytes_of(r), record);
#ifdef _WIN32
    // The heap is asked for the real block size, which shows that the growing block ended up large
    // enough for the whole record.
    EXPECT_GE(_msize(r), size);
#else
    EXPECT_GE(malloc_usable_size(r), size);
#endif
    PolicyFree(r);
    const auto calls = ipc.calls();
    ASSERT_GT(calls.size(), 2u);
    std::uint32_t total = 0;
    for (std::size_t i = 1; i < calls.size(); ++i) {
        // Index 0 is the size word, so the body starts at 1. After the first piece, a receive may
        // ask for at most as many bytes as have already arrived, so the block at most doubles.
        EXPECT_LE(calls[i].size, total == 0 ? 64u * 1024 : total) << i;  // never ahead of the bytes
        EXPECT_EQ(calls[i].timeout, 0xFFFFFFFFu);
        total += calls[i].size;
    }
    EXPECT_EQ(total, size);
}

}  // namespace
