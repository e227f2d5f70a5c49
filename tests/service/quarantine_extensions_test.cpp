// The client's side of the quarantine extensions against a fake service: the listing paged until
// the service says it is whole, and replies that do not check out taken as none, leaving the
// caller's result as it was.
#include "tessaline/service/quarantine_extensions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tessaline/core/policy.h"
#include "tessaline/platform/byte_order.h"
#include "tessaline/service/cc_service_ipc_server.h"

namespace {

namespace qe = tsl::service::qext_entry;
using tsl::service::kAddToQuarantineCommand;
using tsl::service::kListQuarantineCommand;

// Answers every request with what `answer` builds from it (none: no reply).
class FakeService : public CInterfaceCCServiceIPCServer {
public:
    // Must be set before a request is sent; calling an empty std::function throws.
    std::function<POLICY*(POLICY*)> answer;
    // The reply is built at once on the caller's thread. The second argument is ignored, so no
    // test here waits.
    POLICY* SendRequestAndReceive(POLICY* request, DWORD) override { return answer(request); }
};

// One item of a fake listing. As an aggregate, {3, 4} means id 3 with a size entry cut to 4 bytes,
// while {3} keeps the proper 8.
struct ItemShape {
    DWORD id;
    DWORD size_length = 8;  // of entry 5
};

POLICY* item_record(const ItemShape& shape) {
    POLICY_BUILDER* b = PolicyCreate(tsl::service::kQuarantineItemRecord, 0, 0);
    PolicyAddDword(b, 1, shape.id);
    PolicyAddString(b, 2, "C:\\a.txt", 0);
    PolicyAddString(b, 3, "/c/a.txt", 0);
    // Little-endian, low byte first: 0x10, 0x20 reads as 0x2010.
    const BYTE at[8] = {0x10, 0x20, 0, 0, 0, 0, 0, 0};
    PolicyAddEntry(b, 4, at, 8, 0);
    const BYTE size[8] = {0, 0, 0, 0, 1, 0, 0, 0};  // 2^32: the high word counts
    // The array has 8 bytes, so size_length must not exceed that. A length of 4 sends only the low
    // half, which is all zeros.
    PolicyAddEntry(b, 5, size, shape.size_length, 0);
    PolicyAddDword(b, 6, 0644);
    PolicyAddDword(b, 7, tsl::service::kQuarantineItemScanned);
    return PolicyClose(b);
}

// The defaults make a well-formed reply; type and status let a test break one thing, the record
// type or the presence of the status entry.
POLICY* listing_reply(const std::vector<ItemShape>& items, bool more,
                      DWORD type = kListQuarantineCommand, bool status = true) {
    POLICY_BUILDER* b = PolicyCreate(type, 0, 0);
    for (const ItemShape& shape : items) {
        const tsl::PolicyPtr item(item_record(shape));
        // The whole item record, PolicyGetSize bytes of it, becomes the data of one entry, so the
        // listing is a record with records nested in it.
        PolicyAddEntry(b, qe::kItem, item.get(), PolicyGetSize(item.get()), 0);
    }
    if (status) {
        PolicyAddDword(b, qe::kStatus, tsl::service::kQuarantineListed);
    }
    // Written even when nothing more follows, as 0, so the end of the listing is stated and not
    // implied by a missing entry.
    PolicyAddDword(b, qe::kMore, more ? 1 : 0);
    return PolicyClose(b);
}

DWORD first_id_of(POLICY* request) {
    DWORD first = 0;
    tsl::entry_dword(PolicyFindEntry(request, qe::kFirstId), first);
    return first;
}

TEST(QuarantineListing, PagesUntilTheServiceSaysItIsWhole) {
    FakeService service;
    std::vector<DWORD> asked;
    // 12 comes after the largest id on purpose: paging by id only works if the service sorts
    // before it cuts a page.
    const std::vector<DWORD> held = {1, 4, 9, 0x7FFFFFFF, 12};  // in the order they came in
    service.answer = [&](POLICY* request) {
        EXPECT_EQ(PolicyGetType(request), kListQuarantineCommand);
        const DWORD first = first_id_of(request);
        asked.push_back(first);
        std::vector<DWORD> from;
        for (const DWORD id : held) {
            if (id >= first) {
                from.push_back(id);
            }
        }
        // The client refuses a page whose ids are out of order, so the sort has to come before the
        // cut to two items.
        std::sort(from.begin(), from.end());
        std::vector<ItemShape> page;
        for (std::size_t i = 0; i < from.size() && i < 2; ++i) {
            page.push_back({from[i]});
        }
        // Counts all that matched, not just the page: five or three left means more, one left
        // means the end.
        return listing_reply(page, from.size() > 2);
    };
    QuarantineListing listing;
    ASSERT_TRUE(ListQuarantine(service, listing, 100));
    // Each request starts one past the last id received: 1 returns 1 and 4, so 5 is next; that
    // returns 9 and 12, so 13 is next; that returns only 0x7FFFFFFF and ends the listing.
    EXPECT_EQ(asked, (std::vector<DWORD>{1, 5, 13}));
    std::vector<DWORD> ids;
    for (const QuarantineListItem& item : listing.items) {
        ids.push_back(item.id);
    }
    EXPECT_EQ(ids, (std::vector<DWORD>{1, 4, 9, 12, 0x7FFFFFFF}));
    EXPECT_TRUE(listing.available);
    EXPECT_FALSE(listing.more);
    const QuarantineListItem& item = listing.items[0];
    EXPECT_EQ(item.named_path, "C:\\a.txt");
    EXPECT_EQ(item.host_path, "/c/a.txt");
    EXPECT_EQ(item.quarantined_at, 0x2010);
    EXPECT_EQ(item.size, std::uint64_t{1} << 32);
    EXPECT_EQ(item.mode, 0644u);
    EXPECT_EQ(item.flags, tsl::service::kQuarantineItemScanned);
}

TEST(QuarantineListing, RepliesThatDoNotCheckOutAreNone) {
    struct Case {
        const char* what;
        std::function<POLICY*()> reply;
    };
    // Every case is asked for ids from 2 upwards. An empty page that claims more is refused too:
    // it has no last id from which the next request could go on.
    const Case cases[] = {
        {"no reply", [] { return nullptr; }},
        {"another code", [] { return listing_reply({{1}}, false, kAddToQuarantineCommand); }},
        {"no status", [] { return listing_reply({{1}}, false, kListQuarantineCommand, false); }},
        {"items out of order",
         [] {
             // Both ids satisfy the lower bound of 2, so only their order is wrong.
             return listing_reply({{3}, {2}}, false);
         }},
        {"an item below the first id", [] { return listing_reply({{1}}, false); }},
        {"more, with nothing listed", [] { return listing_reply({}, true); }},
        {"a size of 4 bytes",
         [] {
             // Id 3 is acceptable, which leaves the short size entry as the sole reason to refuse.
             return listing_reply({{3, 4}}, false);
         }},
    };
    for (const Case& c : cases) {
        FakeService service;
        service.answer = [&](POLICY*) { return c.reply(); };
        QuarantineListing listing;
        // An item already in the listing shows whether a refused reply cleared it, replaced it or
        // appended to it.
        listing.items.push_back({77, "kept", "", 0, 0, 0, 0});
        EXPECT_FALSE(ListQuarantinePage(service, 2, listing, 100)) << c.what;
        ASSERT_EQ(listing.items.size(), 1u) << c.what;
        EXPECT_EQ(listing.items[0].id, 77u) << c.what;
    }
}

TEST(QuarantineAdd, TellsTheIdOrTheReasonAndRefusesRepliesWithoutThem) {
    struct Case {
        const char* what;
        DWORD status;
        bool id;      // the reply carries id 5
        bool reason;  // the reply carries a reason
        bool ok;      // the call succeeds
    };
    // A refusal with its reason is still a successful call; ok is false only when the reply lacks
    // the entry that its status calls for.
    const Case cases[] = {
        {"added", tsl::service::kQuarantineAdded, true, false, true},
        {"refused", tsl::service::kQuarantineRefused, false, true, true},
        {"added without its id", tsl::service::kQuarantineAdded, false, false, false},
        {"refused without a reason", tsl::service::kQuarantineRefused, false, false, false},
    };
    for (const Case& c : cases) {
        FakeService service;
        std::string asked;
        service.answer = [&](POLICY* request) {
            EXPECT_EQ(PolicyGetType(request), kAddToQuarantineCommand);
            // The path is kept in a local outside the lambda so that it can be compared once the
            // call has returned.
            asked = tsl::entry_text(PolicyFindEntry(request, qe::kPath));
            POLICY_BUILDER* b = PolicyCreate(kAddToQuarantineCommand, 0, 0);
            PolicyAddDword(b, qe::kStatus, c.status);
            if (c.id) {
                PolicyAddDword(b, qe::kId, 5);
            }
            if (c.reason) {
                PolicyAddString(b, qe::kReason, "outside the scope", 0);
            }
            return PolicyClose(b);
        };
        QuarantineAddResult result;
        // Set beforehand so that a failed call can be seen to leave the caller's result alone.
        result.reason = "untouched";
        EXPECT_EQ(QuarantineFileWithReply(service, "C:\\a.txt", result, 100), c.ok) << c.what;
        EXPECT_EQ(asked, "C:\\a.txt") << c.what;
        if (!c.ok) {
            EXPECT_EQ(result.reason, "untouched") << c.what;
        } else if (c.id) {
            // A call that succeeds with an id is the added case; the branch below is the refusal,
            // told apart by added being false.
            EXPECT_TRUE(result.added);
            EXPECT_EQ(result.id, 5u);
        } else {
            EXPECT_FALSE(result.added);
            EXPECT_EQ(result.reason, "outside the scope");
        }
    }
}

}  // namespace
