// The seventeen message globals and their registration while the library loads.
#include "tessaline/notify/messages.h"

#include <iterator>

#include "tessaline/platform/window_messages.h"

unsigned int MSG_CUSTOM_COMMAND = 0;
unsigned int MSG_STATISTICS = 0;
unsigned int MSG_TASK_STATE = 0;
unsigned int MSG_ACTIVATE = 0;
unsigned int MSG_QUERY_CUSTOM_COMMAND_PROCESSING = 0;
unsigned int MSG_PRODUCT_STATUS = 0;
unsigned int MSG_PRODUCT_STATUS_RTP = 0;
unsigned int MSG_PRODUCT_STATUS_FULLSCAN = 0;
unsigned int MSG_PRODUCT_STATUS_UPDATER = 0;
unsigned int MSG_USER_SETTINGS_STATUS = 0;
unsigned int MSG_USER_SETTINGS_STATUS_RTP = 0;
unsigned int MSG_USER_SETTINGS_STATUS_ODS = 0;
unsigned int MSG_USER_SETTINGS_STATUS_UPDATER = 0;
unsigned int MSG_USER_SETTINGS_STATUS_GUI = 0;
unsigned int MSG_REPORT_CHANGE_NOTIFICATION = 0;
unsigned int MSG_QUARANTINE_NOTIFICATION = 0;
unsigned int MSG_QUARANTINE_OVERFLOW = 0;

namespace {

// Registration order is part of the interface: in a fresh machine the first process to load
// the library hands out the numbers in this order.
constexpr LPCSTR kNames[] = {
    "TSL_CustomCommand",
    "TSL_Statistics",
    "TSL_TaskState",
    "TSL_Activate",
    "TSL_QueryCustomCommandProcessing",
    "TSL_ProductStatus",
    "TSL_ProductStatusRTP",
    "TSL_ProductStatusFullScan",
    "TSL_ProductStatusUpdater",
    "TSL_UserSettingsStatus",
    "TSL_UserSettingsStatusRTP",
    "TSL_UserSettingsStatusODS",
    "TSL_UserSettingsStatusUpdater",
    "TSL_UserSettingsStatusGUI",
    "TSL_ReportChangeNotification",
    "TSL_QuarantineNotification",
    "TSL_QuarantineOverflow",
};
unsigned int* const kGlobals[] = {
    &MSG_CUSTOM_COMMAND,
    &MSG_STATISTICS,
    &MSG_TASK_STATE,
    &MSG_ACTIVATE,
    &MSG_QUERY_CUSTOM_COMMAND_PROCESSING,
    &MSG_PRODUCT_STATUS,
    &MSG_PRODUCT_STATUS_RTP,
    &MSG_PRODUCT_STATUS_FULLSCAN,
    &MSG_PRODUCT_STATUS_UPDATER,
    &MSG_USER_SETTINGS_STATUS,
    &MSG_USER_SETTINGS_STATUS_RTP,
    &MSG_USER_SETTINGS_STATUS_ODS,
    &MSG_USER_SETTINGS_STATUS_UPDATER,
    &MSG_USER_SETTINGS_STATUS_GUI,
    &MSG_REPORT_CHANGE_NOTIFICATION,
    &MSG_QUARANTINE_NOTIFICATION,
    &MSG_QUARANTINE_OVERFLOW,
};
static_assert(std::size(kNames) == std::size(kGlobals));
static_assert(std::size(kNames) == tsl::notify::kNotificationMessages);

bool register_all() {
    UINT numbers[std::size(kNames)] = {};
    // (Through a lambda: on 32-bit Windows the system's function has a calling convention of
    // its own.)
    tsl::notify::register_notification_messages(
        numbers, RegisterRememberedWindowMessagesA,
        [](LPCSTR name) -> UINT { return RegisterWindowMessageA(name); });
    for (std::size_t k = 0; k < std::size(kNames); ++k) {
        *kGlobals[k] = numbers[k];
    }
    return true;
}

// Runs while the library is loaded, before any caller's code.
[[maybe_unused]] const bool g_registered = register_all();

}  // namespace

namespace tsl::notify {

// All at once first: on every start but a machine's first, read from the header of the
// machine's store; the first registers them in one write transaction. The list fails whole, so
// when it does each name is tried on its own, in order, and only a name that fails keeps 0.
void register_notification_messages(UINT (&numbers)[kNotificationMessages], RegisterList list,
                                    RegisterOne one) {
    if (list(kNames, numbers, kNotificationMessages)) {
        return;
    }
    for (std::size_t k = 0; k < kNotificationMessages; ++k) {
        numbers[k] = one(kNames[k]);
    }
}

}  // namespace tsl::notify
