// The reference service's handling of one request, as it comes off the wire: the first byte
// picks the command code (most of the time one the service knows), the rest is the record. The
// record's type and size fields are mostly made to match, so that inputs get past the frame
// check into the handlers. The service works in a folder of its own, which is also the only
// folder it may quarantine from.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ccservice/core/service_core.h"
#include "tessaline/core/policy.h"
#include "tessaline/platform/byte_order.h"
#include "tessaline/service/service_protocol.h"

namespace {

constexpr const auto& kCodes = tsl::service::command::kAll;

tsl::ccservice::ServiceCore& service() {
    static tsl::ccservice::NullLog log;
    static tsl::ccservice::ServiceCore* core = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tsl-ccservice-fuzz-XXXXXX").string();
        const std::string root = ::mkdtemp(pattern.data()) != nullptr ? pattern : "/nonexistent";
        tsl::ccservice::ServiceConfig config;
        config.policy_folder = root + "/policy";
        config.quarantine_folder = root + "/quarantine";
        config.quarantine_scope = root;
        std::filesystem::create_directories(config.policy_folder);
        static std::string folder = root;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
        auto* c = new tsl::ccservice::ServiceCore(config, log);
        c->load();
        return c;
    }();
    return *core;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > (1u << 16)) {
        return 0;
    }
    const DWORD code = data[0] < 0xF0 ? kCodes[data[0] % std::size(kCodes)] : 0xF0000100u + data[0];
    const bool patch = (data[1] & 1) == 0;
    std::vector<BYTE> record(data + 2, data + size);
    if (patch && record.size() >= 16) {
        tsl::store_le32(record.data(), code);
        tsl::store_le32(record.data() + 8, static_cast<DWORD>(record.size()));
    }
    std::string why;
    if (!tsl::ccservice::check_request(code, record.data(), record.size(), why)) {
        return 0;
    }
    service().handle(code, reinterpret_cast<POLICY*>(record.data()),
                     tsl::ccservice::service_caller());  // the reply frees itself
    return 0;
}
