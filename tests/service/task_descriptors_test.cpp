// The task descriptors and ManageTask's validation, against the scripted IPC library.
#include "tessaline/service/task_descriptors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/encoder.h"
#include "support/identity_scope.h"
#include "support/record_bytes.h"
#include "support/scripted_ipc.h"
#include "tessaline/service/cc_service_ipc_server.h"

// Allocation failures on demand for this program: once armed, the thread's allocations succeed
// `t_allocations_left` more times and then fail.
namespace {
thread_local long t_allocations_left = -1;
}

// Kept out of line: inlined, the compiler would pair the free below with the new of each caller.
[[gnu::noinline]] void* operator new(std::size_t size) {
    if (t_allocations_left == 0) {
        throw std::bad_alloc();
    }
    if (t_allocations_left > 0) {
        --t_allocations_left;
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using Private::CCODSScanObjects_v1;
using tsl::test::Encoder;
using tsl::test::RecordBytes;
using tsl::test::ScriptedIpc;
using Bytes = std::vector<std::uint8_t>;

class Connection : public CInterfaceCCServiceIPCServer {
public:
    using CInterfaceCCServiceIPCServer::Connect;
};

Bytes buffer_of(CInterfaceTask& task, DWORD* size_out = nullptr) {
    DWORD size = 0xDEAD;
    void* buffer = task.CreateParamBuffer(size);
    if (size_out != nullptr) {
        *size_out = size;
    }
    if (buffer == nullptr) {
        return {};
    }
    Bytes out = tsl::test::bytes_of(buffer);
    EXPECT_EQ(out.size(), size);
    PolicyFree(static_cast<POLICY*>(buffer));
    return out;
}

// A stored list of scan objects, built by hand: the empty-named CBase part, then the marshalled
// objects.
Bytes list_record(const Bytes& marshalled) {
    return RecordBytes(134)
        .record(1001, RecordBytes(134).text(1001, "").dword(1002, 0).finish())
        .entry(1002, marshalled)
        .finish();
}

TEST(TaskDescriptors, NamesTypesAndParameterBuffers) {
    CFullScanTask full;
    CRemovableObjectsScanTask removable;
    CUpdaterTask updater;
    CInterfaceTask& update = updater;  // its Name and Type are private to the class
    EXPECT_STREQ(full.Name(), "CCT_FullScan");
    EXPECT_EQ(full.Type(), 1u);
    EXPECT_STREQ(removable.Name(), "CCT_RemovableScan");
    EXPECT_EQ(removable.Type(), 1u);
    EXPECT_STREQ(update.Name(), "CCT_Updater");
    EXPECT_EQ(update.Type(), 3u);

    DWORD size = 0;
    EXPECT_TRUE(buffer_of(full, &size).empty());
    EXPECT_EQ(size, 0xDEADu);  // untouched without parameters
    EXPECT_TRUE(buffer_of(update, &size).empty());
    EXPECT_EQ(size, 0xDEADu);
    const Bytes media = buffer_of(removable, &size);
    EXPECT_EQ(size, 121u);
    EXPECT_EQ(media,
              list_record(Encoder().envelope(134, 1).word(1).envelope(133, 1).word(6).word(0)));
}

TEST(TaskDescriptors, AnObjectsScanHasAGuidNameAndCarriesItsObjects) {
    CCODSScanObjects_v1 list;
    list.m_strName = "not carried";
    list.m_dwType = 7;
    list.Objects.emplace_back(1, u"C:\\a");
    list.Objects.emplace_back(3, u"");
    const std::regex form(
        "CCT_\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}");
    for (const UINT page : {CP_UTF8, 932u}) {
        SCOPED_TRACE(page);
        tsl::test::IdentityScope identity(page);
        CObjectsScanTask one(list);
        CObjectsScanTask two(list);
        EXPECT_TRUE(std::regex_match(one.Name(), form)) << one.Name();
        EXPECT_EQ(std::strlen(one.Name()), 42u);
        EXPECT_STRNE(one.Name(), two.Name());
        EXPECT_EQ(one.Type(), 1u);
        CObjectsScanTask copy(one);
        EXPECT_STREQ(copy.Name(), one.Name());
        EXPECT_EQ(buffer_of(copy), buffer_of(one));
        two = one;
        EXPECT_STREQ(two.Name(), one.Name());
    }

    CObjectsScanTask task(list);
    list.Objects.clear();  // the task keeps its own copy
    const Bytes expected = list_record(Encoder()
                                           .envelope(134, 1)
                                           .word(2)
                                           .envelope(133, 1)
                                           .word(1)
                                           .wide(u"C:\\a")
                                           .envelope(133, 1)
                                           .word(3)
                                           .wide(u""));
    EXPECT_EQ(buffer_of(task), expected);
    EXPECT_EQ(buffer_of(task), expected);  // asking again gives the same buffer
    CObjectsScanTask copy(task);
    EXPECT_EQ(buffer_of(copy), expected);
    CObjectsScanTask empty{CCODSScanObjects_v1()};
    EXPECT_EQ(buffer_of(empty), list_record(Encoder().envelope(134, 1).word(0)));
}

// Client descriptors are written to the interface's signature, const on Type()'s value included.
#pragma GCC diagnostic ignored "-Wignored-qualifiers"
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// A descriptor of the client's own, with any type and name, that logs how it is asked.
struct ClientTask final : CInterfaceTask {
    ClientTask(DWORD type, const char* name, bool params)
        : type_(type), name_(name), params_(params) {}
    const char* Name() const override {
        log += "name ";
        return name_;
    }
    const CCTaskType Type() const override {
        log += "type ";
        return static_cast<CCTaskType>(type_);
    }
    void* CreateParamBuffer(DWORD& size) override {
        log += "params ";
        if (!params_) {
            return nullptr;
        }
        // Entry 1004 carries as many bytes as size says.
        size = 20;
        return PolicyClose(PolicyCreate(5, 0, 0));
    }
    DWORD type_;
    const char* name_;
    bool params_;
    mutable std::string log;
};

TEST(TaskDescriptors, ManageTaskSendsOnlyWhatTypeAndNameAllow) {
    struct Case {
        DWORD type;
        const char* name;
        bool sent;
    };
    const Case cases[] = {
        {0, "anything", true},     {0, "CCT_Updater", true},   {1, "CCT_FullScan", true},
        {1, "CCT_Updater", false}, {3, "CCT_Updater", true},   {3, "CCT_FullScan", false},
        {3, "cct_updater", false}, {3, "CCT_Updater ", false}, {2, "CCT_FullScan", false},
        {4, "CCT_Updater", false}, {0xFFFFFFFF, "x", false},   {0, nullptr, false},
    };
    for (const Case& c : cases) {
        for (const bool params : {false, true}) {
            SCOPED_TRACE(std::to_string(c.type) + " " + (c.name != nullptr ? c.name : "(none)"));
            ScriptedIpc ipc;
            Connection connection;
            connection.Connect(10);
            ClientTask task(c.type, c.name, params);
            EXPECT_EQ(connection.ManageTask(task, CCTMC_Stop, nullptr) != 0, c.sent);
            EXPECT_EQ(task.log, "params type name ");
            const Bytes sent = ipc.sent_bytes();
            if (!c.sent) {
                EXPECT_TRUE(sent.empty());
                continue;
            }
            RecordBytes request(0xF0000102);
            request.dword(1001, 2).text(1002, c.name).dword(1003, c.type);
            if (params) {
                const Bytes whole = RecordBytes(5).finish();
                request.entry(1004, Bytes(whole.begin(), whole.begin() + 20));
            }
            const Bytes record = request.finish();
            EXPECT_EQ(Bytes(sent.begin() + 8, sent.end()), record);
        }
    }
}

// A descriptor derived from one of the library's: it keeps the type, names a task of its own.
struct NightlyScan : CFullScanTask {
    const char* Name() const override { return "CCT_NightlyScan"; }
};

TEST(TaskDescriptors, ClientsDeriveFromTheLibrarysDescriptors) {
    ScriptedIpc ipc;
    Connection connection;
    connection.Connect(10);
    NightlyScan nightly;
    EXPECT_EQ(nightly.Type(), CCTT_Scan);
    EXPECT_NE(connection.ManageTask(nightly, CCTMC_Start, nullptr), 0);
    const Bytes sent = ipc.sent_bytes();
    const Bytes expected = RecordBytes(0xF0000102)
                               .dword(1001, CCTMC_Start)
                               .text(1002, "CCT_NightlyScan")
                               .dword(1003, 1)
                               .finish();
    ASSERT_GE(sent.size(), 8u);
    EXPECT_EQ(Bytes(sent.begin() + 8, sent.end()), expected);
}

// Arms the allocation failures for one scope.
class AllocationsLeft {
public:
    explicit AllocationsLeft(long n) { t_allocations_left = n; }
    AllocationsLeft(const AllocationsLeft&) = delete;
    AllocationsLeft& operator=(const AllocationsLeft&) = delete;
    ~AllocationsLeft() { t_allocations_left = -1; }
    // True when an allocation was refused.
    static bool hit() { return t_allocations_left == 0; }
};

// A descriptor is either whole (its objects, and the name given, else a fresh one)
// or incomplete, and then refused by ManageTask without a byte sent.
// A descriptor held in an optional. The interface's destructors are not virtual by design; final
// tells the compiler that the one destroyed is the class itself.
struct HeldTask final : CObjectsScanTask {
    using CObjectsScanTask::CObjectsScanTask;
    explicit HeldTask(const CObjectsScanTask& from) : CObjectsScanTask(from) {}
};

void expect_whole_or_refused(CObjectsScanTask& task, const char* name, const Bytes& objects) {
    if (task.Type() == CCTT_Scan) {
        if (name != nullptr) {
            EXPECT_STREQ(task.Name(), name);
        } else {  // a fresh GUID name, or "CCT_" alone when no GUID could be made
            EXPECT_TRUE(std::strlen(task.Name()) == 42u || std::strcmp(task.Name(), "CCT_") == 0)
                << task.Name();
        }
        EXPECT_EQ(buffer_of(task), objects);
        return;
    }
    EXPECT_EQ(task.Type(), CObjectsScanTask::CCTT_Incomplete);
    EXPECT_STREQ(task.Name(), "");
    ScriptedIpc ipc;
    Connection connection;
    connection.Connect(10);
    EXPECT_EQ(connection.ManageTask(task, CCTMC_Start, nullptr), 0);
    EXPECT_TRUE(ipc.sent_bytes().empty());
}

// Runs the operation with its first, second, ... allocation failing, until it needs no more.
template <typename Operation>
void fail_each_allocation(Operation operation) {
    for (long n = 0; n < 1000; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        bool hit = false;
        EXPECT_NO_THROW(hit = operation(n));
        if (!hit) {
            return;
        }
    }
    ADD_FAILURE() << "still allocating after 1000 allocations";
}

TEST(TaskDescriptors, AnObjectsScanThatRunsOutOfMemoryThrowsNothingAndIsRefused) {
    CCODSScanObjects_v1 list;
    CCODSScanObjects_v1 other;
    for (int i = 0; i < 3; ++i) {
        list.Objects.emplace_back(1, std::u16string(40, u'a'));
        other.Objects.emplace_back(2, std::u16string(30, u'b'));
    }
    const CObjectsScanTask source(list);
    CObjectsScanTask probe(source);
    const Bytes objects = buffer_of(probe);

    fail_each_allocation([&](long n) {
        std::optional<HeldTask> task;
        bool hit = false;
        {
            const AllocationsLeft limit(n);
            task.emplace(list);
            hit = AllocationsLeft::hit();
        }
        expect_whole_or_refused(*task, nullptr, objects);
        return hit;
    });
    fail_each_allocation([&](long n) {
        std::optional<HeldTask> copy;
        bool hit = false;
        {
            const AllocationsLeft limit(n);
            copy.emplace(source);
            hit = AllocationsLeft::hit();
        }
        expect_whole_or_refused(*copy, source.Name(), objects);
        return hit;
    });
    fail_each_allocation([&](long n) {
        CObjectsScanTask target(other);
        bool hit = false;
        {
            const AllocationsLeft limit(n);
            target = source;
            hit = AllocationsLeft::hit();
        }
        expect_whole_or_refused(target, source.Name(), objects);
        return hit;
    });
}

}  // namespace
