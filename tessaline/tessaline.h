// The whole public interface of the Tessaline client library in one include.
#pragma once

//! \mainpage Tessaline client library
//!
//! The client interface library of the Tessaline anti-virus product. Every user-facing process
//! of the product (a main window, a tray agent, a settings dialog, a scan window) loads it to
//! share one model of the product's data and to talk to the product's resident control-centre
//! service. It runs inside the calling process, on the caller's threads, starts no thread of its
//! own, and lets no exception cross its interface: results say what happened.
//!
//! \section entry_points Where to start
//!
//! - tessaline.h: the one include for the whole interface (`#include <tessaline/tessaline.h>`).
//! - CInterfaceCCServiceIPCServer: the client of the control-centre service. Connect it with
//!   `ReconnectToServicePart`, then send and fetch settings, start and follow tasks, query task
//!   states and report ids, and make quarantine requests; call `Disconnect` before it goes.
//! - CBase: the root of every persistent object. It stores itself into a `POLICY` record
//!   (policy.h) and loads itself back, and into object files (`StoreToFile`, `LoadFromFile`).
//!   The collection CContainer, the value objects and every settings and status record of
//!   namespace Private (through CVersionedRecord) derive from it.
//!
//! Each header's own comment, shown on its file page, gives its rules in full: layouts, copy
//! rules, results, who frees what and which objects threads may share.
//!
//! \section more_docs The guide and the formats
//!
//! The developer's guide, <a href="../../../docs/guide.md">docs/guide.md</a> in the source tree,
//! walks through building against the library, the emulated machine, connecting to the service,
//! settings, tasks, the quarantine, notifications, folders and the execution log, object files,
//! threads, errors and ownership, each with a short program.
//! <a href="../../../docs/formats.md">docs/formats.md</a> describes the bytes (records, object
//! files, the compressed stream, the marshalling) and
//! <a href="../../../docs/protocol.md">docs/protocol.md</a> the service protocol. The paths are
//! relative to this reference as `doxygen docs/Doxyfile` writes it, in `build/docs/html`.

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
#include "tessaline/service/quarantine_extensions.h"
#include "tessaline/service/report_extensions.h"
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
