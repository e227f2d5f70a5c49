#include "tessaline/notify/messages.h"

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

struct Registration {
    const char* name;
    unsigned int* number;
};

// Registration order is part of the interface: in a fresh machine the first process to load
// the library hands out the numbers in this order.
const Registration kRegistrations[] = {
    {"TSL_CustomCommand", &MSG_CUSTOM_COMMAND},
    {"TSL_Statistics", &MSG_STATISTICS},
    {"TSL_TaskState", &MSG_TASK_STATE},
    {"TSL_Activate", &MSG_ACTIVATE},
    {"TSL_QueryCustomCommandProcessing", &MSG_QUERY_CUSTOM_COMMAND_PROCESSING},
    {"TSL_ProductStatus", &MSG_PRODUCT_STATUS},
    {"TSL_ProductStatusRTP", &MSG_PRODUCT_STATUS_RTP},
    {"TSL_ProductStatusFullScan", &MSG_PRODUCT_STATUS_FULLSCAN},
    {"TSL_ProductStatusUpdater", &MSG_PRODUCT_STATUS_UPDATER},
    {"TSL_UserSettingsStatus", &MSG_USER_SETTINGS_STATUS},
    {"TSL_UserSettingsStatusRTP", &MSG_USER_SETTINGS_STATUS_RTP},
    {"TSL_UserSettingsStatusODS", &MSG_USER_SETTINGS_STATUS_ODS},
    {"TSL_UserSettingsStatusUpdater", &MSG_USER_SETTINGS_STATUS_UPDATER},
    {"TSL_UserSettingsStatusGUI", &MSG_USER_SETTINGS_STATUS_GUI},
    {"TSL_ReportChangeNotification", &MSG_REPORT_CHANGE_NOTIFICATION},
    {"TSL_QuarantineNotification", &MSG_QUARANTINE_NOTIFICATION},
    {"TSL_QuarantineOverflow", &MSG_QUARANTINE_OVERFLOW},
};

bool register_all() {
    for (const Registration& r : kRegistrations) {
        *r.number = RegisterWindowMessageA(r.name);
    }
    return true;
}

// Runs while the library is loaded, before any caller's code.
[[maybe_unused]] const bool g_registered = register_all();

}  // namespace
