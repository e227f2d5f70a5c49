// The service's answer to each request, without a socket: settings kept across a restart and
// refused when they do not check out, the aggregate and its members as one, every query
// answered, tasks run through their states, and frames checked as they come off the wire.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "ccservice/core/service_core.h"
#include "support/record_bytes.h"
#include "support/temp_root.h"
#include "tessaline/platform/byte_order.h"
#include "tessaline/records/quarantine_command.h"
#include "tessaline/records/settings_rtp.h"
#include "tessaline/records/task_state.h"
#include "tessaline/records/user_settings.h"
#include "tessaline/service/service_protocol.h"
#include "tessaline/service/task_types.h"
#include "tools/common/quarantine_index.h"

namespace {

namespace cmd = tsl::service::command;
namespace entry_id = tsl::service::entry;
namespace task_entry = tsl::service::task_entry;
namespace qe = tsl::service::qext_entry;
using tsl::ccservice::ServiceConfig;
using tsl::ccservice::ServiceCore;
using tsl::test::RecordBytes;

using Record = tsl::PolicyPtr;

// Store hands the new record out through a raw pointer, and the returned Record takes it over, so
// callers have nothing to free. Store's own result is not looked at, so a record that could not be
// built would show up here as a null Record.
Record stored(CBase& object) {
    POLICY* out = nullptr;
    object.Store(&out);
    return Record(out);
}

// A request of `code`, built with the library's builder.
class Request {
public:
    // The builder is a raw pointer without a destructor to match, so copying a Request copies the
    // pointer and both copies name one builder. Close it through one of them, once; a destructor
    // that released the builder would break the case tables below, which hold such copies.
    explicit Request(DWORD code) : b_(PolicyCreate(code, 0, 0)) {}
    Request& dword(DWORD id, DWORD v) {
        PolicyAddDword(b_, id, v);
        return *this;
    }
    Request& text(DWORD id, const char* s) {
        PolicyAddString(b_, id, s, 0);
        return *this;
    }
    Request& record(DWORD id, POLICY* r) {
        // The nested record goes in whole, header included, with its length taken from its own
        // size field. The caller keeps r and must keep it alive for the duration of this call.
        PolicyAddEntry(b_, id, r, PolicyGetSize(r), 0);
        return *this;
    }
    Request& bytes(DWORD id, const std::vector<std::uint8_t>& data) {
        PolicyAddEntry(b_, id, data.data(), static_cast<DWORD>(data.size()), 0);
        return *this;
    }
    Record close() { return Record(PolicyClose(b_)); }

private:
    POLICY_BUILDER* b_;
};

class ServiceCoreTest : public ::testing::Test {
protected:
    ServiceCoreTest() { core_ = make(); }

    // Each call builds a service over the same two folders under root_, so a second call stands
    // for a restart: what the new service knows, it has read from disk. The scope is the root
    // itself, which lets files created directly under root_ be quarantined.
    std::unique_ptr<ServiceCore> make() {
        ServiceConfig config;
        config.policy_folder = root_.path() + "/policy";
        config.quarantine_folder = root_.path() + "/quarantine";
        config.quarantine_scope = root_.path();
        config.timing = {tsl::ccservice::Milliseconds(100), tsl::ccservice::Milliseconds(1000)};
        std::filesystem::create_directories(config.policy_folder);
        // The clock is a lambda that reads now_ from the fixture, so a test moves time by
        // assigning now_ and no real waiting is involved. It captures this, so the core must not
        // outlive the fixture.
        auto core = std::make_unique<ServiceCore>(config, log_, [this] { return now_; });
        core->load();
        return core;
    }

    // Closes the request, so a Request can be asked once. The code passed to handle is read back
    // from the record, so the two agree here. Only the reply is returned; tests that care about
    // the quit or close flags of the outcome call handle directly.
    Record ask(Request& request) {
        Record r = request.close();
        return core_->handle(PolicyGetType(r.get()), r.get(), as_).reply;
    }

