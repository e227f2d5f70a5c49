// The service operations against the scripted IPC library: the exact request of every operation
// with its time-outs, the results every kind of reply gives, and connecting.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/encoder.h"
#include "support/protocol_peer.h"
#include "support/record_bytes.h"
#include "support/scripted_ipc.h"
#include "tessaline/records/scan_objects.h"
#include "tessaline/records/settings_ods.h"
#include "tessaline/records/settings_rtp.h"
#include "tessaline/records/status.h"
#include "tessaline/records/task_state.h"
#include "tessaline/service/cc_service_ipc_server.h"
#include "tessaline/service/task_descriptors.h"

namespace {

using tsl::test::Encoder;
using tsl::test::RecordBytes;
using tsl::test::ScriptedIpc;
using Op = ScriptedIpc::Op;
using Bytes = std::vector<std::uint8_t>;

// Differs from the fixed 5, 10, 1000, 20000 and 60000 used below, so a check on it shows whether
// an operation passed the caller's time-out on or put its own in its place.
constexpr DWORD kCallerTimeout = 1234;

// Makes Connect public, so a test can open the connection by itself. ReconnectToServicePart would
// also send an announcement, which would show up among the requests being checked.
class Connection : public CInterfaceCCServiceIPCServer {
public:
    using CInterfaceCCServiceIPCServer::Connect;
};

// One request as the scripted library saw it: the code word, then the frame's size word and
// record, with the time-out of the code word and of the frame.
struct Sent {
    // Read as a little-endian word from the first of the three sends of a request.
    DWORD code = 0;
    DWORD code_timeout = 0;
    // The third send, without the size word in front of it; requests_of compares the two before
    // dropping the size.
    Bytes record;
    DWORD frame_timeout = 0;
};

// Groups the library's sends by three: code word, size word, record. Connects, receives and closes
// are skipped, so the result doesn't depend on what happens between the sends. Failures are
// reported with EXPECT because gtest's ASSERT macros only work in functions that return void.
std::vector<Sent> requests_of(ScriptedIpc& ipc) {
    std::vector<ScriptedIpc::Call> sends;
    for (const auto& call : ipc.calls()) {
        if (call.op == Op::send) {
            sends.push_back(call);
        }
    }
    std::vector<Sent> out;
    // With three sends the loop runs once (0 + 2 < 3) and stops at i = 3. A trio cut short, as
    // after a refused code word, is left out here and reported by the remainder check after the
    // loop.
    for (std::size_t i = 0; i + 2 < sends.size(); i += 3) {
        EXPECT_EQ(sends[i].size, 4u);
        EXPECT_EQ(sends[i + 1].bytes, RecordBytes::le32(sends[i + 2].size));
        // The size word and the record have to go out with the same time-out, which is why Sent
        // keeps a single frame_timeout for both.
        EXPECT_EQ(sends[i + 1].timeout, sends[i + 2].timeout);
        out.push_back({tsl::test::le32_at(sends[i].bytes, 0), sends[i].timeout, sends[i + 2].bytes,
                       sends[i + 2].timeout});
    }
    EXPECT_EQ(sends.size() % 3, 0u);
    return out;
}

// Puts a record into the form in which a reply travels: its length as a little-endian word, then
// its bytes. A record without entries has 28 bytes, so its frame has 32. Unlike a request, a reply
// has no code word in front.
Bytes frame(const Bytes& record) {
    Bytes out = RecordBytes::le32(static_cast<std::uint32_t>(record.size()));
    out.insert(out.end(), record.begin(), record.end());
    return out;
}

// Serialises an object through its own Store, so expected bytes come from the same code that the
// operations use. Store hands over a record that the caller must free; the bytes are copied out
// before that happens.
Bytes stored(CBase& object) {
    POLICY* p = nullptr;
    object.Store(&p);
    Bytes out = tsl::test::bytes_of(p);
    PolicyFree(p);
    return out;
}

// The CBase record of a versioned record with an empty name.
Bytes base_part(DWORD type) {
    // Takes 49 bytes: 28 for a record without entries, 8 + 1 for the empty text with its
    // terminating zero, and 8 + 4 for the number. The sizes checked at the end of the first test
    // build on this.
    return RecordBytes(type).text(1001, "").dword(1002, 0).finish();
}

// A stored quarantine command as the service receives it.
Bytes quarantine_request(const Bytes& marshalled) {
    // Two records are nested here: the marshalled command is entry 1002 of a 9063 record, next to
    // its base part in entry 1001, and that whole record is entry 1001 of the request.
    const Bytes command =
        RecordBytes(9063).record(1001, base_part(9063)).entry(1002, marshalled).finish();
    return RecordBytes(0xF0000114).record(1001, command).finish();
}

// The entry 1004 expected from the removable media task: a record of type 134, the type that the
// settings query also names for a CCODSScanObjects_v1. Its marshalled part has one envelope of
// type 133 nested in the outer one.
Bytes removable_media_buffer() {
    return RecordBytes(134)
        .record(1001, base_part(134))
        .entry(1002, Encoder().envelope(134, 1).word(1).envelope(133, 1).word(6).word(0))
        .finish();
}

TEST(ServiceOperations, EachSendsItsExactRequestWithItsTimeOuts) {
    // Used by both the settings request and the settings query, whose lambdas hold it by
    // reference. Its expected bytes are taken once, before any case runs, so nothing a case does
    // to the list can change what is expected.
    Private::CCODSScanObjects_v1 list;
    list.m_strName = "mine";
    list.Objects.emplace_back(2, u"C:\\x");
    const Bytes stored_list = stored(list);

    // One operation and the single request it must produce. The expected code word isn't listed on
    // its own, because it has to equal the first word of the record.
    struct Case {
        const char* what;
        std::function<void(Connection&)> run;
        Bytes record;
        DWORD timeout;  // of the code word; the frame always goes with 60000
    };
    // No replies are scripted, so the queries in this table fail; their results are dropped and
    // only the request counts. Both delete operations are given 1234 yet must use 20000 for the
    // code word, and IsTaskStarted, called without a time-out, must use 60000.
    const Case cases[] = {
        {"quit", [](Connection& c) { c.SendQuitCommand(kCallerTimeout); },
         RecordBytes(0xF0000205).finish(), kCallerTimeout},
        {"settings of a plain CBase: 85 bytes",
         [](Connection& c) {
             // A plain CBase is sent as a bare base part with type 0x10000001, whereas a versioned
             // record is sent as everything its Store yields.
             CBase plain;
             c.SendUserSettingsToService(plain, kCallerTimeout);
         },
         RecordBytes(0xF0000110).record(2001, base_part(0x10000001)).finish(), kCallerTimeout},
        {"settings of a versioned record",
         [&](Connection& c) { c.SendUserSettingsToService(list, kCallerTimeout); },
         RecordBytes(0xF0000110).record(2001, stored_list).finish(), kCallerTimeout},
        {"settings query",
         [&](Connection& c) { c.GetUserSettingsFromService(list, kCallerTimeout); },
         RecordBytes(0xF0000111).dword(2001, 134).finish(), kCallerTimeout},
        {"task state",
         [](Connection& c) {
             // Only the task's name goes into the request; the info object is there to be filled
             // from a reply.
             Private::CCTaskStateInfo_v1 info;
             c.GetTaskState("CCT_FullScan", info, kCallerTimeout);
         },
         RecordBytes(0xF0000106).text(1001, "CCT_FullScan").finish(), kCallerTimeout},
        {"task state without a name",
         [](Connection& c) { c.GetTaskState(nullptr, static_cast<DWORD*>(nullptr), 5); },
         RecordBytes(0xF0000106).finish(), 5},
        {"is the task started", [](Connection& c) { c.IsTaskStarted("CCT_Updater"); },
         RecordBytes(0xF0000106).text(1001, "CCT_Updater").finish(), 60000},
        {"load percentage", [](Connection& c) { c.GetAVSLoadPercent(kCallerTimeout); },
         RecordBytes(0xF0000112).finish(), kCallerTimeout},
        {"report id", [](Connection& c) { c.GetTaskReportID("CCT_Updater", kCallerTimeout); },
         RecordBytes(0xF0000113).text(1001, "CCT_Updater").finish(), kCallerTimeout},
        {"report id without a name", [](Connection& c) { c.GetTaskReportID(nullptr, 5); },
         RecordBytes(0xF0000113).finish(), 5},
        {"delete one report record",
         [](Connection& c) { c.DeleteReportManagerRecord(-5, kCallerTimeout); },
         RecordBytes(0xF0000115).dword(1001, 0xFFFFFFFB).finish(), 20000},
        {"delete all report records",
         [](Connection& c) { c.DeleteAllReportManagerRecords(kCallerTimeout); },
         RecordBytes(0xF0000116).finish(), 20000},
        {"update task, no text",
         [](Connection& c) {
             // A null text leaves entry 1010 out altogether. The removable media case passes an
             // empty string instead, and there the entry must be present.
             CUpdaterTask task;
             c.ManageTask(task, CCTMC_Start, nullptr);
         },
         RecordBytes(0xF0000102).dword(1001, 1).text(1002, "CCT_Updater").dword(1003, 3).finish(),
         20000},
        {"full scan with a text",
         [](Connection& c) {
             CFullScanTask task;
             // A value outside the named commands must reach entry 1001 unchanged: the operation
             // passes the command on without checking it against the enumeration.
             c.ManageTask(task, static_cast<CCTaskManagementCommand>(0xABCD), "now");
         },
         RecordBytes(0xF0000102)
             .dword(1001, 0xABCD)
             .text(1002, "CCT_FullScan")
             .dword(1003, 1)
             .text(1010, "now")
             .finish(),
         20000},
        {"removable media: the 121-byte buffer",
         [](Connection& c) {
             // Besides the name and the number in entry 1003, this task adds its scan objects as
             // entry 1004, which the update and full scan requests don't have.
             CRemovableObjectsScanTask task;
             c.ManageTask(task, CCTMC_Pause, "");
         },
         RecordBytes(0xF0000102)
             .dword(1001, 3)
             .text(1002, "CCT_RemovableScan")
             .dword(1003, 1)
             .entry(1004, removable_media_buffer())
             .text(1010, "")
             .finish(),
         20000},
        {"cancel quarantine operation: 150 bytes",
         [](Connection& c) { c.CancelQuarantineOperation(kCallerTimeout); },
         quarantine_request(Encoder().envelope(9063, 1).word(6).word(0).word(0).byte(0)),
         kCallerTimeout},
        {"add no files, flag set",
         [](Connection& c) { c.AddFilesToQuarantine({}, true, kCallerTimeout); },
         quarantine_request(Encoder().envelope(9063, 1).word(1).word(0).word(0).byte(1)),
         kCallerTimeout},
        {"add files",
         [](Connection& c) {
             // Shows the layout shared by the quarantine commands: command word, number of paths
             // and the paths, number of ids and the ids, then the flag byte. Here that is 1, then
             // 2 with two strings, then 0, then 0.
             c.AddFilesToQuarantine({"abc", "C:\\d e"}, false, 7);
         },
         quarantine_request(Encoder()
                                .envelope(9063, 1)
                                .word(1)
                                .word(2)
                                .narrow("abc")
                                .narrow("C:\\d e")
                                .word(0)
                                .byte(0)),
         7},
        {"remove",
         [](Connection& c) {
             // Ids are signed and travel as their two's complement words, so -2 becomes
             // 0xFFFFFFFE. The path count stays in place as 0 even though this command takes no
             // paths.
             c.RemoveFromQuarantine({7, -2}, true, 7);
         },
         quarantine_request(
             Encoder().envelope(9063, 1).word(2).word(0).word(2).word(7).word(0xFFFFFFFE).byte(1)),
         7},
        {"scan", [](Connection& c) { c.ScanQuarantine({3}, false, 7); },
         quarantine_request(Encoder().envelope(9063, 1).word(3).word(0).word(1).word(3).byte(0)),
         7},
        {"restore: the flag is never set",
         [](Connection& c) { c.RestoreFromQuarantine({1}, {"p"}, 7); },
         quarantine_request(
             Encoder().envelope(9063, 1).word(4).word(1).narrow("p").word(1).word(1).byte(0)),
         7},
        {"forced restore differs only in the command",
         [](Connection& c) { c.ForcedRestoreFromQuarantine({1}, {"p"}, 7); },
         quarantine_request(
             Encoder().envelope(9063, 1).word(5).word(1).narrow("p").word(1).word(1).byte(0)),
         7},
        {"check items for sending",
         [](Connection& c) {
             // The ids 4 and 5 follow their count of 2, and the true flag becomes the last byte,
             // 1.
             c.CheckQuarantineItemsForSendingToQV({4, 5}, true, 7);
         },
         quarantine_request(
             Encoder().envelope(9063, 1).word(7).word(0).word(2).word(4).word(5).byte(1)),
         7},
        {"check and lock", [](Connection& c) { c.CheckAndLockQuarantineState(7); },
         quarantine_request(Encoder().envelope(9063, 1).word(8).word(0).word(0).byte(0)), 7},
        {"release", [](Connection& c) { c.ReleaseQuarantine(7); },
         quarantine_request(Encoder().envelope(9063, 1).word(9).word(0).word(0).byte(0)), 7},
        {"mark as sent: 11, never 10",
         [](Connection& c) { c.MarkQuarantineItemsAsSentToQV({9}, 7); },
         quarantine_request(Encoder().envelope(9063, 1).word(11).word(0).word(1).word(9).byte(0)),
         7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own library and connection, so the recorded calls belong to one
        // operation. The library is declared first and therefore outlives the connection.
        ScriptedIpc ipc;
        Connection connection;
        connection.Connect(10);
        c.run(connection);
        const std::vector<Sent> sent = requests_of(ipc);
        // Has to stop the test on failure, since the checks below index the first element.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].code, tsl::test::le32_at(c.record, 0));
        EXPECT_EQ(sent[0].record, c.record);
        // Only the code word follows the operation's time-out. The frame keeps 60000 even when the
        // caller asked for 5 or 7.
        EXPECT_EQ(sent[0].code_timeout, c.timeout);
        EXPECT_EQ(sent[0].frame_timeout, 60000u);
    }
    // 28 for the outer record, 8 for the entry's header and 49 for the base part make 85. This and
    // the next two checks pin the expected bytes themselves, so a mistake in the helpers can't go
    // unnoticed by matching on both sides.
    EXPECT_EQ(RecordBytes(0xF0000110).record(2001, base_part(0x10000001)).finish().size(), 85u);
    // 28 for the record, 8 + 49 for the base part and 8 + 28 for the marshalled entry, which is
    // made of two 8-byte envelopes and three words.
    EXPECT_EQ(removable_media_buffer().size(), 121u);
    // The marshalled command has 21 bytes: an 8-byte envelope, three words and the flag. The
    // command record is then 28 + 57 + 29 = 114, and the request around it 28 + 8 + 114 = 150.
    EXPECT_EQ(
        quarantine_request(Encoder().envelope(9063, 1).word(6).word(0).word(0).byte(0)).size(),
        150u);
}

// A query and the reply entry it reads.
struct Query {
    const char* what;
    // The entry the query looks for. The test also sends the good data under this number plus one,
    // which must count as missing.
    DWORD entry;
    Bytes good;      // the entry's data in a well-formed reply
    Bytes overlong;  // data that claims more than the entry holds
    // Runs the query; the text shows its result and what it loaded.
    std::function<std::string(Connection&)> run;
    // The text expected from run for a usable reply; failed is the one for every other reply, and
    // it also shows that the caller's variables kept their old values.
    std::string answered;
    std::string failed;
};

// Builds the table of queries. Each run starts with recognisable old values in its targets, so its
// text tells a loaded result from an untouched one.
std::vector<Query> queries() {
    Private::CCODSScanObjects_v1 sent;
    sent.Objects.emplace_back(1, u"C:\\a");
    sent.Objects.emplace_back(2, u"C:\\b");
    const Bytes list = stored(sent);
    // Offset 8 of a record holds its own length. The 12 added to it is what follows the last entry
    // of a record: 28 bytes for an empty one less the 16 of its header. A check against the end of
    // the reply alone would accept this.
    Bytes claims_more = list;
    // The size field reaches into the reply's terminator: inside the reply, outside the entry.
    RecordBytes::put(claims_more, 8, static_cast<std::uint32_t>(list.size() + 12));
    const auto settings = [](Connection& c) {
        Private::CCODSScanObjects_v1 target;
        // Must be replaced by a good reply, not added to: success reads "1 1 2", the result and
        // the two loaded types. After a failure the old object is still there, giving "0 9".
        target.Objects.emplace_back(9, u"old");
        const int r = c.GetUserSettingsFromService(target, kCallerTimeout);
        std::string text = std::to_string(r);
        for (const auto& o : target.Objects) {
            text += " " + std::to_string(o.ObjectType);
        }
        return text;
    };
    Private::CCTaskStateInfo_v1 reported;
    reported.State = 6;
    reported.StateParam = 77;
    reported.AuxValue = 5;
    reported.Data = {1, 2, 3};
    const Bytes state = stored(reported);
    Bytes state_claims_more = state;
    // One byte too many is enough here: the record claims to end just past its entry, and the
    // query must refuse it.
    RecordBytes::put(state_claims_more, 8, static_cast<std::uint32_t>(state.size() + 1));
    const auto task_state = [](Connection& c) {
        Private::CCTaskStateInfo_v1 info;
        // Stays 99 when the query fails. The rest of that failure text, 0, 4294967295 and 0, is
        // what a newly made info holds in StateParam, AuxValue and the size of Data.
        info.State = 99;
        const int r = c.GetTaskState("CCT_FullScan", info, kCallerTimeout);
        return std::to_string(r) + " " + std::to_string(info.State) + " " +
               std::to_string(info.StateParam) + " " + std::to_string(info.AuxValue) + " " +
               std::to_string(info.Data.size());
    };
    // This form returns the state itself and writes the parameter through the pointer, so a good
    // reply gives "6 77". On failure it returns 0 and leaves the parameter alone: 0xAAAA prints as
    // 43690.
    const auto state_only = [](Connection& c) {
        DWORD param = 0xAAAA;
        const DWORD r = c.GetTaskState("CCT_FullScan", &param, kCallerTimeout);
        return std::to_string(r) + " " + std::to_string(param);
    };
    return {
        {"settings", 2001, list, claims_more, settings, "1 1 2", "0 9"},
        {"task state", 1010, state, state_claims_more, task_state, "1 6 77 5 3",
         "0 99 0 4294967295 0"},
        {"state and its parameter", 1010, state, state_claims_more, state_only, "6 77", "0 43690"},
        {"load percentage",
         1001,
         RecordBytes::le32(42),
         {42, 0},
         [](Connection& c) { return std::to_string(c.GetAVSLoadPercent(kCallerTimeout)); },
         "42",
         "0"},
        {"report id",
         1001,
         RecordBytes::le32(0x80000001u),
         {1, 0, 0},
         [](Connection& c) {
             // The id 0x80000001 comes back as -2147483647, so a negative result alone doesn't
             // mean failure; -1 does. The too-short data has three bytes where the value needs
             // four.
             return std::to_string(c.GetTaskReportID("CCT_FullScan", kCallerTimeout));
         },
         std::to_string(static_cast<int>(0x80000001u)),
         "-1"},
    };
}

TEST(ServiceOperations, RepliesGiveTheirValueOnlyWhenTheEntryHoldsIt) {
    for (const Query& q : queries()) {
        SCOPED_TRACE(q.what);
        const DWORD code = 0xF0000000u;  // the reply's type is not looked at
        struct Reply {
            const char* what;
            Bytes bytes;  // what the peer sends; empty: nothing comes
            bool answered;
        };
        // The first two replies must be accepted: the entry is found by its number, not by its
        // position. The other four must all give the query's failure text, whatever the reason.
        const Reply replies[] = {
            {"well-formed", frame(RecordBytes(code).entry(q.entry, q.good).finish()), true},
            {"after other entries",
             frame(RecordBytes(code).dword(7, 1).entry(q.entry, q.good).finish()), true},
            {"empty", frame(RecordBytes(code).finish()), false},
            {"entry missing", frame(RecordBytes(code).entry(q.entry + 1, q.good).finish()), false},
            {"entry too small for what it claims",
             frame(RecordBytes(code).entry(q.entry, q.overlong).finish()), false},
            {"no reply", {}, false},
        };
        for (const Reply& r : replies) {
            SCOPED_TRACE(r.what);
            ScriptedIpc ipc;
            ipc.incoming = r.bytes;
            Connection connection;
            connection.Connect(10);
            EXPECT_EQ(q.run(connection), r.answered ? q.answered : q.failed);
            // Unlike a request's frame, which has a fixed time-out, every read of the reply uses
            // the one the caller gave.
            for (const auto& call : ipc.calls()) {
                if (call.op == Op::receive) {
                    EXPECT_EQ(call.timeout, kCallerTimeout);
                }
            }
            // Holds for refused replies as well. Bytes left behind would be taken for the start of
            // the next reply.
            EXPECT_TRUE(ipc.incoming.empty());  // the whole reply was read
        }
    }
}

// A stored record with its type word replaced.
Bytes with_type(Bytes record, DWORD type) {
    RecordBytes::put(record, 0, type);
    return record;
}

// A stored versioned record whose envelope carries another version (entry 1002 follows the
// header and entry 1001).
Bytes with_envelope_version(Bytes record, DWORD version) {
    const std::size_t fields = 16 + 8 + tsl::test::le32_at(record, 20) + 8;
    RecordBytes::put(record, fields + 4, version);
    return record;
}

// A query for a record answered with records of this kind and of another: `right` and `foreign`
// are the stored records (named "reply" and "intruder"), `newer_loaded` what the target stores
// after loading `right` marked as a newer version (its name and type, but none of its fields).
// `prepare` gives a default record the target's own values (copies need not take the name).
template <typename Record, typename Prepare, typename Query>
void check_reply_kinds(DWORD entry, Prepare prepare, const Bytes& right, const Bytes& foreign,
                       const Bytes& newer_loaded, Query query) {
    Record fresh;
    prepare(fresh);
    const Bytes before = stored(fresh);
    const DWORD tag = fresh.m_dwRecordType;
    const DWORD foreign_tag = tsl::test::le32_at(foreign, 0);
    struct Reply {
        const char* what;
        Bytes record;
        int result;
        Bytes after;  // the target's stored record afterwards
    };
    const Reply replies[] = {
        {"the kind asked for", right, 1, right},
        {"a newer version of that kind", with_envelope_version(right, 2), 1, newer_loaded},
        {"another kind", foreign, 0, before},
        {"another kind under this kind's type word", with_type(foreign, tag), 0, before},
        {"this kind under another's type word", with_type(right, foreign_tag), 0, before},
    };
    for (const Reply& r : replies) {
        SCOPED_TRACE(r.what);
        ScriptedIpc ipc;
        ipc.incoming = frame(RecordBytes(0xF0000000u).entry(entry, r.record).finish());
        Connection connection;
        connection.Connect(10);
        Record target;
        prepare(target);
        EXPECT_EQ(query(connection, target), r.result);
        EXPECT_EQ(stored(target), r.after);
        EXPECT_TRUE(ipc.incoming.empty());
    }
}

TEST(ServiceOperations, RecordRepliesCountOnlyWhenOfTheKindAskedFor) {
    {
        SCOPED_TRACE("settings");
        const auto mine = [](Private::CUserSettingsRTP_v1& r) {
            r.m_strName = "mine";
            r.Mode = 3;
        };
        Private::CUserSettingsRTP_v1 reply;
        reply.m_strName = "reply";
        reply.m_dwType = 5;
        reply.Mode = 2;
        Private::CUserSettingsODS_v1 intruder;
        intruder.m_strName = "intruder";
        intruder.m_dwType = 9;
        Private::CUserSettingsRTP_v1 newer;
        mine(newer);
        newer.m_strName = "reply";
        newer.m_dwType = 5;
        check_reply_kinds<Private::CUserSettingsRTP_v1>(
            2001, mine, stored(reply), stored(intruder), stored(newer),
            [](Connection& c, CBase& target) {
                return c.GetUserSettingsFromService(target, kCallerTimeout);
            });
    }
    {
        SCOPED_TRACE("task state");
        const auto mine = [](Private::CCTaskStateInfo_v1& r) {
            r.m_strName = "mine";
            r.State = 99;
        };
        Private::CCTaskStateInfo_v1 reply;
        reply.m_strName = "reply";
        reply.m_dwType = 5;
        reply.State = 6;
        Private::CFullScanStatus_v1 intruder;
        intruder.m_strName = "intruder";
        intruder.State = 1;
        Private::CCTaskStateInfo_v1 newer;
        mine(newer);
        newer.m_strName = "reply";
        newer.m_dwType = 5;
        check_reply_kinds<Private::CCTaskStateInfo_v1>(
            1010, mine, stored(reply), stored(intruder), stored(newer),
            [](Connection& c, Private::CCTaskStateInfo_v1& target) {
                return c.GetTaskState("CCT_FullScan", target, kCallerTimeout);
            });

        // The state alone: no state and nothing written through the pointer.
        ScriptedIpc ipc;
        ipc.incoming = frame(RecordBytes(0xF0000000u).entry(1010, stored(intruder)).finish());
        Connection connection;
        connection.Connect(10);
        DWORD param = 0xAAAA;
        EXPECT_EQ(connection.GetTaskState("CCT_FullScan", &param, kCallerTimeout), 0u);
        EXPECT_EQ(param, 0xAAAAu);
    }
}

// Every operation with its failure value, when nothing can be sent.
TEST(ServiceOperations, FailWithTheirOwnValueWhenTheRequestCannotGo) {
    // The result is a long long so that int, DWORD and bool operations fit one table without
    // losing a sign or a high bit; the -1 of the report id stays distinct from 0.
    struct Case {
        const char* what;
        std::function<long long(Connection&)> run;
        long long failed;
    };
    CBase plain;
    const Case cases[] = {
        {"reconnect", [](Connection& c) { return c.ReconnectToServicePart(5); }, 0},
        {"quit", [](Connection& c) { return c.SendQuitCommand(5); }, 0},
        {"send settings", [&](Connection& c) { return c.SendUserSettingsToService(plain, 5); }, 0},
        {"get settings", [&](Connection& c) { return c.GetUserSettingsFromService(plain, 5); }, 0},
        {"task state",
         [](Connection& c) {
             Private::CCTaskStateInfo_v1 info;
             return c.GetTaskState("CCT_FullScan", info, 5);
         },
         0},
        {"state", [](Connection& c) { return c.GetTaskState("CCT_FullScan", nullptr, 5); }, 0},
        {"started", [](Connection& c) { return c.IsTaskStarted("CCT_FullScan") ? 1 : 0; }, 0},
        {"load percentage", [](Connection& c) { return c.GetAVSLoadPercent(5); }, 0},
        {"report id", [](Connection& c) { return c.GetTaskReportID("CCT_FullScan", 5); }, -1},
        {"delete one", [](Connection& c) { return c.DeleteReportManagerRecord(1, 5) ? 1 : 0; }, 0},
        {"delete all", [](Connection& c) { return c.DeleteAllReportManagerRecords(5) ? 1 : 0; }, 0},
        {"manage task",
         [](Connection& c) {
             CRemovableObjectsScanTask task;
             return c.ManageTask(task, CCTMC_Start, "x");
         },
         0},
        {"quarantine", [](Connection& c) { return c.ReleaseQuarantine(5) ? 1 : 0; }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // Not connected: nothing reaches the library (ReconnectToServicePart's connects aside).
            ScriptedIpc ipc;
            // Fifty failed connects cover all attempts of ReconnectToServicePart, the one
            // operation here that connects by itself.
            ipc.connect_results = std::deque<void*>(50, nullptr);
            Connection connection;
            EXPECT_EQ(c.run(connection), c.failed);
            for (const auto& call : ipc.calls()) {
                EXPECT_EQ(call.op, Op::connect);
            }
        }
        {
            // The code word is refused: the frame does not follow and no reply is read.
            ScriptedIpc ipc;
            // Refuses the first send, which is the code word. The reply queued below it is there
            // as bait: an operation that went on to read would find entries 1001 and 2001.
            ipc.send_results = {IPC_ERROR};
            ipc.incoming = frame(RecordBytes(1).dword(1001, 1).dword(2001, 1).finish());
            Connection connection;
            connection.Connect(10);
            EXPECT_EQ(c.run(connection), c.failed);
            std::size_t sends = 0;
            for (const auto& call : ipc.calls()) {
                sends += call.op == Op::send ? 1 : 0;
                EXPECT_NE(call.op, Op::receive);
            }
            // Exactly one send means that neither the size word nor the record followed the
            // refused code word.
            EXPECT_EQ(sends, 1u);
        }
    }
}

TEST(ServiceOperations, StartedStatesAreOneFiveSixSevenAndNine) {
    // Runs from 0 to 10, so the gaps at 2 to 4 and at 8 are covered as well as the values on
    // either side of the started states.
    for (DWORD state = 0; state <= 10; ++state) {
        SCOPED_TRACE(state);
        Private::CCTaskStateInfo_v1 reported;
        reported.State = state;
        ScriptedIpc ipc;
        ipc.incoming = frame(RecordBytes(0xF0000106).record(1010, stored(reported)).finish());
        Connection connection;
        connection.Connect(10);
        const bool started = state == 1 || state == 5 || state == 6 || state == 7 || state == 9;
        EXPECT_EQ(connection.IsTaskStarted("CCT_FullScan"), started);
        for (const auto& call : ipc.calls()) {
            if (call.op == Op::receive) {
                // IsTaskStarted is called without a time-out, and the wait for the reply must use
                // the same 60000 as the sending of the code word.
                EXPECT_EQ(call.timeout, 60000u);
            }
        }
    }
}

TEST(ServiceOperations, ReconnectTriesFiftyTimesThenAnnouncesItself) {
    struct Case {
        const char* what;
        // Results handed out one per connect, in order; a null or refused handle makes that
        // attempt fail. The sends work the same way, and an empty list leaves them to succeed.
        std::deque<void*> connects;
        std::deque<std::uint32_t> sends;
        std::size_t attempts;
        int result;
    };
    // Alternates refused handles at even positions with nulls at odd ones, so both kinds of
    // failure have to lead to another attempt.
    std::deque<void*> never(50, nullptr);
    for (std::size_t i = 0; i < never.size(); i += 2) {
        never[i] = IpcRefusedHandle();  // refused connections count as failed attempts too
    }
    // Only the result at index 49 is replaced, which makes the very last permitted attempt succeed
    // and would expose a loop that stops one short.
    std::deque<void*> last = never;
    last.back() = ScriptedIpc::kHandle;
    const Case cases[] = {
        {"no service", never, {}, 50, 0},
        {"the first attempt", {ScriptedIpc::kHandle}, {}, 1, 1},
        {"the third attempt", {nullptr, IpcRefusedHandle(), ScriptedIpc::kHandle}, {}, 3, 1},
        {"the fiftieth attempt", last, {}, 50, 1},
        {"connected, announcement refused", {ScriptedIpc::kHandle}, {IPC_TIMEOUT}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedIpc ipc;
        ipc.connect_results = c.connects;
        ipc.send_results = c.sends;
        Connection connection;
        EXPECT_EQ(connection.ReconnectToServicePart(kCallerTimeout), c.result);
        std::size_t attempts = 0;
        for (const auto& call : ipc.calls()) {
            if (call.op == Op::connect) {
                ++attempts;
                // Each attempt has its own fixed time-out of 1000; the caller's value applies to
                // the announcement alone.
                EXPECT_EQ(call.timeout, 1000u);
                EXPECT_EQ(call.name, "IPCSERVER_CCSERVICE");
            }
        }
        EXPECT_EQ(attempts, c.attempts);
        // Success means connected and announced: one request with code 0xF0000203 and a record
        // without entries must have gone out.
        if (c.result == 1) {
            const std::vector<Sent> sent = requests_of(ipc);
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].code, 0xF0000203u);
            EXPECT_EQ(sent[0].code_timeout, kCallerTimeout);
            EXPECT_EQ(sent[0].record, RecordBytes(0xF0000203).finish());
        } else {
            // Without a connection nothing is sent; a refused announcement stops at its code.
            EXPECT_EQ(ipc.calls().size(), c.attempts + c.sends.size());
        }
    }
    // An open connection is not closed before connecting again.
    ScriptedIpc ipc;
    Connection connection;
    connection.Connect(10);
    EXPECT_EQ(connection.ReconnectToServicePart(kCallerTimeout), 1);
    for (const auto& call : ipc.calls()) {
        EXPECT_NE(call.op, Op::close);
    }
}

}  // namespace
