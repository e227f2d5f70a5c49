// Registered window messages on Windows: the system's own table (user32).
#include "tessaline/platform/window_messages.h"

// All or nothing: with the names "A" and null, the second fails and the number already stored for
// "A" is zeroed as well, though the system keeps "A" registered.
bool RegisterWindowMessagesA(const LPCSTR* names, UINT* numbers, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
        numbers[k] = names[k] != nullptr && names[k][0] != 0 ? RegisterWindowMessageA(names[k]) : 0;
        if (numbers[k] == 0) {
            const DWORD error =
                names[k] == nullptr || names[k][0] == 0 ? ERROR_INVALID_PARAMETER : GetLastError();
            for (std::size_t i = 0; i < count; ++i) {
                numbers[i] = 0;
            }
            // A failure is reported with a nonzero error, even if the system left none.
            SetLastError(error != ERROR_SUCCESS ? error : ERROR_INVALID_PARAMETER);
            return false;
        }
    }
    return true;
}

bool RegisterRememberedWindowMessagesA(const LPCSTR* names, UINT* numbers, std::size_t count) {
    return RegisterWindowMessagesA(names, numbers, count);
}
