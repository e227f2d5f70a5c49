// Helpers of the service operations: the building of a request that carries one object's stored
// record (user settings, a quarantine command). Internal; no state, any thread.
#pragma once

#include "tessaline/core/base.h"
#include "tessaline/core/policy.h"

class CInterfaceCCServiceIPCServer;

namespace tsl::service {

// A request of type `code` whose one entry `id` holds the object's stored record (its virtual
// Store), in a fixed builder that the entry fits exactly: the record's size and the entry's
// 8-byte header. When the object stores no record the request goes without the entry. None when
// the request cannot be built.
PolicyPtr stored_record_request(DWORD code, DWORD id, CBase& object);

// Closes `builder` into a request, sends it and returns the reply when it is a record of the
// request's code `code` (an extension's reply is of its request's code); none otherwise.
PolicyPtr exchange(CInterfaceCCServiceIPCServer& connection, DWORD code, POLICY_BUILDER* builder,
                   DWORD timeout);

}  // namespace tsl::service
