// Writes the seed corpus of every fuzz target: a few valid inputs of each kind (records, object
// files, requests and replies as the library sends and reads them, registry values, patterns),
// made with the library's own code so that they stay valid as it is. Each target's input
// layout (the leading selector bytes) is the one its fuzz/<name>_fuzz.cpp reads.
//
//   tessaline_fuzz_seeds <folder>     writes <folder>/<name>/<seed> for each target <name>
//
// The output is the same on every run and machine; fuzz/corpus holds it, and CI says when it
// lags behind.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tessaline/core/codec.h"
#include "tessaline/core/container.h"
#include "tessaline/core/policy.h"
#include "tessaline/core/value_objects.h"
#include "tessaline/platform/byte_order.h"
#include "tessaline/platform/paths.h"
#include "tessaline/records/quarantine_command.h"
#include "tessaline/records/scan_objects.h"
#include "tessaline/records/schedule.h"
#include "tessaline/records/settings_gui.h"
#include "tessaline/records/settings_ods.h"
#include "tessaline/records/settings_quarantine.h"
#include "tessaline/records/settings_report.h"
#include "tessaline/records/settings_rtp.h"
#include "tessaline/records/status.h"
#include "tessaline/records/task_state.h"
#include "tessaline/records/user_settings.h"
#include "tessaline/service/cc_service_ipc_server.h"
#include "tessaline/service/ipc_imports.h"
#include "tessaline/service/quarantine_extensions.h"
#include "tessaline/service/service_protocol.h"
#include "tessaline/service/task_descriptors.h"
#include "tools/common/quarantine_index.h"
#include "tools/common/record_catalog.h"
#include "tools/common/record_fields.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

fs::path g_out;

