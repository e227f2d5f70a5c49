// Windows has no per-process limit on open handles to raise (descriptor_limit.h).
#include "ccservice/server/descriptor_limit.h"

namespace tsl::ccservice {

DescriptorLimit raise_descriptor_limit() {
    return {};
}

}  // namespace tsl::ccservice