    // Loads `into` from the reply's settings entry as a client would.
    bool settings(CBase& into) {
        // The type asked for comes from the object to be filled, so the caller chooses the
        // settings by the class it passes. False means that the reply held no usable nested record
        // or that Load refused it.
        Request q(cmd::kGetUserSettings);
        q.dword(entry_id::kSettings, into.m_dwRecordType);
        Record reply = ask(q);
        POLICY* r = tsl::policy::nested_record(PolicyFindEntry(reply.get(), entry_id::kSettings));
        return r != nullptr && into.Load(r) == 0;
    }

    void send(CBase& settings) {
        Record r = stored(settings);
        Request q(cmd::kSendUserSettings);
        q.record(entry_id::kSettings, r.get());
        // No reply is expected whether the service takes the settings or refuses them, so this
        // check says nothing about acceptance. A test has to read the settings back to learn which
        // it was.
        EXPECT_EQ(ask(q), nullptr);
    }

    tsl::test::TempRoot root_;
    tsl::ccservice::MemoryLog log_;
    tsl::ccservice::Milliseconds now_{0};
    const tsl::ccservice::Caller admin_ = tsl::ccservice::service_caller();
    tsl::ccservice::Caller as_ = admin_;  // who ask() sends as
    // Declared last so that it is destroyed first: the core holds a reference to the fixture
    // through its clock and is given log_, and both must still exist while it shuts down. In the
    // same way as_ has to follow admin_, from which it is initialised.
    std::unique_ptr<ServiceCore> core_;
};

TEST_F(ServiceCoreTest, KeepsSettingsAcrossARestartAndAnswersDefaultsOtherwise) {
    Private::CUserSettingsRTP_v1 rtp;
    rtp.Level = 3;
    rtp.ExcludeList = {u"C:\\Temp"};
    rtp.ExtraString = "kept";
    send(rtp);

    core_ = make();  // a new service over the same folders
    Private::CUserSettingsRTP_v1 back;
    // Set to something other than the stored 3, so that equality below can only come from what the
    // service answered.
    back.Level = 1;
    ASSERT_TRUE(settings(back));
    EXPECT_TRUE(back == rtp);
    EXPECT_EQ(back.ExtraString, "kept");

    Private::CUserSettingsODS_v1 ods;
    // A value off the default, so that IsDefault holds afterwards only if Load replaced it with
    // the service's answer for settings that were never sent.
    ods.Mode = 5;
    ASSERT_TRUE(settings(ods));
    EXPECT_TRUE(ods.IsDefault());
}

TEST_F(ServiceCoreTest, TheAggregateAndItsMembersAreOneSetOfSettings) {
    Private::CUserSettingsRTP_v1 rtp;
    rtp.Mode = 7;
    send(rtp);
    Private::CUserSettings_v1 all;
    ASSERT_TRUE(settings(all));
    EXPECT_EQ(all.RTPSettings.Mode, 7u);

    // The second half goes the other way: two members are changed inside the loaded aggregate and
    // sent as one, then read back singly. The local rtp still has Mode 7 at that point, so the 8
    // expected from it must come from the service.
    all.QuarantineSettings.Value1 = 5;
    all.RTPSettings.Mode = 8;
    send(all);
    Private::CQuarantineSettings_v1 quarantine;
    ASSERT_TRUE(settings(quarantine));
    EXPECT_EQ(quarantine.Value1, 5u);
    ASSERT_TRUE(settings(rtp));
    EXPECT_EQ(rtp.Mode, 8u);
}

TEST_F(ServiceCoreTest, RefusesSettingsThatDoNotCheckOut) {
    Private::CUserSettingsRTP_v1 kept;
    kept.Level = 3;
    send(kept);
    // Level tells the outcomes apart: the service holds 3 while the damaged variants are all made
    // from a record with Level 1 or carry no entries. If one of the former were taken, the service
    // would answer 1.
    Private::CUserSettingsRTP_v1 damaged;
    damaged.Level = 1;
    Record r = stored(damaged);
    const std::vector<std::uint8_t> bytes(
        reinterpret_cast<const BYTE*>(r.get()),
        reinterpret_cast<const BYTE*>(r.get()) + PolicyGetSize(r.get()));
    // Works on a copy of the sound bytes, so each case carries a single fault and none builds on
    // the one before.
    auto with_word = [&](std::size_t at, DWORD value) {
        std::vector<std::uint8_t> b = bytes;
        RecordBytes::put(b, at, value);
        return b;
    };
    // Entry 1001 (the CBase part) is 57 bytes from offset 16; entry 1002 follows at 81.
    const std::size_t data = 16 + 8 + PolicyEntryLength(PolicyFindEntry(r.get(), 1001));
    struct Case {
        const char* what;
        std::vector<std::uint8_t> entry;
        DWORD entry_length;  // 0: the entry's own
    };
    // The offsets count from the start of the nested record: 16 for its header, 8 for the header
    // of entry 1001 and 57 for its data give 81. Eight more pass the header of entry 1002, so the
    // tag is overwritten at 89 and the version at 93. Offset 0 holds the record type. The first
    // case leaves the bytes alone but cuts the entry one byte short of the size that the record
    // states.
    const Case cases[] = {
        {"a nested size beyond the entry", bytes, static_cast<DWORD>(bytes.size() - 1)},
        {"another tag in the envelope", with_word(data + 8, 131), 0},
        {"a newer version", with_word(data + 12, 2), 0},
        {"a record type the service does not keep", with_word(0, 176), 0},
        {"no entries", RecordBytes(129).finish(), 0},
    };
    {
        // This control round sends the sound bytes by the same route as the damaged ones. Since
        // they are accepted, a refusal in the loop below is due to the damage and not to the way
        // the request is put together.
        RecordBytes request(cmd::kSendUserSettings);  // the undamaged record is taken
        request.record(entry_id::kSettings, bytes);
        std::vector<std::uint8_t> raw = request.finish();
        core_->handle(cmd::kSendUserSettings, reinterpret_cast<POLICY*>(raw.data()), admin_);
        ASSERT_TRUE(settings(kept));
        EXPECT_EQ(kept.Level, 1u);
        // The read just above overwrote kept with Level 1, so it must be set back to 3 before it
        // is sent; otherwise the loop could not tell a refusal from an acceptance.
        kept.Level = 3;
        send(kept);
    }
    for (const Case& c : cases) {
        RecordBytes request(cmd::kSendUserSettings);
        std::vector<std::uint8_t> entry = c.entry;
        if (c.entry_length != 0) {
            entry.resize(c.entry_length);
        }
        request.record(entry_id::kSettings, entry);
        std::vector<std::uint8_t> raw = request.finish();
        auto* p = reinterpret_cast<POLICY*>(raw.data());
        EXPECT_EQ(core_->handle(cmd::kSendUserSettings, p, admin_).reply, nullptr);
        Private::CUserSettingsRTP_v1 back;
        ASSERT_TRUE(settings(back)) << c.what;
        EXPECT_EQ(back.Level, 3u) << c.what;
    }
}

TEST_F(ServiceCoreTest, EveryQueryIsAnswered) {
    struct Case {
        Request request;
        DWORD entry;  // 0: the reply holds no entry
        DWORD value;  // for a 4-byte entry
    };
    // The chained calls return a reference to a temporary, so those cases hold a copy of its
    // builder pointer. That works because destroying the temporary leaves the builder alone. The
    // last three ask for settings with an unknown type, with no type and with a type of 2 bytes
    // instead of 4.
    Case cases[] = {
        {Request(cmd::kGetAvsLoadPercent), entry_id::kValue, 0},
        {Request(cmd::kGetTaskReportId).text(entry_id::kValue, "CCT_FullScan"), entry_id::kValue,
         tsl::service::kNoReportId},
        {Request(cmd::kGetTaskReportId), entry_id::kValue, tsl::service::kNoReportId},
        {Request(cmd::kGetUserSettings).dword(entry_id::kSettings, 0x1234), 0, 0},
        {Request(cmd::kGetUserSettings), 0, 0},
        {Request(cmd::kGetUserSettings).bytes(entry_id::kSettings, {1, 2}), 0, 0},
    };
    for (Case& c : cases) {
        Record reply = ask(c.request);
        // Even a query that names nothing the service knows must get a record back, not null: a
        // null reply would leave a client waiting for an answer.
        ASSERT_NE(reply, nullptr);
        const POLICY_ENTRY* e = PolicyFirstEntry(reply.get());
        if (c.entry == 0) {
            // PolicyGetCount is expected to give 1, not 0, for a reply without entries, so the
            // test must not compare with zero.
            EXPECT_EQ(PolicyGetCount(reply.get()), 1u);
            continue;
        }
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(PolicyEntryId(e), c.entry);
        EXPECT_EQ(tsl::load_le32(PolicyEntryData(e)), c.value);
    }
}

TEST_F(ServiceCoreTest, ManagesTasksAndReportsTheirState) {
    auto manage = [&](const char* name, DWORD type, DWORD command) {
        Request q(cmd::kManageTask);
        q.dword(task_entry::kCommand, command)
            .text(task_entry::kName, name)
            .dword(task_entry::kType, type)
            .text(task_entry::kText, "from a test");
        // Started or refused, a task command gets no reply, so its effect has to be read through
        // state() or the log.
        EXPECT_EQ(ask(q), nullptr);
    };
    auto state = [&](const char* name) {
        Request q(cmd::kGetTaskState);
        // A null name leaves the entry out altogether, which is a different request from one with
        // an empty name; the service still has to answer it with a task state.
        if (name != nullptr) {
            q.text(entry_id::kValue, name);
        }
        Record reply = ask(q);
        Private::CCTaskStateInfo_v1 info;
        POLICY* r = tsl::policy::nested_record(PolicyFindEntry(reply.get(), entry_id::kTaskState));
        EXPECT_TRUE(r != nullptr && info.Load(r) == 0);
        return info;
    };
    manage("CCT_FullScan", CCTT_Scan, CCTMC_Start);
    manage("CCT_Updater", CCTT_Scan, CCTMC_Start);  // refused: the type does not fit
    // The scan was started at time 0 and nothing ran in between, so the progress read next depends
    // on this assignment alone.
    now_ = tsl::ccservice::Milliseconds(350);
    const Private::CCTaskStateInfo_v1 scan = state("CCT_FullScan");
    EXPECT_EQ(scan.State, CCTS_Running);
    // The figure follows from the timing given in make(): 350 ms less the first 100 leaves 250 of
    // 1000, which is 25 percent.
    EXPECT_EQ(scan.StateParam, 25u);
    EXPECT_EQ(scan.AuxValue, 1u);
    EXPECT_EQ(state("CCT_Updater").State, CCTS_NotRun);
    EXPECT_EQ(state(nullptr).State, CCTS_NotRun);
    EXPECT_TRUE(log_.contains("the task type does not fit"));

    Request load(cmd::kGetAvsLoadPercent);
    Record reply = ask(load);
    // With a scan running the load is 40, where the query test above gets 0 from a service without
    // tasks.
    EXPECT_EQ(tsl::load_le32(PolicyEntryData(PolicyFindEntry(reply.get(), entry_id::kValue))), 40u);

    Request remove(cmd::kDeleteReportManagerRecord);
    // The id removed is the one the scan's AuxValue showed above. Afterwards the task must stop
    // pointing at the deleted report and give kNoReportId instead.
    remove.dword(entry_id::kValue, 1);
    EXPECT_EQ(ask(remove), nullptr);
    EXPECT_EQ(state("CCT_FullScan").AuxValue, tsl::service::kNoReportId);
}

TEST_F(ServiceCoreTest, QuitAndUnknownCodes) {
    Request quit(cmd::kQuit);
    Record q = quit.close();
    // Handled directly because ask() would drop the quit flag, which is the whole result of this
    // request.
    EXPECT_TRUE(core_->handle(cmd::kQuit, q.get(), admin_).quit);
    Request other(0xF0000199u);
    Record o = other.close();
    const auto outcome = core_->handle(0xF0000199u, o.get(), admin_);
    EXPECT_FALSE(outcome.quit);
    EXPECT_EQ(outcome.reply, nullptr);
}

// The quarantine extensions, read as a client reads them.
class QuarantineExtensionsTest : public ServiceCoreTest {
protected:
    std::string file(const std::string& name) {
        std::string path = root_.path() + "/" + name;
        // The stream is a temporary, so the file is written and closed by the end of this
        // statement and can be moved as soon as the path is returned. The name is part of the
        // contents, which keeps the samples distinct.
        std::ofstream(path) << "sample " << name;
        return path;
    }
    // The reply's status and the new id (or 0).
    std::pair<DWORD, DWORD> add(const std::string& path) {
        Request q(tsl::service::kAddToQuarantineCommand);
        q.text(qe::kPath, path.c_str());
        Record reply = ask(q);
        EXPECT_NE(reply, nullptr);
        // A starting value that the tests do not expect, so a status that cannot be read from the
        // reply fails the comparison. The id stays 0 when the reply has none, as for a refusal.
        DWORD status = 99;
        DWORD id = 0;
        tsl::entry_dword(PolicyFindEntry(reply.get(), qe::kStatus), status);
        const POLICY_ENTRY* e = PolicyFindEntry(reply.get(), qe::kId);
        if (e != nullptr) {
            tsl::entry_dword(e, id);
        }
        return {status, id};
    }
    // The ids listed from `first` on, and the "more" flag.
    std::vector<DWORD> list(DWORD first = 1, DWORD* more = nullptr) {
        Request q(tsl::service::kListQuarantineCommand);
        q.dword(qe::kFirstId, first);
        Record reply = ask(q);
        std::vector<DWORD> ids;
        // Returning here leaves *more as the caller set it, so a caller that checks the flag
        // should start it at a value it does not expect.
        if (reply == nullptr) {
            return ids;
        }
        // A page repeats the same entry id for its items, so the loop steps from one kItem to the
        // next. Each is a nested record whose entry 1 holds the item's id, and the order of the
        // reply is kept.
        for (POLICY_ENTRY* e = PolicyFindEntry(reply.get(), qe::kItem); e != nullptr;
             e = PolicyNextEntryWithId(reply.get(), e, qe::kItem)) {
            POLICY* item = tsl::policy::nested_record(e);
            DWORD id = 0;
            EXPECT_TRUE(item != nullptr && tsl::entry_dword(PolicyFindEntry(item, 1), id));
            ids.push_back(id);
        }
        if (more != nullptr) {
            tsl::entry_dword(PolicyFindEntry(reply.get(), qe::kMore), *more);
        }
        return ids;
    }
    std::string quarantine() const { return root_.path() + "/quarantine"; }
};

TEST_F(QuarantineExtensionsTest, ListsWhatTheServiceHoldsAfterReconcilingTheFolder) {
    EXPECT_EQ(add(file("a")), std::make_pair(tsl::service::kQuarantineAdded, DWORD{1}));
    EXPECT_EQ(add(file("b")), std::make_pair(tsl::service::kQuarantineAdded, DWORD{2}));
    // Refused, with the reason: not inside the scope.
    Request outside(tsl::service::kAddToQuarantineCommand);
    outside.text(qe::kPath, "/etc/hostname");
    Record refusal = ask(outside);
    DWORD status = 0;
    ASSERT_TRUE(tsl::entry_dword(PolicyFindEntry(refusal.get(), qe::kStatus), status));
    EXPECT_EQ(status, tsl::service::kQuarantineRefused);
    const POLICY_ENTRY* why = PolicyFindEntry(refusal.get(), qe::kReason);
    ASSERT_NE(why, nullptr);
    EXPECT_FALSE(tsl::entry_text(why).empty());

    // The index loses item 2 (as when the service stopped between the move and the index write):
    // the restarted service takes it back from its record and lists it.
    tsl::tools::QuarantineIndex index;
    ASSERT_TRUE(tsl::tools::load_quarantine_index(
        quarantine() + "/" + tsl::tools::kQuarantineIndexName, index));
    // Only the index forgets item 2; its file and its record stay in the folder, and from these
    // the service must restore the entry.
    index.items.pop_back();
    ASSERT_TRUE(tsl::tools::store_quarantine_index(
        quarantine() + "/" + tsl::tools::kQuarantineIndexName, index));
    // The old service has to go first. A plain core_ = make() would build the new one while the
    // old one still had the quarantine folder open.
    core_.reset();
    core_ = make();
    EXPECT_EQ(list(), (std::vector<DWORD>{1, 2}));
    EXPECT_EQ(list(2), (std::vector<DWORD>{2}));
    // Starts at 7 so that the 0 expected below must have been written from the reply. Asking from
    // 3, one past the last id, gives an empty page and not an error.
    DWORD more = 7;
    EXPECT_EQ(list(3, &more), std::vector<DWORD>{});
    EXPECT_EQ(more, 0u);
}

// A page stops at the item count or the byte size of a reply, whichever comes first, and says
// more follow; the pages from there on hold every item once.
TEST_F(QuarantineExtensionsTest, PagesStopAtTheirCountOrSizeAndTogetherHoldEveryItem) {
    struct Case {
        const char* what;
        DWORD items;
        std::size_t path_length;
    };
    // The first case has five items more than a page may hold, so at least two pages are needed.
    // In the second, 1100 paths of over 3900 characters come to more than 4.29 million characters,
    // so the bytes run out before the items do.
    const Case cases[] = {
        {"short paths: the count", tsl::service::kQuarantineListMax + 5, 16},
        {"long paths: the size", 1100, 3900},
    };
    for (const Case& c : cases) {
        core_.reset();
        std::filesystem::remove_all(quarantine());
        std::filesystem::create_directories(quarantine());
        tsl::tools::QuarantineIndex index;
        // The index is written by hand rather than through 1100 or more add requests. Each item
        // also gets its file in the folder, because the service compares the two when it loads.
        for (DWORD id = 1; id <= c.items; ++id) {
            tsl::tools::QuarantineItem item;
            item.id = id;
            // This path exists only as text in the index. Nothing creates it on disk, so a
            // component of 3900 characters does no harm.
            item.host_path = (std::filesystem::path(root_.path()) /
                              std::string(c.path_length, 'p') / std::to_string(id))
                                 .make_preferred()
                                 .string();
            item.named_path = item.host_path;
            item.owner = 0;
            index.items.push_back(item);
            std::ofstream(quarantine() + "/" + tsl::tools::item_file_name(id)) << id;
        }
        index.next_id = c.items + 1;
        ASSERT_TRUE(tsl::tools::store_quarantine_index(
            quarantine() + "/" + tsl::tools::kQuarantineIndexName, index));
        core_ = make();

        DWORD more = 0;
        const std::vector<DWORD> first = list(1, &more);
        ASSERT_FALSE(first.empty()) << c.what;
        EXPECT_LE(first.size(), tsl::service::kQuarantineListMax) << c.what;
        EXPECT_LT(first.size(), c.items) << c.what;
        EXPECT_EQ(more, 1u) << c.what;
        std::vector<DWORD> all = first;
        // The next page starts one past the last id received, so it relies on pages being in
        // rising order. The bound on the size ends the loop even if the service went on saying
        // that more follow, and the check for an empty page keeps all.back() moving forward.
        while (more == 1 && all.size() < c.items) {
            const std::vector<DWORD> page = list(all.back() + 1, &more);
            ASSERT_FALSE(page.empty()) << c.what;
            all.insert(all.end(), page.begin(), page.end());
        }
        EXPECT_EQ(more, 0u) << c.what;
        ASSERT_EQ(all.size(), c.items) << c.what;
        for (DWORD i = 0; i < c.items; ++i) {
            // Position i must hold id i + 1. Together with the size check this rules out gaps,
            // repeats and a wrong order across page borders.
            EXPECT_EQ(all[i], i + 1) << c.what;
        }
    }
}

TEST_F(QuarantineExtensionsTest, AnAddAfterTheLastIdIsRepliedWithTheIdTheServiceGave) {
    core_.reset();
    tsl::tools::QuarantineIndex index;
    // An empty index whose next id is already the highest allowed, so the first add uses it up and
    // the second has to wrap round to 1.
    index.next_id = tsl::tools::kMaxItemId;
    std::filesystem::create_directories(quarantine());
    ASSERT_TRUE(tsl::tools::store_quarantine_index(
        quarantine() + "/" + tsl::tools::kQuarantineIndexName, index));
    core_ = make();
    EXPECT_EQ(add(file("a")).second, tsl::tools::kMaxItemId);
    // Ids wrap: the next one is lower than every id listed so far.
    EXPECT_EQ(add(file("b")), std::make_pair(tsl::service::kQuarantineAdded, DWORD{1}));
    // The listing goes by id and not by time of adding: item 1 came second but is listed first.
    EXPECT_EQ(list(), (std::vector<DWORD>{1, tsl::tools::kMaxItemId}));
}

TEST_F(QuarantineExtensionsTest, AMalformedRequestClosesTheConnectionWithoutAReply) {
    struct Case {
        const char* what;
        DWORD code;
        std::function<void(Request&)> fill;
    };
    const Case cases[] = {
        {"a first id of 2 bytes", tsl::service::kListQuarantineCommand,
         [](Request& q) {
             q.bytes(qe::kFirstId, {1, 0});
         }},
        {"an add without a path", tsl::service::kAddToQuarantineCommand, [](Request&) {}},
        {"an add of an empty path", tsl::service::kAddToQuarantineCommand,
         [](Request& q) { q.text(qe::kPath, ""); }},
    };
    for (const Case& c : cases) {
        Request q(c.code);
        c.fill(q);
        Record r = q.close();
        // Called directly because ask() returns the reply alone, and a null reply by itself would
        // not show that the connection is to be closed.
        const auto outcome = core_->handle(c.code, r.get(), admin_);
        EXPECT_TRUE(outcome.close) << c.what;
        EXPECT_EQ(outcome.reply, nullptr) << c.what;
    }
    // A listing without a first id lists from the start.
    Request bare(tsl::service::kListQuarantineCommand);
    Record r = bare.close();
    const auto outcome = core_->handle(tsl::service::kListQuarantineCommand, r.get(), admin_);
    // A missing first id is allowed, while one of the wrong size is not; the two must not be
    // treated alike.
    EXPECT_FALSE(outcome.close);
    EXPECT_NE(outcome.reply, nullptr);
}

#ifndef _WIN32
// (On Windows only the administrator reaches the service: ccservice/client/caller.h.)
// An ordinary user, checked request by request: it changes no settings and cannot stop the
// service, sees and touches only the items of files it owned (an item of unknown owner is the
// administrator's), and quarantines only what it could move away itself.
TEST_F(QuarantineExtensionsTest, AnOrdinaryUserActsOnlyOnWhatIsItsOwn) {
    // The files that the tests create belong to the effective user of the test process, so a
    // caller with this uid counts as their owner. The other caller gets a uid and a group 1000
    // higher, for example 2000 when the tests run as 1000, and so shares neither.
    const auto me = static_cast<std::uint32_t>(::geteuid());
    tsl::ccservice::Caller owner;  // the files' owner, but no administrator
    owner.uid = me;
    owner.groups = {static_cast<std::uint32_t>(::getegid())};
    tsl::ccservice::Caller other;
    other.uid = me + 1000;
    other.groups = {me + 1000};
    const auto quarantine_op = [&](DWORD command, std::vector<LONG> ids) {
        Private::CQuarantineCommand_v1 c;
        c.Command = command;
        c.ItemIds = std::move(ids);
        Record nested = stored(c);
        Request q(cmd::kQuarantine);
        q.record(entry_id::kQuarantineCommand, nested.get());
        // A command on an item the caller may not touch is met with silence, just like one that
        // worked. The listings further down show what really happened.
        EXPECT_EQ(ask(q), nullptr);
    };

    Private::CUserSettingsRTP_v1 rtp;
    rtp.Level = 2;
    send(rtp);
    as_ = other;
    rtp.Level = 4;
    send(rtp);
    Request quit(cmd::kQuit);
    Record q = quit.close();
    EXPECT_FALSE(core_->handle(cmd::kQuit, q.get(), other).quit);
    Private::CUserSettingsRTP_v1 now;
    ASSERT_TRUE(settings(now));  // a query: answered
    // The other user's attempt to set Level 4 had no effect, so the administrator's 2 is still
    // what is answered, even to that user.
    EXPECT_EQ(now.Level, 2u);

    as_ = admin_;
    EXPECT_EQ(add(file("a")).second, 1u);
    EXPECT_EQ(add(file("b")).second, 2u);
    as_ = other;
    EXPECT_EQ(list(), std::vector<DWORD>{});
    // Both ids exist but belong to someone else. Whether they were left alone is checked from the
    // administrator's listing, since this caller sees neither item in any case.
    quarantine_op(tsl::service::quarantine_op::kRemove, {1});
    quarantine_op(tsl::service::quarantine_op::kRestore, {2});
    Request outside(tsl::service::kAddToQuarantineCommand);
    outside.text(qe::kPath, file("c").c_str());
    Record refusal = ask(outside);
    const POLICY_ENTRY* why = PolicyFindEntry(refusal.get(), qe::kReason);
    ASSERT_NE(why, nullptr);
    // rfind with position 0 tests for a prefix. The text after the colon is left open, and the
    // second argument prints the whole reason on failure.
    EXPECT_EQ(tsl::entry_text(why).rfind("you may not move " + root_.path() + "/c: ", 0), 0u)
        << tsl::entry_text(why);
    as_ = admin_;
    EXPECT_EQ(list(), (std::vector<DWORD>{1, 2}));
    EXPECT_TRUE(std::filesystem::exists(root_.path() + "/c"));

    as_ = owner;
    // The id is 3, so the refused attempt on the same file used up no number.
    EXPECT_EQ(add(file("c")).second, 3u);
    // The administrator quarantined item 1, yet this caller may remove it: what counts is who
    // owned the file, not who sent the add.
    quarantine_op(tsl::service::quarantine_op::kRemove, {1});
    EXPECT_EQ(list(), (std::vector<DWORD>{2, 3}));

    // An index of an earlier version records no owner.
    core_.reset();
    tsl::tools::QuarantineIndex index;
    const std::string index_file = quarantine() + "/" + tsl::tools::kQuarantineIndexName;
    ASSERT_TRUE(tsl::tools::load_quarantine_index(index_file, index));
    ASSERT_EQ(index.items.size(), 2u);
    EXPECT_EQ(index.items[0].owner, me);
    // Items are in id order, so the first one is item 2. Without a known owner it disappears from
    // the list of the user who did own it, who keeps item 3, while the administrator still sees
    // both.
    index.items[0].owner = tsl::tools::kUnknownOwner;
    ASSERT_TRUE(tsl::tools::store_quarantine_index(index_file, index));
    core_ = make();
    EXPECT_EQ(list(), std::vector<DWORD>{3});
    as_ = admin_;
    EXPECT_EQ(list(), (std::vector<DWORD>{2, 3}));
}
#endif

TEST(CheckRequest, RefusesFramesThatDoNotMatch) {
    // The sound frame is accepted first, then three mismatches are tried one at a time: a code
    // that differs from the record's type, a length that cuts the record short, and a byte too
    // many at the end.
    std::vector<std::uint8_t> record = RecordBytes(cmd::kQuit).finish();
    std::string why;
    EXPECT_TRUE(tsl::ccservice::check_request(cmd::kQuit, record.data(), record.size(), why));
    EXPECT_FALSE(
        tsl::ccservice::check_request(cmd::kManageTask, record.data(), record.size(), why));
    EXPECT_FALSE(tsl::ccservice::check_request(cmd::kQuit, record.data(), 27, why));
    // Growing the vector may move its storage, so the pointer is fetched again below and not kept
    // from before.
    record.push_back(0);
    EXPECT_FALSE(tsl::ccservice::check_request(cmd::kQuit, record.data(), record.size(), why));
}

}  // namespace
