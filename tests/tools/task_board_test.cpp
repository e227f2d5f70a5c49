// The service's named tasks on a clock the test moves: their states and the commands each state
// takes, names and types checked, report ids and records, and the load they make.
#include <gtest/gtest.h>

#include "ccservice/tasks/task_board.h"
#include "tessaline/service/task_types.h"

namespace {

using tsl::ccservice::Milliseconds;
using tsl::ccservice::TaskBoard;

// A board on a clock the test moves: transitions take 100 ms, the work 1000 ms.
struct Board {
    // Declared before the board, because members are initialised in this order and the board's
    // clock reads it. The clock holds `this`, so a copied Board would still read the time of the
    // first one.
    Milliseconds now{0};
    TaskBoard board{{Milliseconds(100), Milliseconds(1000)}, [this] { return now; }};

    // Drops the reason for a refusal and gives back only whether the command was taken. The
    // default type suits the scan names; another task has to pass its own type, since a known name
    // with the wrong type is refused.
    bool run(const char* name, DWORD command, DWORD type = CCTT_Scan) {
        std::string why;
        return board.manage(name, type, command, why);
    }
    DWORD state(const char* name) { return board.state(name).state; }
};

TEST(TaskBoard, RunsThroughTheStatesOnTheClock) {
    Board b;
    EXPECT_EQ(b.state("CCT_FullScan"), CCTS_NotRun);
    ASSERT_TRUE(b.run("CCT_FullScan", CCTMC_Start));
    // The clock still stands at 0 here, so the 100 ms transition that the start began has not
    // passed.
    EXPECT_EQ(b.state("CCT_FullScan"), CCTS_Starting);
    b.now = Milliseconds(100);
    EXPECT_EQ(b.state("CCT_FullScan"), CCTS_Running);
    // The transition ended at 100, so 500 of the 1000 ms of work are done, which makes 50 percent.
    b.now = Milliseconds(600);
    EXPECT_EQ(b.board.state("CCT_FullScan").param, 50u);
    ASSERT_TRUE(b.run("CCT_FullScan", CCTMC_Pause));
    b.now = Milliseconds(5000);  // a pause does not count as work
    EXPECT_EQ(b.state("CCT_FullScan"), CCTS_Paused);
    EXPECT_EQ(b.board.state("CCT_FullScan").param, 50u);
    ASSERT_TRUE(b.run("CCT_FullScan", CCTMC_Resume));
    EXPECT_EQ(b.state("CCT_FullScan"), CCTS_Resuming);
    // The resume came at 5000 and takes until 5100. With 499 ms after it and the 500 ms from
    // before the pause, 999 of 1000 ms are done. The percentage is rounded down to 99, so 100 is
    // not shown early.
    b.now = Milliseconds(5100 + 499);
    EXPECT_EQ(b.state("CCT_FullScan"), CCTS_Running);
    EXPECT_EQ(b.board.state("CCT_FullScan").param, 99u);
    // One millisecond more makes 500 + 500 = 1000 ms, the exact point at which the task counts as
    // completed.
    b.now = Milliseconds(5600);
    EXPECT_EQ(b.state("CCT_FullScan"), CCTS_Completed);
    EXPECT_EQ(b.board.state("CCT_FullScan").param, 100u);
    // A completed task starts again, with a new report.
    const DWORD first_report = b.board.report_id("CCT_FullScan");
    ASSERT_TRUE(b.run("CCT_FullScan", CCTMC_Start));
    EXPECT_NE(b.board.report_id("CCT_FullScan"), first_report);
}

TEST(TaskBoard, StopsFromEveryStartedState) {
    // One pass stops a running task and the other a paused one. Both must end with the same
    // percentage, so the pause may not change what a stop records.
    for (const int paused : {0, 1}) {
        Board b;
        ASSERT_TRUE(b.run("CCT_Updater", CCTMC_Start, CCTT_Update));
        // The start took the first 100 ms, so 200 of 1000 ms of work are done. This is the 20
        // percent expected at the end.
        b.now = Milliseconds(300);
        if (paused != 0) {
            ASSERT_TRUE(b.run("CCT_Updater", CCTMC_Pause, CCTT_Update));
        }
        ASSERT_TRUE(b.run("CCT_Updater", CCTMC_Stop, CCTT_Update));
        EXPECT_EQ(b.state("CCT_Updater"), CCTS_Stopping);
        // A stopping task still counts as started; it leaves that group only once the stop is
        // through.
        EXPECT_TRUE(IsStartedTaskState(b.state("CCT_Updater")));
        b.now = Milliseconds(400);
        EXPECT_EQ(b.state("CCT_Updater"), CCTS_Stopped);
        // The 100 ms that the stop takes are not added to the work: the value stays at 20 and does
        // not grow to 30.
        EXPECT_EQ(b.board.state("CCT_Updater").param, 20u) << paused;
    }
}

TEST(TaskBoard, RefusesCommandsThatDoNotFitTheState) {
    struct Case {
        DWORD before;  // 0: never started, else the command given after a start
        DWORD command;
    };
    // The clock stays at 0 throughout, so a start leaves the task in Starting and a stop leaves it
    // in Stopping. The last two rows give numbers that are refused as commands in a state where a
    // pause or a stop would be taken.
    const Case cases[] = {
        {0, CCTMC_Stop},
        {0, CCTMC_Pause},
        {0, CCTMC_Resume},
        {CCTMC_Start, CCTMC_Start},
        {CCTMC_Start, CCTMC_Resume},
        {CCTMC_Pause, CCTMC_Pause},
        {CCTMC_Stop, CCTMC_Resume},
        {CCTMC_Start, 0},
        {CCTMC_Start, 99},
    };
    for (const Case& c : cases) {
        Board b;
        if (c.before != 0) {
            ASSERT_TRUE(b.run("T", CCTMC_Start, CCTT_Generic));
            // A row whose earlier command is the start itself is already in place; giving the
            // start twice would be refused and end the test here.
            if (c.before != CCTMC_Start) {
                ASSERT_TRUE(b.run("T", c.before, CCTT_Generic));
            }
        }
        // Read before the refused command, so that the comparison below shows that a refusal
        // leaves the state untouched.
        const DWORD state = b.state("T");
        EXPECT_FALSE(b.run("T", c.command, CCTT_Generic)) << c.before << " then " << c.command;
        EXPECT_EQ(b.state("T"), state);
    }
}

TEST(TaskBoard, ChecksNamesAndTypes) {
    struct Case {
        std::string name;
        DWORD type;
        bool accepted;
    };
    // A known name is bound to its type: the updater takes the update type and not the scan type,
    // and the full scan the other way round. A free name is accepted as generic. An empty name,
    // one with a line break and one of 256 characters are refused whatever they would stand for.
    const Case cases[] = {
        {"CCT_Updater", CCTT_Update, true},   {"CCT_Updater", CCTT_Scan, false},
        {"CCT_FullScan", CCTT_Update, false}, {"anything", CCTT_Generic, true},
        {"CCT_FullScan", 2, false},           {"", CCTT_Generic, false},
        {"a\nb", CCTT_Generic, false},        {std::string(256, 'x'), CCTT_Generic, false},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(TaskBoard::valid_task(c.name, c.type, why), c.accepted) << c.name;
    }
}

TEST(TaskBoard, ReportsAndLoad) {
    Board b;
    // This value means that the task has no report; it comes back before the first start and again
    // once the report is deleted.
    EXPECT_EQ(b.board.report_id("CCT_FullScan"), 0xFFFFFFFFu);
    EXPECT_EQ(b.board.load_percent(), 0u);
    ASSERT_TRUE(b.run("CCT_FullScan", CCTMC_Start));
    ASSERT_TRUE(b.run("CCT_RemovableScan", CCTMC_Start));
    ASSERT_TRUE(b.run("CCT_Updater", CCTMC_Start, CCTT_Update));
    ASSERT_TRUE(b.run("mine", CCTMC_Start, CCTT_Generic));
    // The end of the transition for all four tasks, which were started together at 0, so all of
    // them are running when the load is read.
    b.now = Milliseconds(100);
    EXPECT_EQ(b.board.load_percent(), 100u);  // 40 + 40 + 20 + 10, at most 100
    ASSERT_TRUE(b.run("CCT_FullScan", CCTMC_Pause));
    // The limit applies to the sum and not to the figure shown before: 110 - 40 gives 70, where
    // taking 40 from the capped 100 would give 60.
    EXPECT_EQ(b.board.load_percent(), 70u);

    const DWORD scan = b.board.report_id("CCT_FullScan");
    const DWORD update = b.board.report_id("CCT_Updater");
    // Ids count up from 1 in the order of the starts, and the full scan was started first.
    EXPECT_EQ(scan, 1u);
    EXPECT_EQ(b.board.state("CCT_Updater").report_id, update);
    // A report can be deleted while its task is merely paused. The second call finds nothing under
    // that id and says so with false.
    EXPECT_TRUE(b.board.delete_report(scan));
    EXPECT_FALSE(b.board.delete_report(scan));
    EXPECT_EQ(b.board.report_id("CCT_FullScan"), 0xFFFFFFFFu);
    // 100 ms of transition and 1000 ms of work are over for the three tasks that were not paused.
    b.now = Milliseconds(1100);
    const auto reports = b.board.reports();
    ASSERT_EQ(reports.size(), 3u);
    // The records stay in the order of the starts. With the full scan's gone, the removable scan
    // comes first and the updater second.
    EXPECT_EQ(reports[1].task, "CCT_Updater");
    EXPECT_EQ(reports[1].state, CCTS_Completed);  // the record follows its run
    EXPECT_EQ(b.board.delete_all_reports(), 3u);
    EXPECT_EQ(b.board.report_id("CCT_Updater"), 0xFFFFFFFFu);
}

}  // namespace

