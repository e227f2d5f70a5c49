// On Windows the service runs as a console program: nothing is passed in and no manager listens.
#include "tools/ccservice/service_manager.h"

namespace tsl::ccservice {

PassedSocket take_passed_socket() {
    return PassedSocket{};
}

void notify_ready(const std::string& /*status*/) {}
void notify_reloading() {}
void notify_reloaded() {}
void notify_stopping() {}

}  // namespace tsl::ccservice
