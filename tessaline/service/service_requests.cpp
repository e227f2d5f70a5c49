/*
 * Builds requests around one object's stored record and runs query exchanges, handing back a reply
 * only when its type matches the request's code. Both functions report failure as a null
 * PolicyPtr.
 */
#include "tessaline/service/service_requests.h"

#include "tessaline/service/cc_service_ipc_server.h"

namespace tsl::service {

PolicyPtr stored_record_request(DWORD code, DWORD id, CBase& object) {
    // Storing into null yields just the size, which sets the builder's capacity: a 100-byte record
    // needs 108 with the entry's header.
    const auto size = static_cast<DWORD>(object.Store(nullptr));
    POLICY_BUILDER* builder = PolicyCreate(code, 0, size + POLICY_ENTRY_HEADER_SIZE);
    if (builder == nullptr) {
        return nullptr;
    }
    POLICY* stored = nullptr;
    const int length = object.Store(&stored);
    if (stored != nullptr) {
        PolicyAddEntry(builder, id, stored, static_cast<DWORD>(length), 1);
    }
    return PolicyPtr(PolicyClose(builder));
}

PolicyPtr exchange(CInterfaceCCServiceIPCServer& connection, DWORD code, POLICY_BUILDER* builder,
                   DWORD timeout) {
    const PolicyPtr request(PolicyClose(builder));
    if (request == nullptr) {
        return nullptr;
    }
    PolicyPtr reply(connection.SendRequestAndReceive(request.get(), timeout));
    if (reply != nullptr && PolicyGetType(reply.get()) != code) {
        reply.reset();
    }
    return reply;
}

}  // namespace tsl::service
