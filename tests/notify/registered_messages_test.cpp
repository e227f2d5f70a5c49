// The message numbers a process has once the library is loaded, checked against the machine's
// own registration: on Windows the system's (this program is also built against tessaline.dll,
// whose loading registers them).
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string_view>
#include <utility>

#include "tessaline/notify/messages.h"
#include "tessaline/platform/window_messages.h"

namespace {

TEST(RegisteredMessages, EveryGlobalIsTheMachinesNumberOfItsName) {
    const std::pair<unsigned, const char*> globals[] = {
        {MSG_CUSTOM_COMMAND, "tsl_customcommand"},
        {MSG_STATISTICS, "TSL_STATISTICS"},
        {MSG_TASK_STATE, "tsl_TaskState"},
        {MSG_ACTIVATE, "TSL_Activate"},
        {MSG_QUERY_CUSTOM_COMMAND_PROCESSING, "TSL_QueryCustomCommandProcessing"},
        {MSG_PRODUCT_STATUS, "TSL_ProductStatus"},
        {MSG_PRODUCT_STATUS_RTP, "TSL_ProductStatusRTP"},
        {MSG_PRODUCT_STATUS_FULLSCAN, "TSL_ProductStatusFullScan"},
        {MSG_PRODUCT_STATUS_UPDATER, "TSL_ProductStatusUpdater"},
        {MSG_USER_SETTINGS_STATUS, "TSL_UserSettingsStatus"},
        {MSG_USER_SETTINGS_STATUS_RTP, "TSL_UserSettingsStatusRTP"},
        {MSG_USER_SETTINGS_STATUS_ODS, "TSL_UserSettingsStatusODS"},
        {MSG_USER_SETTINGS_STATUS_UPDATER, "TSL_UserSettingsStatusUpdater"},
        {MSG_USER_SETTINGS_STATUS_GUI, "TSL_UserSettingsStatusGUI"},
        {MSG_REPORT_CHANGE_NOTIFICATION, "TSL_ReportChangeNotification"},
        {MSG_QUARANTINE_NOTIFICATION, "TSL_QuarantineNotification"},
        {MSG_QUARANTINE_OVERFLOW, "TSL_QuarantineOverflow"},
    };
    std::set<unsigned> distinct;
    for (const auto& [number, name] : globals) {
        EXPECT_GE(number, kFirstRegisteredMessage) << name;
        EXPECT_LE(number, kLastRegisteredMessage) << name;
        // Names compare without regard to case.
        EXPECT_EQ(RegisterWindowMessageA(name), number) << name;
        distinct.insert(number);
    }
    EXPECT_EQ(distinct.size(), std::size(globals));
}

// Inside the library only: the DLL does not export it.
#ifndef TESSALINE_TEST_AGAINST_DLL
TEST(RegisteredMessages, ANameThatCannotBeRegisteredFailsTheWholeList) {
    UINT numbers[2] = {1, 1};
    const LPCSTR names[] = {"TSL_TaskState", ""};
    EXPECT_FALSE(RegisterWindowMessagesA(names, numbers, 2));
    EXPECT_EQ(numbers[0], 0u);  // a failure leaves every number 0
    EXPECT_EQ(numbers[1], 0u);
}

// The list fails whole; the load's registration then falls back to one name at a time, and a
// name the window system refuses leaves only its own global 0.
TEST(RegisteredMessages, ANameThatFailsAtLoadLeavesOnlyItsOwnNumberZero) {
    const auto failing_list = [](const LPCSTR*, UINT* numbers, std::size_t count) {
        for (std::size_t k = 0; k < count; ++k) {
            numbers[k] = 0;
        }
        return false;
    };
    const auto refusing_task_state = [](LPCSTR name) -> UINT {
        return std::string_view(name) == "TSL_TaskState" ? 0 : RegisterWindowMessageA(name);
    };
    UINT numbers[tsl::notify::kNotificationMessages] = {};
    tsl::notify::register_notification_messages(numbers, failing_list, refusing_task_state);
    EXPECT_EQ(numbers[2], 0u);
    EXPECT_EQ(numbers[0], MSG_CUSTOM_COMMAND);
    EXPECT_EQ(numbers[3], MSG_ACTIVATE);
    EXPECT_EQ(numbers[16], MSG_QUARANTINE_OVERFLOW);
    EXPECT_EQ(std::count(std::begin(numbers), std::end(numbers), 0u), 1);

    // The list that succeeds is taken as it is.
    UINT listed[tsl::notify::kNotificationMessages] = {};
    tsl::notify::register_notification_messages(listed, RegisterWindowMessagesA,
                                                refusing_task_state);
    EXPECT_EQ(listed[2], MSG_TASK_STATE);
}
#endif

}  // namespace
