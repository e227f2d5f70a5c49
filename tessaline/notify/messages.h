// The seventeen registered notification messages. Each global holds the number the window
// system gave its "TSL_..." name; every process of one machine gets the same numbers, so that
// senders and receivers agree. They are registered while the library is loaded, before any
// caller's code runs, in the order below; a registration that failed leaves its global 0.
// Afterwards they are only read.
#pragma once

#include <cstddef>

#include "tessaline/export.h"
#include "tessaline/platform/windows_types.h"

TSL_EXPORT extern unsigned int MSG_CUSTOM_COMMAND;  // "TSL_CustomCommand"
TSL_EXPORT extern unsigned int MSG_STATISTICS;      // "TSL_Statistics"
TSL_EXPORT extern unsigned int MSG_TASK_STATE;      // "TSL_TaskState"
TSL_EXPORT extern unsigned int MSG_ACTIVATE;        // "TSL_Activate"
TSL_EXPORT extern unsigned int
    MSG_QUERY_CUSTOM_COMMAND_PROCESSING;                      // "TSL_QueryCustomCommandProcessing"
TSL_EXPORT extern unsigned int MSG_PRODUCT_STATUS;            // "TSL_ProductStatus"
TSL_EXPORT extern unsigned int MSG_PRODUCT_STATUS_RTP;        // "TSL_ProductStatusRTP"
TSL_EXPORT extern unsigned int MSG_PRODUCT_STATUS_FULLSCAN;   // "TSL_ProductStatusFullScan"
TSL_EXPORT extern unsigned int MSG_PRODUCT_STATUS_UPDATER;    // "TSL_ProductStatusUpdater"
TSL_EXPORT extern unsigned int MSG_USER_SETTINGS_STATUS;      // "TSL_UserSettingsStatus"
TSL_EXPORT extern unsigned int MSG_USER_SETTINGS_STATUS_RTP;  // "TSL_UserSettingsStatusRTP"
TSL_EXPORT extern unsigned int MSG_USER_SETTINGS_STATUS_ODS;  // "TSL_UserSettingsStatusODS"
TSL_EXPORT extern unsigned int MSG_USER_SETTINGS_STATUS_UPDATER;  // "TSL_UserSettingsStatusUpdater"
TSL_EXPORT extern unsigned int MSG_USER_SETTINGS_STATUS_GUI;      // "TSL_UserSettingsStatusGUI"
TSL_EXPORT extern unsigned int MSG_REPORT_CHANGE_NOTIFICATION;    // "TSL_ReportChangeNotification"
TSL_EXPORT extern unsigned int MSG_QUARANTINE_NOTIFICATION;       // "TSL_QuarantineNotification"
TSL_EXPORT extern unsigned int MSG_QUARANTINE_OVERFLOW;           // "TSL_QuarantineOverflow"

namespace tsl::notify {

// Internal (not exported): the registration done at load, with the two ways of registering
// passed in so that a test can make one name fail. numbers[k] gets the number of the k-th name
// above; a name that cannot be registered leaves its own number 0 and no other.
constexpr std::size_t kNotificationMessages = 17;
using RegisterList = bool (*)(const LPCSTR* names, UINT* numbers, std::size_t count);
using RegisterOne = UINT (*)(LPCSTR name);
void register_notification_messages(UINT (&numbers)[kNotificationMessages], RegisterList list,
                                    RegisterOne one);

}  // namespace tsl::notify
