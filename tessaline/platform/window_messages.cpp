#include "tessaline/platform/window_messages.h"

#include <cstring>
#include <new>
#include <string>

#include "tessaline/platform/last_error.h"
#include "tessaline/platform/registry_store.h"

UINT RegisterWindowMessageA(LPCSTR name) {
    namespace store = tsl::platform::regstore;
    if (name == nullptr || *name == 0 || std::strlen(name) > 255) {
        tsl::platform::fail(ERROR_INVALID_PARAMETER);
        return 0;
    }
    try {
        std::string stored;
        std::string fold;
        if (!store::stored_name(name, stored, fold)) {
            tsl::platform::fail(ERROR_INVALID_PARAMETER);
            return 0;
        }
        UINT number = 0;
        const DWORD error = store::transact(store::Hive::machine, true, [&](store::Session& s) {
            store::Statement find(s.db(), "SELECT number FROM window_messages WHERE fold = ?1");
            find.bind_text(1, fold);
            if (find.next_row()) {
                const std::int64_t found = find.column_int(0);
                if (found < kFirstRegisteredMessage || found > kLastRegisteredMessage) {
                    return static_cast<DWORD>(ERROR_REGISTRY_CORRUPT);
                }
                number = static_cast<UINT>(found);
                return ERROR_SUCCESS;
            }
            if (const DWORD e = store::Session::error_for(find.status()); e != ERROR_SUCCESS) {
                return e;
            }
            store::Statement next(s.db(),
                                  "SELECT coalesce(max(number) + 1, ?1) FROM window_messages");
            next.bind(1, kFirstRegisteredMessage);
            if (!next.next_row()) {
                return store::Session::error_for(next.status());
            }
            const std::int64_t candidate = next.column_int(0);
            if (candidate < kFirstRegisteredMessage || candidate > kLastRegisteredMessage) {
                return ERROR_NOT_ENOUGH_MEMORY;
            }
            store::Statement insert(
                s.db(), "INSERT INTO window_messages(fold, name, number) VALUES(?1, ?2, ?3)");
            insert.bind_text(1, fold).bind_text(2, stored).bind(3, candidate);
            if (!insert.run()) {
                return store::Session::error_for(insert.status());
            }
            number = static_cast<UINT>(candidate);
            return ERROR_SUCCESS;
        });
        if (error != ERROR_SUCCESS) {
            tsl::platform::fail(error);
            return 0;
        }
        return number;
    } catch (const std::bad_alloc&) {
        tsl::platform::fail(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}