void seed(const std::string& target, const std::string& name, const Bytes& bytes) {
    const fs::path folder = g_out / target;
    fs::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// The bytes of a literal, embedded zeros included, without its terminating zero.
template <std::size_t N>
Bytes literal(const char (&s)[N]) {
    return Bytes(s, s + N - 1);
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

Bytes record_bytes(const POLICY* record) {
    const auto* begin = reinterpret_cast<const std::uint8_t*>(record);
    return Bytes(begin, begin + PolicyGetSize(record));
}

Bytes stored(CBase& object) {
    POLICY* record = nullptr;
    object.Store(&record);
    if (record == nullptr) {
        std::fprintf(stderr, "make_seeds: a record could not be stored\n");
        std::exit(1);
    }
    Bytes out = record_bytes(record);
    PolicyFree(record);
    return out;
}

// The marshalled fields of a versioned record: the data of its entry 1002.
Bytes marshalled(CBase& object) {
    const Bytes whole = stored(object);
    POLICY_ENTRY* data =
        PolicyFindEntry(reinterpret_cast<POLICY*>(const_cast<std::uint8_t*>(whole.data())), 1002);
    return Bytes(PolicyEntryData(data), PolicyEntryData(data) + PolicyEntryLength(data));
}

Bytes le32(std::uint32_t v) {
    Bytes b(4);
    tsl::store_le32(b.data(), v);
    return b;
}

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

class MemorySink final : public tsl::codec::StreamSink {
public:
    bool write(const BYTE* data, std::size_t size) override {
        out.insert(out.end(), data, data + size);
        return true;
    }
    Bytes out;
};

Bytes compressed(const Bytes& input) {
    MemorySink sink;
    tsl::codec::compress(input.data(), input.size(), sink);
    return sink.out;
}

// Records of every family, with something in their lists and strings.
// A schedule's defaults come from the clock and the time zone; the seeds' from neither.
Private::CScheduleSettings_v2 fixed_schedule() {
    Private::CScheduleSettings_v2 s;
    s.Time = 1700000000;  // 2023-11-14 22:13:20 UTC
    s.LocalTime = SYSTEMTIME{2023, 11, 2, 14, 22, 13, 20, 0};
    return s;
}

Private::CUserSettings_v1 sample_settings() {
    Private::CUserSettings_v1 s;
    s.ScheduleSettings = fixed_schedule();
    s.RTPSettings.Mode = 2;
    s.RTPSettings.ExcludeList = {u"C:\\Temp\\*.tmp", u"D:\\Images"};
    s.RTPSettings.ExtraString = "extra";
    return s;
}

// The sends of the client's operations, captured through the IPC seam: each request as the
// service receives it (code word, size word, record).
std::vector<Bytes> g_sends;
Bytes g_current;
void* fake_connect(const char*, DWORD) {
    return reinterpret_cast<void*>(std::uintptr_t{16});  // NOLINT(performance-no-int-to-ptr)
}
DWORD fake_close(void*) {
    return 1;
}
DWORD fake_receive(void*, void*, DWORD, DWORD) {
    return 0xFFFFFFFFu;
}
DWORD fake_send(void*, const void* data, DWORD size, DWORD) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    g_current.insert(g_current.end(), p, p + size);
    return size;
}
const tsl::service::IpcImports kCapture = {fake_connect, fake_close, fake_receive, fake_send,
                                           nullptr};

template <typename Operation>
Bytes request_of(Operation operation) {
    g_current.clear();
    operation();
    return g_current;
}

void records_and_objects() {
    Private::CUserSettings_v1 all = sample_settings();
    Private::CUserSettingsRTP_v1 rtp = all.RTPSettings;
    Private::CCODSScanObjects_v1 objects;
    Private::CCTaskStateInfo_v1 state;
    state.State = 5;
    state.StateParam = 40;
    state.AuxValue = 3;

    // policy: stored records, plain and nested.
    CContainer items;
    items.m_strName = "items";
    items.AddAndInit("first", 1);
    items.AddAndInit("second", 2);
    seed("policy", "container", stored(items));
    CAddress address;
    seed("policy", "address", stored(address));
    seed("policy", "settings-rtp", stored(rtp));
    seed("policy", "task-state", stored(state));

    // records: (index << 1) | whole, then the marshalled fields or the whole record; the index
    // is the record's place in the fuzz target's table.
    struct Kind {
        unsigned index;
        const char* name;
        Bytes whole;
        Bytes fields;
    };
    Private::CUserSettingsODS_v1 ods;
    Private::CUserSettingsGUI_v1 gui;
    Private::CScheduleSettings_v2 schedule = fixed_schedule();
    Private::CQuarantineSettings_v1 quarantine;
    Private::CRTPGUIStatus_v1 rtp_status;
    const Kind kinds[] = {
        {0, "settings-rtp", stored(rtp), marshalled(rtp)},
        {1, "settings-ods", stored(ods), marshalled(ods)},
        {2, "scan-objects", stored(objects), marshalled(objects)},
        {4, "settings-gui", stored(gui), marshalled(gui)},
        {6, "schedule-v2", stored(schedule), marshalled(schedule)},
        {7, "settings-quarantine", stored(quarantine), marshalled(quarantine)},
        {9, "task-state", stored(state), marshalled(state)},
        {10, "rtp-status", stored(rtp_status), marshalled(rtp_status)},
    };
    for (const Kind& k : kinds) {
        seed("records", std::string(k.name) + "-fields",
             join({{static_cast<std::uint8_t>(k.index << 1)}, k.fields}));
        seed("records", std::string(k.name) + "-record",
             join({{static_cast<std::uint8_t>((k.index << 1) | 1)}, k.whole}));
    }

    // object_file: flag 1 and an object file, flag 0 and an object image (the file without its
    // checksum).
    const fs::path file = g_out / ".settings.obj";
    const std::string host = file.string();
    for (CBase* object : std::initializer_list<CBase*>{&all, &rtp, &items}) {
        if (object->StoreToFile(host.c_str()) != 0) {
            std::fprintf(stderr, "make_seeds: no object file\n");
            std::exit(1);
        }
        const Bytes bytes = read_file(file);
        const std::string name = std::to_string(object->m_dwRecordType);
        seed("object_file", "file-" + name, join({{1}, bytes}));
        seed("object_file", "image-" + name, join({{0}, Bytes(bytes.begin() + 4, bytes.end())}));
        // inspect: the form (0 guess, 1 object file, 2 image, 3 record), then the bytes.
        seed("examine", "file-" + name, join({{1}, bytes}));
        seed("examine", "image-" + name, join({{2}, Bytes(bytes.begin() + 4, bytes.end())}));
    }
    seed("examine", "record-rtp", join({{3}, stored(rtp)}));
    seed("examine", "guess-container", join({{0}, stored(items)}));
    fs::remove(file);

    // compress: fold 0 (bytes as they are) or a small alphabet; decompress: capacity, stream.
    const Bytes settings_record = stored(all);
    Bytes runs;
    for (int i = 0; i < 3000; ++i) {
        runs.push_back(static_cast<std::uint8_t>(i % 7 == 0 ? i : 0));
    }
    const Bytes phrase = text("the quick brown fox jumps over the lazy dog; the quick brown fox");
    seed("compress", "record", join({{0}, settings_record}));
    seed("compress", "runs", join({{0}, runs}));
    seed("compress", "small-alphabet", join({{3}, phrase}));
    for (const auto& [name, input] : {std::pair<const char*, Bytes>{"record", settings_record},
                                      {"runs", runs},
                                      {"phrase", phrase}}) {
        const auto capacity = static_cast<std::uint16_t>(input.size());
        seed("decompress", name,
             join({{static_cast<std::uint8_t>(capacity), static_cast<std::uint8_t>(capacity >> 8)},
                   compressed(input)}));
    }

    // tslctl_input: a record kind and its settings as JSON, or 0x80 and a quarantine index.
    const auto catalog = tsl::tools::record_kinds();
    for (std::size_t i = 0; i < catalog.size() && i < 0x80; ++i) {
        if (!catalog[i].setting()) {
            continue;
        }
        auto record = catalog[i].make();
        if (auto* as_schedule = dynamic_cast<Private::CScheduleSettings_v2*>(record.get())) {
            *as_schedule = fixed_schedule();
        } else if (auto* as_all = dynamic_cast<Private::CUserSettings_v1*>(record.get())) {
            as_all->ScheduleSettings = fixed_schedule();
        }
        seed("tslctl_input", std::string("json-") + catalog[i].alias,
             join({{static_cast<std::uint8_t>(i)},
                   text(tsl::tools::record_to_json(*record).dump(2))}));
    }
    tsl::tools::QuarantineIndex index;
    index.next_id = 3;
    index.items.push_back({1, "C:\\eicar.com", "/home/user/eicar.com", 1700000000, 68, 0644, 0});
    index.items.push_back({2, "Z:\\tmp\\x.exe", "/tmp/x.exe", 1700000100, 4096, 0755, 1});
    const fs::path index_file = g_out / ".index";
    if (!tsl::tools::store_quarantine_index(index_file.string(), index)) {
        std::fprintf(stderr, "make_seeds: no index\n");
        std::exit(1);
    }
    const Bytes index_bytes = read_file(index_file);
    fs::remove(index_file);
    Bytes index_record(tsl::load_le32(index_bytes.data() + 12));
    DecompressBuffer(index_bytes.data() + 20, static_cast<DWORD>(index_bytes.size() - 20),
                     index_record.data(), static_cast<DWORD>(index_record.size()));
    seed("tslctl_input", "quarantine-index", join({{0x80}, index_record}));

    // service_reply: reply frames (size word, record), in the order the target's operations
    // read them: settings, scan objects, a task state twice, the load, a report id.
    const auto frame = [](const Bytes& record) {
        return join({le32(static_cast<std::uint32_t>(record.size())), record});
    };
    const auto reply = [](DWORD code, DWORD entry, const Bytes& data) {
        POLICY_BUILDER* b = PolicyCreate(code, 0, 0);
        PolicyAddEntry(b, entry, data.data(), static_cast<DWORD>(data.size()), 0);
        POLICY* r = PolicyClose(b);
        Bytes out = record_bytes(r);
        PolicyFree(r);
        return out;
    };
    namespace cmd = tsl::service::command;
    namespace id = tsl::service::entry;
    const Bytes settings_reply = frame(reply(cmd::kGetUserSettings, id::kSettings, stored(all)));
    const Bytes objects_reply = frame(reply(cmd::kGetUserSettings, id::kSettings, stored(objects)));
    const Bytes state_reply = frame(reply(cmd::kGetTaskState, id::kTaskState, stored(state)));
    const Bytes load_reply = frame(reply(cmd::kGetAvsLoadPercent, id::kValue, le32(60)));
    const Bytes report_reply = frame(reply(cmd::kGetTaskReportId, id::kValue, le32(17)));
    seed("service_reply", "every-operation",
         join({settings_reply, objects_reply, state_reply, state_reply, load_reply, report_reply}));
    seed("service_reply", "settings", settings_reply);
    seed("service_reply", "task-state", join({settings_reply, objects_reply, state_reply}));
}

void requests() {
    // The code selector of the service's fuzz target: the code's place in its table.
    const auto& codes = tsl::service::command::kAll;
    const tsl::service::IpcImports* previous = tsl::service::set_ipc_imports(&kCapture);
    CInterfaceCCServiceIPCServer client;
    client.ReconnectToServicePart(0);
    Private::CUserSettings_v1 all = sample_settings();
    Private::CUserSettingsRTP_v1 rtp = all.RTPSettings;
    CFullScanTask task;
    const std::pair<const char*, Bytes> captured[] = {
        {"send-settings", request_of([&] { client.SendUserSettingsToService(rtp, 0); })},
        {"send-all-settings", request_of([&] { client.SendUserSettingsToService(all, 0); })},
        {"get-settings", request_of([&] { client.GetUserSettingsFromService(rtp, 0); })},
        {"task-state", request_of([&] {
             Private::CCTaskStateInfo_v1 info;
             client.GetTaskState("CCT_FullScan", info, 0);
         })},
        {"report-id", request_of([&] { client.GetTaskReportID("CCT_FullScan", 0); })},
        {"delete-report", request_of([&] { client.DeleteReportManagerRecord(7, 0); })},
        {"start-task", request_of([&] { client.ManageTask(task, CCTMC_Start, nullptr); })},
        {"quarantine-add",
         request_of([&] { client.AddFilesToQuarantine({"C:\\Temp\\sample.exe"}, false, 0); })},
        {"quarantine-restore",
         request_of([&] { client.RestoreFromQuarantine({1}, {"C:\\Temp\\sample.exe"}, 0); })},
        {"quarantine-list", request_of([&] {
             QuarantineListing listing;
             ListQuarantinePage(client, 2, listing, 0);
         })},
        {"quarantine-add-reply", request_of([&] {
             QuarantineAddResult added;
             QuarantineFileWithReply(client, "C:\\Temp\\sample.exe", added, 0);
         })},
        {"report-get", request_of([&] {
             ServiceReport report;
             bool found = false;
             GetServiceReport(client, 1, report, found, 0);
         })},
        {"report-quarantine", request_of([&] {
             ReportQuarantineResult result;
             QuarantineReportDetections(client, 1, result, 0);
         })},
    };
    tsl::service::set_ipc_imports(previous);
    for (const auto& [name, bytes] : captured) {
        if (bytes.size() < 8 + 16) {
            std::fprintf(stderr, "make_seeds: no request for %s\n", name);
            std::exit(1);
        }
        const DWORD code = tsl::load_le32(bytes.data());
        std::uint8_t selector = 0;
        while (selector < std::size(codes) && codes[selector] != code) {
            ++selector;
        }
        seed("ccservice_request", name,
             join({{selector, 0}, Bytes(bytes.begin() + 8, bytes.end())}));
    }
}

void text_inputs() {
    // find_pattern: code page selector (0 UTF-8, 1 932, 2 936), pattern, NUL, name.
    const std::pair<const char*, Bytes> patterns[] = {
        {"star-dot", literal("\0*.txt\0readme.txt")},
        {"question", literal("\0a?c*\0abcdef")},
        {"path", literal("\0*.*\0C:\\Program Files\\Tessaline\\base.avc")},
        {"double-byte", literal("\1*\x95\x5C*\0C:\\\x95\x5C\x95\x5C.dat")},
    };
    for (const auto& [name, bytes] : patterns) {
        seed("find_pattern", name, bytes);
    }
    // bases_folder: code page selector, then the value's text.
    seed("bases_folder", "plain", literal("\0C:\\Bases"));
    seed("bases_folder", "trailing", literal("\0D:\\AV\\Bases\\"));
    seed("bases_folder", "double-byte", literal("\1C:\\\x95\x5C"));
    seed("bases_folder", "empty", {0});
    // registry_values: type selector (REG_NONE, SZ, EXPAND_SZ, BINARY, DWORD, MULTI_SZ), form
    // selector (0, 65001, 932, 936, 1200, 1252, -1), then the bytes.
    seed("registry_values", "string", join({{1, 1}, literal("C:\\Bases\0")}));
    seed("registry_values", "wide-string", join({{1, 4}, literal("C\0:\0\\\0B\0\0\0")}));
    seed("registry_values", "dword", join({{4, 0}, le32(0x12345678)}));
    seed("registry_values", "multi", join({{5, 1}, literal("a\0bc\0\0")}));
    seed("registry_values", "double-byte", join({{2, 2}, literal("\x95\x5C%TEMP%\0")}));
}

}  // namespace

