// Tests of the registered messages across processes: the same seventeen numbers in every process
// of a machine, a store made anew, registration at load, and an unusable store.
#include "tessaline/notify/messages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/processes.h"
#include "tessaline/platform/paths.h"
#include "tessaline/platform/window_messages.h"

namespace {

using tsl::test::TempRoot;

std::vector<unsigned> loaded_numbers(const std::string& root) {
    std::string output;
    EXPECT_EQ(tsl::test::run_helper("registry_helper", {"messages"}, root, &output), 0);
    std::vector<unsigned> numbers;
    std::istringstream lines(output);
    for (unsigned n = 0; lines >> n;) {
        numbers.push_back(n);
    }
    return numbers;
}

TEST(Messages, EveryProcessOfAMachineSeesTheSameSeventeenNumbers) {
    TempRoot root;
    const std::vector<unsigned> first = loaded_numbers(root.path());
    ASSERT_EQ(first.size(), 17u);
    // Registered in order into an empty table: the numbers follow the order of the globals.
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i], 0xC000u + i);
    }
    EXPECT_EQ(loaded_numbers(root.path()), first);

    std::string output;
    ASSERT_EQ(tsl::test::run_helper("registry_helper", {"register", "tsl_taskstate"}, root.path(),
                                    &output),
              0);
    EXPECT_EQ(output, std::to_string(first[2]) + "\n");  // MSG_TASK_STATE

    // Another machine has a table of its own (this process now works on the new root).
    TempRoot other;
    ASSERT_EQ(RegisterWindowMessageA("TSL_SomethingElse"), 0xC000u);
    const std::vector<unsigned> elsewhere = loaded_numbers(other.path());
    ASSERT_EQ(elsewhere.size(), 17u);
    EXPECT_EQ(elsewhere[0], 0xC001u);
}

// The numbers a process reads at load belong to the store it finds: one made anew under the same
// root, where another name came first, numbers them afresh, and so does one where a name of
// the list came first and broke their run.
TEST(Messages, AStoreMadeAnewIsReadAnew) {
    TempRoot root;
    ASSERT_EQ(loaded_numbers(root.path()).front(), 0xC000u);
    std::string spelling = root.path();
    for (const char* first : {"TSL_SomethingElse", "tsl_statistics"}) {
        SCOPED_TRACE(first);
        std::filesystem::remove_all(root.path() + "/registry");
        // The helper registers the seventeen as it loads; this process makes the new store,
        // through a spelling of the root its cached connections do not know.
        spelling += "/.";
        tsl::platform::set_root_folder(spelling);
        ASSERT_EQ(RegisterWindowMessageA(first), 0xC000u);
        for (int start = 0; start < 2; ++start) {
            const std::vector<unsigned> numbers = loaded_numbers(root.path());
            ASSERT_EQ(numbers.size(), 17u);
            const bool statistics_first = first[4] == 's';
            EXPECT_EQ(numbers[0], 0xC001u);
            EXPECT_EQ(numbers[1], statistics_first ? 0xC000u : 0xC002u);
            EXPECT_EQ(numbers[16], statistics_first ? 0xC010u : 0xC011u);
        }
    }
}

TEST(Messages, ThisProcessRegisteredAllAtLoad) {
    const unsigned numbers[] = {MSG_CUSTOM_COMMAND,
                                MSG_STATISTICS,
                                MSG_TASK_STATE,
                                MSG_ACTIVATE,
                                MSG_QUERY_CUSTOM_COMMAND_PROCESSING,
                                MSG_PRODUCT_STATUS,
                                MSG_PRODUCT_STATUS_RTP,
                                MSG_PRODUCT_STATUS_FULLSCAN,
                                MSG_PRODUCT_STATUS_UPDATER,
                                MSG_USER_SETTINGS_STATUS,
                                MSG_USER_SETTINGS_STATUS_RTP,
                                MSG_USER_SETTINGS_STATUS_ODS,
                                MSG_USER_SETTINGS_STATUS_UPDATER,
                                MSG_USER_SETTINGS_STATUS_GUI,
                                MSG_REPORT_CHANGE_NOTIFICATION,
                                MSG_QUARANTINE_NOTIFICATION,
                                MSG_QUARANTINE_OVERFLOW};
    const std::set<unsigned> distinct(std::begin(numbers), std::end(numbers));
    EXPECT_EQ(distinct.size(), 17u);
    EXPECT_EQ(distinct.count(0), 0u);
}

TEST(Messages, AnUnusableStoreLeavesTheGlobalsZero) {
    TempRoot root;
    // The registry folder is a file: nothing can be registered, and the process still runs.
    ASSERT_TRUE(std::ofstream(root.path() + "/registry").good());
    const std::vector<unsigned> numbers = loaded_numbers(root.path());
    EXPECT_EQ(numbers, std::vector<unsigned>(17, 0));
}

}  // namespace
