// The task descriptors and ManageTask's validation, against the scripted IPC library.
#include "tessaline/service/task_descriptors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "records/encoder.h"
#include "support/identity_scope.h"
#include "support/record_bytes.h"
#include "support/scripted_ipc.h"
#include "tessaline/service/cc_service_ipc_server.h"

namespace {

using Private::CCODSScanObjects_v1;
using test::Encoder;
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

// A descriptor of the client's own, with any type and name, that logs how it is asked.
struct ClientTask final : CInterfaceTask {
    ClientTask(DWORD type, const char* name, bool params)
        : type_(type), name_(name), params_(params) {}
    const char* Name() const override {
        log += "name ";
        return name_;
    }
    CCTaskType Type() const override {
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

}  // namespace
