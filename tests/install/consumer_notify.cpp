// Tests of the installed package: the messages registered at load and the subscription registry.
#include <tessaline/tessaline.h>

#include <cstdint>
#include <list>
#include <set>

#include "check.h"

namespace {

// Makes a handle value from a number, so lists can be compared without creating windows.
HWND window(std::uintptr_t n) {
    return reinterpret_cast<HWND>(n);
}

}  // namespace

TSL_CHECK_CASE(messages_registered_at_load) {
    const std::set<unsigned> numbers{MSG_CUSTOM_COMMAND,
                                     MSG_STATISTICS,
                                     MSG_TASK_STATE,
                                     MSG_ACTIVATE,
                                     MSG_QUERY_CUSTOM_COMMAND_PROCESSING,
                                     MSG_PRODUCT_STATUS,
                                     MSG_PRODUCT_STATUS_RTP,
                                     MSG_PRODUCT_STATUS_FULLSCAN,
                                     MSG_PRODUCT_STATUS_UPDATER,
                                     MSG_USER_SETTINGS_STATUS,
                                     MSG_USER_SETTINGS_STATUS_RTP,
                                     MSG_USER_SETTINGS_STATUS_ODS,
                                     MSG_USER_SETTINGS_STATUS_UPDATER,
                                     MSG_USER_SETTINGS_STATUS_GUI,
                                     MSG_REPORT_CHANGE_NOTIFICATION,
                                     MSG_QUARANTINE_NOTIFICATION,
                                     MSG_QUARANTINE_OVERFLOW};
    // A set drops duplicates, so 17 elements mean that no two messages share a number.
    TSL_EXPECT(numbers.size() == 17);
    // The set is sorted, so testing its smallest element covers them all. Registered window
    // messages start at 0xC000, and a failed registration, which gives 0, would show up here too.
    TSL_EXPECT(*numbers.begin() >= 0xC000u);
}

TSL_CHECK_CASE(subscription_registry) {
    CCSubscription* registry = CreateSubscription();
    TSL_EXPECT(registry != nullptr);
    // TSL_EXPECT counts a failure and carries on, so the null case must leave before the calls
    // below.
    if (registry == nullptr) {
        return;
    }
    // Subscribing a window twice keeps its first place and adds nothing: 1, 2, 1, 3 gives the list
    // 1, 2, 3.
    registry->Subscribe("event", window(1));
    registry->Subscribe("event", window(2));
    registry->Subscribe("event", window(1));
    registry->Subscribe("event", window(3));
    TSL_EXPECT(
        (*registry->GetSubscription("event") == std::list<HWND>{window(1), window(2), window(3)}));
    // Event names are case-sensitive, and an unknown event gives null, not an empty list.
    TSL_EXPECT(registry->GetSubscription("EVENT") == nullptr);

    // The copy has lists of its own: a fourth window added to it leaves three in the original.
    CCSubscription copy(*registry);
    copy.Subscribe("event", window(4));
    TSL_EXPECT(registry->GetSubscription("event")->size() == 3);

    registry->UnSubscribe("event", window(2));
    TSL_EXPECT((*registry->GetSubscription("event") == std::list<HWND>{window(1), window(3)}));
    registry->UnSubscribe("event", window(1));
    registry->UnSubscribe("event", window(3));
    // Removing the last window drops the event itself, so the lookup gives null again, while the
    // copy still holds its four.
    TSL_EXPECT(registry->GetSubscription("event") == nullptr);
    TSL_EXPECT(copy.GetSubscription("event")->size() == 4);
    DestroySubscription(registry);
    DestroySubscription(nullptr);
}
