// What the on-demand scan settings mean to a scan: the walk's options (scan_job.h) and the
// engine's (engine.h), from one CUserSettingsODS_v1. The record's own fields:
//
//   Mode            2 (recommended): detections go into the quarantine; any other value: they are
//                   reported and left where they are
//   Level           1: quick (no archives, files up to 25 MiB, archives 4 deep)
//                   2: recommended (archives, files up to 100 MiB, 16 deep)
//                   3: thorough (as 2, files up to 400 MiB, heuristic detections)
//                   other values: as 2
//   Include1        archives (cleared: not looked into, whatever the level)
//   Include2        mail files and mailboxes
//   Include3        office documents and PDFs
//   Include4        programs (PE and ELF) and their packers
//   Include5        hidden files and folders (names starting with '.')
//   Include6        other file systems (cleared: each root's own file system only)
//   UseExcludeList  ExcludeList is in force: each element an absolute path (that file or folder)
//                   or a pattern (scan_job.h)
//   AuxFlag1        low priority (nice 19, the idle I/O class); cleared: normal priority
//   AuxFlag2        carried, no meaning to the scan
#pragma once

#include <string>
#include <vector>

#include "ccservice/scan/engine.h"
#include "ccservice/scan/scan_job.h"
#include "tessaline/records/settings_ods.h"

namespace tsl::ccservice::scan {

ScanRequest scan_request(const Private::CUserSettingsODS_v1& settings,
                         std::vector<std::string> roots);
EngineOptions engine_options(const Private::CUserSettingsODS_v1& settings);
// Whether detections go into the quarantine.
bool quarantines_detections(const Private::CUserSettingsODS_v1& settings);

}  // namespace tsl::ccservice::scan