// What the service reads from its engine, its update sources and its state folder
// (service_inputs_fuzz.cpp): the first byte chooses the reader.
void service_inputs() {
    const auto seed_of = [](const char* name, std::uint8_t reader, const std::string& body) {
        Bytes bytes{reader};
        bytes.insert(bytes.end(), body.begin(), body.end());
        seed("service_inputs", name, bytes);
    };
    // The daemon's replies end with a NUL.
    const auto reply = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
    seed_of("scan-clean", 0, reply(literal("fd[10]: OK\0")));
    seed_of("scan-found", 0, reply(literal("fd[10]: Eicar-Test-Signature FOUND\0")));
    seed_of("scan-error", 0, reply(literal("fd[10]: Can't open file ERROR\0")));
    seed_of("version", 1, "ClamAV 1.4.6/27123/Mon Jan  4 08:00:00 2027\n");
    seed_of("database-header", 2,
            "ClamAV-VDB:04 Jan 2027 08-00 +0000:27123:2000000:90:X:X:builder:1704355200" +
                std::string(512 - 77, ' '));
    seed_of("manifest", 3,
            "date 1704355200\n"
            "test.hdb 44 "
            "0000000000000000000000000000000000000000000000000000000000000000\n");
    seed_of("facts", 4, "last_attempt 1704355200\nlast_success 1704355200\nsignatures 3\n");
    ServiceReport report;
    report.id = 1;
    report.task = "CCT_FullScan";
    const tsl::PolicyPtr stored(StoreServiceReport(report, true, 0, 0, 0, nullptr));
    if (stored != nullptr) {
        const auto* raw = reinterpret_cast<const std::uint8_t*>(stored.get());
        seed_of("report", 5, std::string(raw, raw + PolicyGetSize(stored.get())));
    }
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    g_out = argv[1];
    // A throwaway machine: the records' defaults read its (empty) registry.
    std::string pattern = (fs::temp_directory_path() / "tessaline-seeds-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return 1;
    }
    tsl::platform::set_root_folder(pattern);
    fs::create_directories(g_out);
    records_and_objects();
    requests();
    text_inputs();
    service_inputs();
    tsl::platform::set_root_folder("");
    fs::remove_all(pattern);
    return 0;
}
