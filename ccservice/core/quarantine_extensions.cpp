// The service's answers to the quarantine extensions (tessaline/service/quarantine_extensions.h):
// the listing, from the index the store keeps in memory, and the add that replies with the id.
#include <algorithm>
#include <new>
#include <vector>

#include "ccservice/client/rights.h"
#include "ccservice/core/service_core.h"
#include "tessaline/platform/byte_order.h"
#include "tessaline/service/quarantine_extensions.h"

namespace tsl::ccservice {
namespace {

namespace qe = service::qext_entry;

void add_u32(POLICY_BUILDER* b, DWORD id, DWORD value) {
    PolicyAddDword(b, id, value);
}

// The value goes out as two little-endian halves, low half first, so the bytes do not depend on
// the host: 0x0000000100000002 becomes 02 00 00 00 01 00 00 00.
void add_u64(POLICY_BUILDER* b, DWORD id, std::uint64_t value) {
    BYTE bytes[8];
    store_le32(bytes, static_cast<DWORD>(value));
    store_le32(bytes + 4, static_cast<DWORD>(value >> 32));
    PolicyAddEntry(b, id, bytes, 8, 0);
}

// The item's nested record; none when memory is short.
PolicyPtr item_record(const tools::QuarantineItem& item) {
    POLICY_BUILDER* b = PolicyCreate(service::kQuarantineItemRecord, 0, 0);
    if (b == nullptr) {
        return nullptr;
    }
    add_u32(b, 1, item.id);
    PolicyAddString(b, 2, item.named_path.c_str(), 0);
    PolicyAddString(b, 3, item.host_path.c_str(), 0);
    add_u64(b, 4, static_cast<std::uint64_t>(item.quarantined_at));
    add_u64(b, 5, item.size);
    add_u32(b, 6, item.mode);
    add_u32(b, 7, item.flags);
    // A failed close comes back as null just as a failed create does, so list_quarantine has one
    // check for both.
    return PolicyPtr(PolicyClose(b));
}

}  // namespace

// Builds one page of the listing. Null means a malformed request, on which handle closes the
// connection; short memory is thrown instead, so that the two are never confused.
PolicyPtr ServiceCore::list_quarantine(POLICY* request, const Caller& caller) {
    DWORD first = 1;
    const POLICY_ENTRY* e = PolicyFindEntry(request, qe::kFirstId);
    // An absent entry is fine and leaves first at 1; only an entry that is present but holds no
    // value is refused.
    if (e != nullptr && !entry_dword(e, first)) {
        log_.warning("quarantine: a listing request with a malformed first id");
        return nullptr;
    }
    POLICY_BUILDER* b = PolicyCreate(service::kListQuarantineCommand, 0, 0);
    if (b == nullptr) {
        throw std::bad_alloc();
    }
    std::size_t listed = 0;
    bool more = false;
    bool available = false;
    {
        const std::lock_guard<std::mutex> lock(quarantine_mutex_);
        // Read under the same lock as the items, so that the status and the page describe the same
        // moment.
        available = quarantine_.available();
        // The index keeps items in the order they came in, which is not the id order once ids
        // wrap; pages go by id. An ordinary user's pages hold only its own items.
        std::vector<const tools::QuarantineItem*> from;
        // The vector holds pointers into the index, so sorting and building the records must both
        // finish before the lock is released.
        for (const tools::QuarantineItem& item : quarantine_.index().items) {
            if (item.id >= first && may_act_on(caller, item.owner)) {
                from.push_back(&item);
            }
        }
        std::sort(from.begin(), from.end(),
                  [](const auto* x, const auto* y) { return x->id < y->id; });
        std::size_t bytes = 0;
        for (const tools::QuarantineItem* item : from) {
            const PolicyPtr nested = item_record(*item);
            if (nested == nullptr) {
                // The builder is a raw pointer that nothing frees on a throw; closing it yields a
                // record that can be freed.
                PolicyFree(PolicyClose(b));
                throw std::bad_alloc();
            }
            const DWORD size = PolicyGetSize(nested.get());
            // The limits are tested before the item is added, so more is set only when a real item
            // was left out: exactly kQuarantineListMax matches give more = false. As the page is
            // sorted, a request starting one above the last id listed goes on from there.
            if (listed == service::kQuarantineListMax ||
                bytes + size > service::kQuarantineListBytes) {
                more = true;
                break;
            }
            PolicyAddEntry(b, qe::kItem, nested.get(), size, 0);
            // Each item counts as its record plus 8 bytes: after two records of 100 bytes, bytes
            // is 216 when the third is tested.
            bytes += size + 8;
            ++listed;
        }
    }
    add_u32(b, qe::kStatus,
            available ? service::kQuarantineListed : service::kQuarantineUnavailable);
    add_u32(b, qe::kMore, more ? 1 : 0);
    PolicyPtr reply(PolicyClose(b));
    if (reply == nullptr) {
        throw std::bad_alloc();
    }
    log_.info("quarantine: listed " + std::to_string(listed) + " items" +
              (more ? " (more follow)" : ""));
    return reply;
}

PolicyPtr ServiceCore::add_with_reply(POLICY* request, const Caller& caller) {
    const POLICY_ENTRY* e = PolicyFindEntry(request, qe::kPath);
    // A missing path entry and an empty path end the same way, with null and a closed connection.
    const std::string path = e != nullptr ? entry_text(e) : std::string();
    if (path.empty()) {
        log_.warning("quarantine: an add request without its path");
        return nullptr;
    }
    DWORD id = 0;
    std::string why;
    std::unique_lock<std::mutex> lock(quarantine_mutex_);
    const bool added = quarantine_.add_with_id(path, id, why, caller);
    lock.unlock();
    POLICY_BUILDER* b = PolicyCreate(service::kAddToQuarantineCommand, 0, 0);
    if (b == nullptr) {
        throw std::bad_alloc();
    }
    // The reply holds either the id or the reason, and the status tells the client which of them
    // to look for.
    add_u32(b, qe::kStatus, added ? service::kQuarantineAdded : service::kQuarantineRefused);
    if (added) {
        add_u32(b, qe::kId, id);
    } else {
        PolicyAddString(b, qe::kReason, why.c_str(), 0);
    }
    PolicyPtr reply(PolicyClose(b));
    if (reply == nullptr) {
        throw std::bad_alloc();
    }
    log_.info(added ? "quarantine: added item " + std::to_string(id) + " for " + caller.describe()
                    : "quarantine: add refused for " + caller.describe());
    return reply;
}

}  // namespace tsl::ccservice
