// Who may send what (the rights table), and whether a caller could move a file away itself, from
// stat results built by hand: no second user and no root needed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ccservice/client/rights.h"
#include "tessaline/service/quarantine_extensions.h"
#include "tessaline/service/service_protocol.h"
#include "tools/common/quarantine_index.h"

namespace {

namespace cmd = tsl::service::command;
namespace op = tsl::service::quarantine_op;
using tsl::ccservice::Caller;
using tsl::ccservice::Who;

// The defaults are the caller on whom the tables of folders and files below are built: uid 1000 in
// groups 1000 and 50. Changing them changes which permission bits apply in those rows.
Caller ordinary(std::uint32_t uid = 1000, std::vector<std::uint32_t> groups = {1000, 50}) {
    Caller caller;
    caller.uid = uid;
    caller.groups = std::move(groups);
    return caller;
}

// Each row is checked three ways: the right that is looked up, whether an ordinary caller passes
// it, and that the service's own caller passes it too.
TEST(Rights, EachRequestHasItsRowAndOnlyTheAdministratorChangesTheService) {
    struct Case {
        DWORD code;
        // Only the quarantine command is told apart by operation; the other rows use kAnyOp.
        DWORD op;
        Who who;
    };
    // The two fallbacks differ: an unknown quarantine operation, such as 77, falls to the
    // administrator, while an unknown command is open to anyone because it has no effect.
    const Case cases[] = {
        {cmd::kGetTaskState, tsl::ccservice::kAnyOp, Who::anyone},
        {cmd::kGetUserSettings, tsl::ccservice::kAnyOp, Who::anyone},
        {cmd::kGetAvsLoadPercent, tsl::ccservice::kAnyOp, Who::anyone},
        {cmd::kGetTaskReportId, tsl::ccservice::kAnyOp, Who::anyone},
        {cmd::kManageTask, tsl::ccservice::kAnyOp, Who::anyone},
        {cmd::kReconnectServicePart, tsl::ccservice::kAnyOp, Who::anyone},
        {cmd::kSendUserSettings, tsl::ccservice::kAnyOp, Who::administrator},
        {cmd::kDeleteReportManagerRecord, tsl::ccservice::kAnyOp, Who::administrator},
        {cmd::kDeleteAllReportManagerRecords, tsl::ccservice::kAnyOp, Who::administrator},
        {cmd::kQuit, tsl::ccservice::kAnyOp, Who::administrator},
        {tsl::service::kListQuarantineCommand, tsl::ccservice::kAnyOp, Who::own_items},
        {tsl::service::kAddToQuarantineCommand, tsl::ccservice::kAnyOp, Who::own_files},
        {tsl::service::kListReportsCommand, tsl::ccservice::kAnyOp, Who::anyone},
        {tsl::service::kGetReportCommand, tsl::ccservice::kAnyOp, Who::anyone},
        {tsl::service::kQuarantineReportCommand, tsl::ccservice::kAnyOp, Who::administrator},
        {cmd::kQuarantine, op::kAddFiles, Who::own_files},
        {cmd::kQuarantine, op::kRestore, Who::own_items},
        {cmd::kQuarantine, op::kForcedRestore, Who::own_items},
        {cmd::kQuarantine, op::kRemove, Who::own_items},
        {cmd::kQuarantine, op::kMarkAsSent, Who::own_items},
        {cmd::kQuarantine, op::kCheckAndLock, Who::administrator},
        {cmd::kQuarantine, op::kRelease, Who::administrator},
        {cmd::kQuarantine, 77, Who::administrator},  // an operation the service does not know
        {0xF0000199u, tsl::ccservice::kAnyOp, Who::anyone},  // ignored whoever sends it
    };
    for (const Case& c : cases) {
        const tsl::ccservice::Right& right = tsl::ccservice::right_for(c.code, c.op);
        EXPECT_EQ(right.who, c.who) << std::hex << c.code << " " << c.op;
        std::string why;
        // Rows for own items and own files pass here as well. This check turns away only what is
        // the administrator's; whose item or file it is gets decided by may_act_on and
        // move_refusal.
        EXPECT_EQ(tsl::ccservice::allowed(ordinary(), right, why), c.who != Who::administrator)
            << std::hex << c.code;
        EXPECT_TRUE(tsl::ccservice::allowed(tsl::ccservice::service_caller(), right, why));
    }
    // Every command the protocol knows has a row of its own, and a refusal can go unanswered:
    // none of the administrator's requests has a reply, except the report's quarantine, whose
    // reply carries the refusal.
    for (const DWORD code : cmd::kAll) {
        // The operation is a real one on purpose: rows written with kAnyOp must match it too, and
        // the quarantine command finds its row for adding files. Getting the same code back proves
        // that the row belongs to the command and is not the fallback.
        const tsl::ccservice::Right& right = tsl::ccservice::right_for(code, op::kAddFiles);
        EXPECT_EQ(right.code, code) << std::hex << code;
        if (right.who == Who::administrator && code != tsl::service::kQuarantineReportCommand) {
            EXPECT_FALSE(tsl::service::command_has_reply(code)) << std::hex << code;
        }
    }
    std::string why;
    // The refusal names the action, so each row has to carry wording that completes this sentence.
    EXPECT_FALSE(tsl::ccservice::allowed(ordinary(), tsl::ccservice::right_for(cmd::kQuit), why));
    EXPECT_EQ(why, "only an administrator may stop the service");
}

TEST(Rights, ItemsOfAnUnknownOwnerAreTheAdministratorsAlone) {
    EXPECT_TRUE(tsl::ccservice::may_act_on(ordinary(1000), 1000));
    EXPECT_FALSE(tsl::ccservice::may_act_on(ordinary(1000), 1001));
    EXPECT_FALSE(tsl::ccservice::may_act_on(ordinary(1000), tsl::tools::kUnknownOwner));
    // Comparing the ids alone would let this through, since both sides hold the same marker. The
    // marker has to be ruled out before the comparison, or a caller with that uid would own every
    // item whose owner is not known.
    EXPECT_FALSE(
        tsl::ccservice::may_act_on(ordinary(tsl::tools::kUnknownOwner), tsl::tools::kUnknownOwner));
    EXPECT_TRUE(
        tsl::ccservice::may_act_on(tsl::ccservice::service_caller(), tsl::tools::kUnknownOwner));
}

// Fills in just the mode, with its type bits, and the two ids; everything else is zero. A rule
// that came to read another field, such as the size or the device, would see 0 in every row.
struct stat made(unsigned mode, std::uint32_t uid, std::uint32_t gid) {
    struct stat st {};
    st.st_mode = static_cast<mode_t>(mode);
    st.st_uid = static_cast<uid_t>(uid);
    st.st_gid = static_cast<gid_t>(gid);
    return st;
}

// The caller is uid 1000 in groups 1000 and 50; 2000 is another user, 60 a group it is not in.
TEST(Rights, AFileMovesOnlyWhereTheCallerCouldMoveItItself) {
    // For each row an ordinary caller must get the expected refusal, and the service's own caller
    // none.
    struct Case {
        const char* what;
        // The folder stands before the file, as in the arguments of move_refusal; swapping them
        // would still compile.
        struct stat folder;
        struct stat file;
        const char* refusal;  // the start of the reason; empty: allowed
    };
    // One class of bits counts: the owner's, else the group's, else the others'. With 0640 held by
    // 2000:60 the caller falls under others, digit 0, and may not read; with group 50 it gets
    // digit 4 and may. Mode 0772 gives others digit 2, write without search, and changing a
    // folder's entries needs both. In a sticky folder the caller must also own the file or the
    // folder: 01777 of root refuses the file of 2000 and allows the caller's own.
    const Case cases[] = {
        {"its own file in its own folder", made(S_IFDIR | 0755, 1000, 1000),
         made(S_IFREG | 0600, 1000, 1000), ""},
        {"another's file it may read, in its folder", made(S_IFDIR | 0700, 1000, 1000),
         made(S_IFREG | 0644, 2000, 60), ""},
        {"another's file it may not read", made(S_IFDIR | 0777, 2000, 60),
         made(S_IFREG | 0640, 2000, 60), "you cannot read it"},
        {"readable through its group", made(S_IFDIR | 0777, 2000, 60),
         made(S_IFREG | 0640, 2000, 50), ""},
        {"another's folder", made(S_IFDIR | 0755, 2000, 60), made(S_IFREG | 0644, 1000, 1000),
         "you cannot write to its folder"},
        {"a folder writable by its group", made(S_IFDIR | 0775, 2000, 50),
         made(S_IFREG | 0644, 2000, 60), ""},
        {"a folder it may write but not search", made(S_IFDIR | 0772, 2000, 60),
         made(S_IFREG | 0644, 2000, 60), "you cannot write to its folder"},
        // The owner's bits apply to the owner, even when others have more.
        {"its own file it has shut itself out of", made(S_IFDIR | 0755, 1000, 1000),
         made(S_IFREG | 0044, 1000, 1000), "you cannot read it"},
        {"its own folder it has shut itself out of", made(S_IFDIR | 0077, 1000, 1000),
         made(S_IFREG | 0644, 1000, 1000), "you cannot write to its folder"},
        {"another's file in a sticky folder", made(S_IFDIR | 01777, 0, 0),
         made(S_IFREG | 0644, 2000, 60), "its folder is sticky"},
        {"its own file in a sticky folder", made(S_IFDIR | 01777, 0, 0),
         made(S_IFREG | 0600, 1000, 1000), ""},
        {"another's file in its own sticky folder", made(S_IFDIR | 01755, 1000, 1000),
         made(S_IFREG | 0644, 2000, 60), ""},
    };
    for (const Case& c : cases) {
        const std::string why = tsl::ccservice::move_refusal(ordinary(), c.folder, c.file);
        if (*c.refusal == 0) {
            EXPECT_EQ(why, "") << c.what;
        } else {
            // Only the beginning is fixed, so a reason may go on with details; the whole text is
            // printed on a mismatch.
            EXPECT_EQ(why.rfind(c.refusal, 0), 0u) << c.what << ": " << why;
        }
        // Every row is run again for the service's own caller, including those that refuse the
        // ordinary one.
        EXPECT_EQ(tsl::ccservice::move_refusal(tsl::ccservice::service_caller(), c.folder, c.file),
                  "")
            << c.what;
    }
}

// Unlike a move, this judges the folder alone: there is no file argument, only whether the restore
// is forced.
TEST(Rights, AnItemGoesBackOnlyWhereTheCallerCouldPutItItself) {
    struct Case {
        const char* what;
        struct stat folder;
        bool force;
        const char* refusal;  // the start of the reason; empty: allowed
    };
    // The sticky rule counts only for a forced restore into somebody else's folder. Root's 01777
    // folder passes plainly and is refused when forced, while the caller's own 01755 folder passes
    // even then. In the second row 0755 of 2000 leaves the caller digit 5, which lacks the write
    // bit.
    const Case cases[] = {
        {"its own folder", made(S_IFDIR | 0755, 1000, 1000), true, ""},
        {"a folder it may no longer write", made(S_IFDIR | 0755, 2000, 60), false,
         "you cannot write to its folder"},
        {"a shared sticky folder, plainly", made(S_IFDIR | 01777, 0, 0), false, ""},
        {"a shared sticky folder, forced", made(S_IFDIR | 01777, 0, 0), true,
         "its folder is sticky and not yours"},
        {"its own sticky folder, forced", made(S_IFDIR | 01755, 1000, 1000), true, ""},
    };
    for (const Case& c : cases) {
        const std::string why = tsl::ccservice::restore_refusal(ordinary(), c.folder, c.force);
        if (*c.refusal == 0) {
            EXPECT_EQ(why, "") << c.what;
        } else {
            EXPECT_EQ(why.rfind(c.refusal, 0), 0u) << c.what << ": " << why;
        }
        // The force flag is passed on as it stands, so the service's own caller is tried with both
        // values.
        EXPECT_EQ(
            tsl::ccservice::restore_refusal(tsl::ccservice::service_caller(), c.folder, c.force),
            "")
            << c.what;
    }
}

}  // namespace
