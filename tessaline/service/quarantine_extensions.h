// Two requests of the reference service beyond the quarantine operations of
// cc_service_ipc_server.h, which send and never learn what the service did: a listing of the
// quarantine's items, and an add of one file that is answered with the new item's id (or the
// refusal and why). A client lists the quarantine through the service, which answers from the
// state it keeps (its index reconciled with the folder at start-up), instead of reading the
// service's files. A service without these requests answers neither: the calls then fail when
// their time-out runs out.
//
// Both use the framing of every other request (the command word, then one record frame) with
// command words of their own, outside the range of the protocol's command codes (0xF00001xx,
// 0xF00002xx): extensions lie in 0xE0000000 to 0xE00000FF. Layouts (all integers 32-bit
// little-endian unless marked; texts with their NUL):
//
//   kListQuarantineCommand 0xE0000001
//     request  1 first id (u32): list items with this id or higher; absent: 1
//     reply    1 status (u32): kQuarantineListed, or kQuarantineUnavailable (no items)
//              2 more (u32): 1 when items above the last one listed were left out
//              3 one per item, in id order, a nested record of type kQuarantineItemRecord:
//                  1 id (u32)   2 the path the client named   3 where the file was (host path;
//                  empty when not known)   4 quarantined at (8 bytes, seconds since 1970)
//                  5 size in bytes (8)   6 permission bits (u32)   7 flags (u32)
//   kAddToQuarantineCommand 0xE0000002
//     request  1 the path to quarantine (as for AddFilesToQuarantine)
//     reply    1 status (u32): kQuarantineAdded or kQuarantineRefused
//              2 the new item's id (u32), when added
//              3 why not (text), when refused
//
// A listing reply holds at most kQuarantineListMax items and at most kQuarantineListBytes of
// them, far below the frame limit (16 MiB): with more, "more" is 1 and the next page is asked
// with the last id listed plus one (ListQuarantine does that).
//
// Results, never exceptions: each call returns whether the exchange went through and the reply
// checked out; what it fills is the caller's own (plain values, nothing to free). A reply that
// does not check out counts as none.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tessaline/export.h"
#include "tessaline/platform/windows_types.h"

class CInterfaceCCServiceIPCServer;

namespace tsl::service {

constexpr DWORD kListQuarantineCommand = 0xE0000001u;
constexpr DWORD kAddToQuarantineCommand = 0xE0000002u;
constexpr DWORD kQuarantineItemRecord = 0x54510002u;

// The entry ids of both requests and their replies.
namespace qext_entry {
constexpr DWORD kFirstId = 1;  // list request
constexpr DWORD kPath = 1;     // add request
constexpr DWORD kStatus = 1;   // both replies
constexpr DWORD kMore = 2;     // list reply
constexpr DWORD kItem = 3;     // list reply
constexpr DWORD kId = 2;       // add reply
constexpr DWORD kReason = 3;   // add reply
}  // namespace qext_entry

// Status values.
constexpr DWORD kQuarantineListed = 0;
constexpr DWORD kQuarantineUnavailable = 1;
constexpr DWORD kQuarantineAdded = 0;
constexpr DWORD kQuarantineRefused = 1;

// The most items one listing reply holds.
constexpr DWORD kQuarantineListMax = 2048;
constexpr DWORD kQuarantineListBytes = 8u << 20;

// Item flags, as the service sets them.
constexpr DWORD kQuarantineItemSentForAnalysis = 1;
constexpr DWORD kQuarantineItemScanned = 2;
constexpr DWORD kQuarantineItemOriginUnknown = 4;  // never restored

}  // namespace tsl::service

// One item of the quarantine, as the service lists it.
struct QuarantineListItem {
    DWORD id = 0;
    std::string named_path;           // as the client named it
    std::string host_path;            // where it was; empty when not known
    std::int64_t quarantined_at = 0;  // seconds since 1970
    std::uint64_t size = 0;
    DWORD mode = 0;
    DWORD flags = 0;
};

struct QuarantineListing {
    bool available = false;                 // false: the service's quarantine is off (no items)
    bool more = false;                      // items above the last one listed were left out
    std::vector<QuarantineListItem> items;  // in id order
};

struct QuarantineAddResult {
    bool added = false;
    DWORD id = 0;        // the new item's, when added
    std::string reason;  // why not, when refused
};

// One page of the listing: the items with ids from first_id on. True when the reply arrived and
// checked out (then `out` is replaced); false otherwise, `out` left as it was.
TSL_EXPORT bool ListQuarantinePage(CInterfaceCCServiceIPCServer& connection, DWORD first_id,
                                   QuarantineListing& out, DWORD timeout);
// Every item, page after page (each page with the time-out). True when every page arrived.
TSL_EXPORT bool ListQuarantine(CInterfaceCCServiceIPCServer& connection, QuarantineListing& out,
                               DWORD timeout);
// Quarantines one file and tells what became of it. True when the reply arrived and checked out
// (then `out` says added or refused); false when the request or its reply failed.
TSL_EXPORT bool QuarantineFileWithReply(CInterfaceCCServiceIPCServer& connection,
                                        const std::string& path, QuarantineAddResult& out,
                                        DWORD timeout);
