/*
 * Hands back an unavailable engine carrying the reason, and uses neither settings nor log.
 */
#include "ccservice/scan/clamd_engine.h"

namespace tsl::ccservice::scan {

std::unique_ptr<Engine> start_clamd_engine(const ClamdSettings&, ServiceLog&) {
    return unavailable_engine("scanning needs the engine's daemon, which this build does not run");
}

}  // namespace tsl::ccservice::scan
