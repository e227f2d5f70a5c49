// The client's side of the quarantine extensions (layouts in quarantine_extensions.h). A reply is
// another process's record: every entry is read only when it holds what it should, and a reply
// of another code, without its status, or with an item that does not check out counts as none.
#include "tessaline/service/quarantine_extensions.h"

#include <new>

#include "tessaline/core/base.h"
#include "tessaline/core/policy.h"
#include "tessaline/platform/byte_order.h"
#include "tessaline/service/cc_service_ipc_server.h"
#include "tessaline/service/service_requests.h"

namespace {

namespace qe = tsl::service::qext_entry;
using tsl::PolicyPtr;

// A missing entry and one that entry_dword turns down both give false; the callers below refuse
// the reply either way.
bool read_u32(POLICY* record, DWORD id, DWORD& value) {
    const POLICY_ENTRY* e = PolicyFindEntry(record, id);
    return e != nullptr && tsl::entry_dword(e, value);
}

// The length must be exactly 8 before any byte is loaded. The low word comes first: bytes 01 00 00
// 00 02 00 00 00 give 0x0000000200000001.
bool read_u64(POLICY* record, DWORD id, std::uint64_t& value) {
    const POLICY_ENTRY* e = PolicyFindEntry(record, id);
    if (e == nullptr || PolicyEntryLength(e) != 8) {
        return false;
    }
    const BYTE* data = PolicyEntryData(e);
    // The high word is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined.
    value = tsl::load_le32(data) | (static_cast<std::uint64_t>(tsl::load_le32(data + 4)) << 32);
    return true;
}

// Fails only when the entry is missing. A text that comes out empty still passes, as it must for
// an item whose host path is not known.
bool read_text(POLICY* record, DWORD id, std::string& value) {
    const POLICY_ENTRY* e = PolicyFindEntry(record, id);
    if (e == nullptr) {
        return false;
    }
    value = tsl::entry_text(e);
    return true;
}

// Fills the item field by field, so after a false it may be half filled. ListQuarantinePage hands
// in a fresh item each time and drops it on failure.
bool read_item(POLICY_ENTRY* entry, QuarantineListItem& item) {
    POLICY* nested = tsl::policy::nested_record(entry);
    std::uint64_t at = 0;
    // The order matters: the null test guards the reads after it. Id 0 is refused because the
    // page's order check uses 0 for "nothing listed yet".
    if (nested == nullptr || PolicyGetType(nested) != tsl::service::kQuarantineItemRecord ||
        !read_u32(nested, 1, item.id) || item.id == 0 || !read_text(nested, 2, item.named_path) ||
        !read_text(nested, 3, item.host_path) || !read_u64(nested, 4, at) ||
        !read_u64(nested, 5, item.size) || !read_u32(nested, 6, item.mode) ||
        !read_u32(nested, 7, item.flags)) {
        return false;
    }
    item.quarantined_at = static_cast<std::int64_t>(at);
    return true;
}

}  // namespace

bool ListQuarantinePage(CInterfaceCCServiceIPCServer& connection, DWORD first_id,
                        QuarantineListing& out, DWORD timeout) {
    try {
        POLICY_BUILDER* b = PolicyCreate(tsl::service::kListQuarantineCommand, 0, 0);
        PolicyAddDword(b, qe::kFirstId, first_id);
        const PolicyPtr reply =
            tsl::service::exchange(connection, tsl::service::kListQuarantineCommand, b, timeout);
        DWORD status = 0;
        DWORD more = 0;
        // Both entries are required whatever the status says, so an "unavailable" reply without
        // its "more" entry fails too.
        if (reply == nullptr || !read_u32(reply.get(), qe::kStatus, status) ||
            !read_u32(reply.get(), qe::kMore, more)) {
            return false;
        }
        QuarantineListing page;
        // Any status other than kQuarantineListed reads as unavailable, yet the call still returns
        // true; callers have to look at `available` as well.
        page.available = status == tsl::service::kQuarantineListed;
        page.more = more != 0;
        // Ids must rise strictly and start no lower than first_id. With first_id 5, the ids 5, 7,
        // 9 pass, while 4 or a second 7 refuses the whole page.
        DWORD last = 0;
        for (POLICY_ENTRY* e = PolicyFindEntry(reply.get(), qe::kItem); e != nullptr;
             e = PolicyNextEntryWithId(reply.get(), e, qe::kItem)) {
            QuarantineListItem item;
            if (!read_item(e, item) || item.id < first_id || item.id <= last) {
                return false;  // not an item, or out of order: nothing to page on
            }
            last = item.id;
            page.items.push_back(std::move(item));
        }
        // ListQuarantine relies on this: when `more` is set it takes the last item's id without
        // testing for an empty list.
        if (page.more && page.items.empty()) {
            return false;  // "more" with nothing listed would never end
        }
        out = std::move(page);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Pages are gathered in a local listing, so one failed page discards the earlier ones and leaves
// `out` untouched.
bool ListQuarantine(CInterfaceCCServiceIPCServer& connection, QuarantineListing& out,
                    DWORD timeout) {
    try {
        QuarantineListing all;
        DWORD first = 1;
        for (;;) {
            QuarantineListing page;
            if (!ListQuarantinePage(connection, first, page, timeout)) {
                return false;
            }
            all.available = page.available;
            for (QuarantineListItem& item : page.items) {
                all.items.push_back(std::move(item));
            }
            // With `more` false the test stops before back(), which an empty listing could not
            // answer. The highest id ends the loop because adding one would wrap to 0 and start
            // the listing again.
            if (!page.more || all.items.back().id == 0xFFFFFFFFu) {
                break;
            }
            // A page ending at id 2048 is followed by a request from 2049. Each page's ids are at
            // least `first`, so the walk only moves upward.
            first = all.items.back().id + 1;
        }
        out = std::move(all);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool QuarantineFileWithReply(CInterfaceCCServiceIPCServer& connection, const std::string& path,
                             QuarantineAddResult& out, DWORD timeout) {
    try {
        POLICY_BUILDER* b = PolicyCreate(tsl::service::kAddToQuarantineCommand, 0, 0);
        PolicyAddString(b, qe::kPath, path.c_str(), 0);
        const PolicyPtr reply =
            tsl::service::exchange(connection, tsl::service::kAddToQuarantineCommand, b, timeout);
        DWORD status = 0;
        if (reply == nullptr || !read_u32(reply.get(), qe::kStatus, status)) {
            return false;
        }
        QuarantineAddResult result;
        // Any status but kQuarantineAdded is taken as a refusal.
        result.added = status == tsl::service::kQuarantineAdded;
        // What must be present depends on the outcome: an added file needs a nonzero id, a refused
        // one its reason entry.
        if (result.added ? !read_u32(reply.get(), qe::kId, result.id) || result.id == 0
                         : !read_text(reply.get(), qe::kReason, result.reason)) {
            return false;
        }
        out = std::move(result);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}
