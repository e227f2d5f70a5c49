// The engine behind engine.h: clamd, the scanning daemon, as a child process of the service
// (supervised, restarted when it dies) or a running one reached by its socket. Files are handed
// over by descriptor (zFILDES with SCM_RIGHTS), so the daemon needs no right to open them and
// judges the very file the caller opened.
//
// The service's own daemon gets a configuration of its own in the engine's folder: its socket
// (mode 0600) and temporary folder lie there, it loads the bases folder, listens on no network,
// downloads nothing, never reloads by itself and logs to the service's log through its output.
// It runs as the service's user (as root when the service runs as root: the configuration makes
// no switch of user).
//
// Options are changed by starting a daemon with the new configuration beside the old one: files
// in flight finish on the old one, the next go to the new one once it is ready, and the old one
// is stopped when it has none left. A daemon that dies is started again (with a backoff); files
// it was judging are judged again by the new one.
//
// On Windows there is no such daemon: start_clamd_engine returns an engine that fails every scan
// with the reason.
#pragma once

#include <memory>
#include <string>

#include "ccservice/scan/engine.h"
#include "ccservice/system/service_log.h"

namespace tsl::ccservice::scan {

struct ClamdSettings {
    std::string program;  // the daemon; empty: "clamd" from PATH, then /usr/sbin/clamd
    std::string folder;   // the engine's own folder (created 0700 if missing): its configuration,
                          // socket, temporary folder
    std::string bases;    // the folder of signature databases the daemon loads (may be a symbolic
                          // link that the updater switches; followed at each load)
    std::string system_socket;  // when set: use that running daemon, start none
    unsigned threads = 0;       // files judged at once; 0: the number of cores
    EngineOptions options;
};

// Starts (or attaches to) the engine and returns at once: status() tells when it is ready, or
// why not. `log` must outlive the engine.
std::unique_ptr<Engine> start_clamd_engine(const ClamdSettings& settings, ServiceLog& log);

}  // namespace tsl::ccservice::scan