namespace {

TEST(TaskBoard, KeepsTheNewestReportsOnly) {
    Board b;
    // Five more runs than the board keeps, so the records with ids 1 to 5 must have made room and
    // 6 is the oldest one left.
    const std::size_t runs = TaskBoard::kMaxReports + 5;
    for (std::size_t i = 0; i < runs; ++i) {
        ASSERT_TRUE(b.run("T", CCTMC_Start, CCTT_Generic));
        ASSERT_TRUE(b.run("T", CCTMC_Stop, CCTT_Generic));
        // Lets the stop's transition run out, so that the task is stopped, and not still stopping,
        // when the next round starts it.
        b.now += Milliseconds(100);
    }
    const auto reports = b.board.reports();
    ASSERT_EQ(reports.size(), TaskBoard::kMaxReports);
    EXPECT_EQ(reports.front().id, 6u);
    // Ids go on counting when old records are dropped, so the newest id equals the number of runs
    // and not the number of records kept.
    EXPECT_EQ(reports.back().id, runs);
    EXPECT_EQ(b.board.report_id("T"), runs);
}

}  // namespace

namespace {

// A work whose progress the test sets, and which counts the commands that reach it.
struct FakeWork final : tsl::ccservice::TaskWork {
    // Kept outside the work, because the board owns the work it gets from the factory. The test
    // can set the progress and read the counts here without holding a pointer to that object.
    struct Seen {
        tsl::ccservice::WorkProgress progress;
        int pauses = 0, resumes = 0, stops = 0;
    };
    explicit FakeWork(Seen& seen) : seen_(seen) {}
    void pause() override { ++seen_.pauses; }
    void resume() override { ++seen_.resumes; }
    void stop() override { ++seen_.stops; }
    tsl::ccservice::WorkProgress progress() const override { return seen_.progress; }
    // Differs from the 40 that a full scan on the clock makes, so the test can tell whose figure
    // the board used.
    std::uint32_t load_percent() const override { return 25; }
    Seen& seen_;
};

TEST(TaskBoard, AWorkDrivesItsTaskAndAFailureEndsItFailed) {
    Board b;
    FakeWork::Seen seen;
    std::string asked;
    // The board calls this when a task starts and takes over the work it returns. Every work made
    // here shares the one `seen`, so its values carry over from run to run until the test clears
    // them.
    b.board.set_factory([&](const tsl::ccservice::TaskStart& start) {
        asked = start.name;
        return std::make_unique<FakeWork>(seen);
    });
    ASSERT_TRUE(b.run("CCT_FullScan", CCTMC_Start));
    EXPECT_EQ(asked, "CCT_FullScan");
    b.now = Milliseconds(100);
    seen.progress.percent = 100;  // not done yet: never shown as 100
    EXPECT_EQ(b.state("CCT_FullScan"), CCTS_Running);
    EXPECT_EQ(b.board.state("CCT_FullScan").param, 99u);
    // The work's own load replaces the 40 percent of a scan on the clock.
    EXPECT_EQ(b.board.load_percent(), 25u);
    b.now = Milliseconds(100000);  // the clock does not end a task with work
    EXPECT_EQ(b.state("CCT_FullScan"), CCTS_Running);
    // The clock does not move between these three commands, so each is taken while the transition
    // of the one before may still be under way. Each must reach the work once, which the counts
    // below confirm.
    ASSERT_TRUE(b.run("CCT_FullScan", CCTMC_Pause));
    ASSERT_TRUE(b.run("CCT_FullScan", CCTMC_Resume));
    ASSERT_TRUE(b.run("CCT_FullScan", CCTMC_Stop));
    EXPECT_EQ(b.state("CCT_FullScan"), CCTS_Stopping);  // until the work is done
    // `done` ends the task and `stopped` tells that it ended by a stop. The state changes without
    // any move of the clock.
    seen.progress.done = seen.progress.stopped = true;
    EXPECT_EQ(b.state("CCT_FullScan"), CCTS_Stopped);
    EXPECT_EQ((std::vector<int>{seen.pauses, seen.resumes, seen.stops}),
              (std::vector<int>{1, 1, 1}));

    // Needed before the second start: the new work reads the same object and would otherwise
    // report itself done from the beginning.
    seen = {};
    ASSERT_TRUE(b.run("CCT_FullScan", CCTMC_Start));
    b.now += Milliseconds(100);
    seen.progress.percent = 30;
    seen.progress.done = true;
    // With `done` set, a text here makes the end a failure instead of a completion, and the
    // percentage stays where the work left it, at 30.
    seen.progress.error = "the engine went away";
    EXPECT_EQ(b.state("CCT_FullScan"), CCTS_Failed);
    EXPECT_EQ(b.board.state("CCT_FullScan").param, 30u);
    const auto reports = b.board.reports();
    ASSERT_EQ(reports.size(), 2u);
    // The first run's record keeps its own end, although the same task has since run again and
    // failed.
    EXPECT_EQ(reports[0].state, CCTS_Stopped);
    EXPECT_EQ(reports[1].state, CCTS_Failed);

    // A task the factory has no work for runs on the clock.
    b.board.set_factory([](const tsl::ccservice::TaskStart&) { return nullptr; });
    ASSERT_TRUE(b.run("mine", CCTMC_Start, CCTT_Generic));
    // 100 ms of transition and 1000 ms of work, counted from the moment of the start, since the
    // clock is far from 0 by now.
    b.now += Milliseconds(1100);
    EXPECT_EQ(b.state("mine"), CCTS_Completed);
}

}  // namespace
