// The quarantine on Windows is not kept: moving a file aside with the guarantees of the POSIX
// store (the item opened once by handle, reparse points refused, its record written before the
// move, reconcile at start) is not built here yet. The store says so once when it loads, and
// refuses every request (the protocol's quarantine requests have no reply: the refusal is what the
// service counts and logs).
#include "tools/ccservice/quarantine_store.h"

#include <algorithm>

namespace tsl::ccservice {

QuarantineStore::QuarantineStore(std::string folder, std::string scope, ServiceLog& log)
    : folder_(std::move(folder)), scope_(std::move(scope)), log_(log) {}

std::string QuarantineStore::index_file() const {
    return folder_ + "\\" + tools::kQuarantineIndexName;
}

std::string QuarantineStore::resolve(const std::string& /*client_path*/) {
    return std::string();
}

void QuarantineStore::load() {
    index_ = tools::QuarantineIndex();
    log_.warning(
        "quarantine: not kept by the service on Windows; every quarantine request is "
        "refused");
}

QuarantineResult QuarantineStore::run(const QuarantineRequest& r) {
    const std::size_t asked = std::max<std::size_t>(1, std::max(r.paths.size(), r.ids.size()));
    log_.warning("quarantine: command " + std::to_string(r.command) +
                 " refused: the service keeps no quarantine on Windows");
    return QuarantineResult{0, asked};
}

}  // namespace tsl::ccservice
