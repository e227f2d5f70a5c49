// What the service reads from its engine, its update sources and its own state folder, as
// outside input: the daemon's scan and version replies, a database's header, a source's list of
// bases, the updater's facts file and a kept report file. The first byte chooses the reader;
// nothing may read outside its input (the sanitizers watch), and what each reader accepts must
// hold what it promises.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ccservice/scan/clamd_protocol.h"
#include "ccservice/update/manifest.h"
#include "ccservice/update/updater.h"
#include "tessaline/core/policy.h"
#include "tessaline/service/report_extensions.h"

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void check_printable(std::string_view text) {
    for (const char c : text) {
        check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    using namespace tsl::ccservice;
    switch (data[0] % 6) {
        case 0: {
            const scan::Verdict v = scan::parse_scan_reply(text);
            if (v.kind == scan::Verdict::Kind::detected) {
                check(!v.detail.empty());
                check_printable(v.detail);
            }
            break;
        }
        case 1:
            check_printable(scan::parse_version(text).text);
            break;
        case 2: {
            scan::DatabaseHeader header;
            (void)scan::parse_database_header(text, header);
            break;
        }
        case 3: {
            update::Manifest manifest;
            if (update::parse_manifest(text, manifest).empty()) {
                for (const update::BasesEntry& entry : manifest.files) {
                    check(update::database_name(entry.name));
                    check(!update::bytecode_name(entry.name));
                }
            }
            break;
        }
        case 4: {
            const update::UpdateFacts facts = update::parse_facts(std::string(text));
            // What was read is written back the same way.
            const update::UpdateFacts again = update::parse_facts(update::format_facts(facts));
            check(again.last_attempt == facts.last_attempt &&
                  again.last_success == facts.last_success && again.signatures == facts.signatures);
            break;
        }
        case 5: {
            // A report file as the store reads it: the record checked first, then loaded.
            std::vector<std::uint8_t> bytes(text.begin(), text.end());
            bytes.resize(std::max<std::size_t>(bytes.size(), 4));
            auto* record = reinterpret_cast<POLICY*>(bytes.data());
            ServiceReport report;
            (void)(tsl::policy::well_formed(record, text.size()) &&
                   PolicyGetSize(record) == text.size() && LoadServiceReport(record, report));
            break;
        }
    }
    return 0;
}
