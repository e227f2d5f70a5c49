// The whole public interface of the Tessaline client library in one include.
#pragma once

// Records and persistent objects.
#include "tessaline/core/base.h"
#include "tessaline/core/container.h"
#include "tessaline/core/policy.h"
#include "tessaline/core/value_objects.h"

// Versioned records.
#include "tessaline/records/product_version.h"
#include "tessaline/records/quarantine_command.h"
#include "tessaline/records/scan_objects.h"
#include "tessaline/records/schedule.h"
#include "tessaline/records/settings_gui.h"
#include "tessaline/records/settings_ods.h"
#include "tessaline/records/settings_quarantine.h"
#include "tessaline/records/settings_report.h"
#include "tessaline/records/settings_rtp.h"
#include "tessaline/records/settings_updater.h"
#include "tessaline/records/status.h"
#include "tessaline/records/task_state.h"
#include "tessaline/records/user_settings.h"
#include "tessaline/records/versioned_record.h"

// Notifications.
#include "tessaline/notify/messages.h"
#include "tessaline/notify/subscription.h"

// The service client: framing on the IPC channel, the connection to the service, its operations
// and the task descriptors.
#include "tessaline/service/cc_service_ipc_server.h"
#include "tessaline/service/ipc_server.h"
#include "tessaline/service/ipc_transport.h"
#include "tessaline/service/task_descriptors.h"
#include "tessaline/service/task_types.h"

// Environment.
#include "tessaline/env/app_data_folders.h"
#include "tessaline/env/dll_helper.h"
#include "tessaline/env/execution_log.h"
#include "tessaline/env/folder_scanner.h"
#include "tessaline/env/os_version.h"
#include "tessaline/env/registry_key.h"
#include "tessaline/env/registry_location.h"

// The Windows services of the platform layer that the product's processes share with the
// library: the registry of the emulated machine, registered message numbers, the last error, the
// emulated Windows version and the ANSI code-page conversions.
#include "tessaline/platform/code_page.h"
#include "tessaline/platform/identity.h"
#include "tessaline/platform/last_error.h"
#include "tessaline/platform/registry.h"
#include "tessaline/platform/window_messages.h"
