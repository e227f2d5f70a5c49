// The service's limit on open descriptors. Every connection it holds costs one, and a service
// manager or a login session commonly starts it with a soft limit of 1024 while the hard limit
// allows far more; so at start the service raises its soft limit to the hard one, once, before
// any connection is taken. On Windows there is no such limit to raise: nothing is done.
#pragma once

#include <string>

namespace tsl::ccservice {

// What raising the limit gave: one line for the log ("the descriptor limit is 65536 (raised from
// 1024)", or why it stayed where it was), empty where the system has no such limit. A failure
// to raise is never fatal: the service runs with the limit it has, and the log says so.
struct DescriptorLimit {
    std::string line;
    bool failed = false;
};

DescriptorLimit raise_descriptor_limit();

}  // namespace tsl::ccservice
