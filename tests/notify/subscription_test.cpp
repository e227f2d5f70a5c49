// Tests of the subscription registry: order and uniqueness of windows, case-sensitive event names,
// independent copies, and CreateSubscription / DestroySubscription.
#include "tessaline/notify/subscription.h"

#include <gtest/gtest.h>

#include <list>

namespace {

// The number itself becomes the handle value, so equal numbers give equal handles and no real
// window is needed.
HWND window(std::uintptr_t n) {
    return reinterpret_cast<HWND>(n);
}

// Keeps the order of the numbers. Comparing two std::list objects checks order as well as content,
// so {1, 2, 3} does not match {2, 1, 3}.
std::list<HWND> windows(std::initializer_list<std::uintptr_t> numbers) {
    std::list<HWND> list;
    for (const std::uintptr_t n : numbers) {
        list.push_back(window(n));
    }
    return list;
}

TEST(Subscription, KeepsOrderAndUniqueness) {
    CCSubscription registry;
    // The repeats arrive in reverse: moving a window to the end on each repeat would leave {3, 2,
    // 1}, so the expected {1, 2, 3} shows that the first subscription keeps its place.
    for (const std::uintptr_t n : {1u, 2u, 3u, 2u, 1u}) {
        registry.Subscribe("event", window(n));
    }
    // Stops the test here on null, since the following checks dereference the pointer.
    ASSERT_NE(registry.GetSubscription("event"), nullptr);
    EXPECT_EQ(*registry.GetSubscription("event"), windows({1, 2, 3}));

    registry.UnSubscribe("event", window(2));
    EXPECT_EQ(*registry.GetSubscription("event"), windows({1, 3}));
    registry.UnSubscribe("event", window(9));  // not subscribed: nothing changes
    registry.UnSubscribe("absent", window(1));
    EXPECT_EQ(*registry.GetSubscription("event"), windows({1, 3}));

    registry.UnSubscribe("event", window(1));
    registry.UnSubscribe("event", window(3));
    EXPECT_EQ(registry.GetSubscription("event"), nullptr);  // the empty name is gone
}

TEST(Subscription, NamesAreCaseSensitiveAndNullIsIgnored) {
    CCSubscription registry;
    registry.Subscribe("X", window(1));
    registry.Subscribe("x", window(2));
    // Window 2 is now under both names; uniqueness holds within one name, not across the registry.
    registry.Subscribe("X", window(2));
    EXPECT_EQ(*registry.GetSubscription("X"), windows({1, 2}));
    EXPECT_EQ(*registry.GetSubscription("x"), windows({2}));
    EXPECT_EQ(registry.GetSubscription("Xx"), nullptr);

    registry.Subscribe(nullptr, window(3));
    // Window 1 is subscribed to "X", so a null name that matched other events would show in the
    // last check of "X".
    registry.UnSubscribe(nullptr, window(1));
    EXPECT_EQ(registry.GetSubscription(nullptr), nullptr);
    EXPECT_EQ(*registry.GetSubscription("X"), windows({1, 2}));

    // The list handed out is the registry's own.
    registry.GetSubscription("x")->push_back(window(7));
    EXPECT_EQ(*registry.GetSubscription("x"), windows({2, 7}));
}

TEST(Subscription, CopiesAreIndependent) {
    CCSubscription original;
    original.Subscribe("a", window(1));
    original.Subscribe("b", window(2));

    CCSubscription copy(original);
    // One list grows and the other loses its only window, so storage shared with the original
    // would show in either check.
    copy.Subscribe("a", window(3));
    copy.UnSubscribe("b", window(2));
    EXPECT_EQ(*original.GetSubscription("a"), windows({1}));
    EXPECT_EQ(*original.GetSubscription("b"), windows({2}));
    EXPECT_EQ(*copy.GetSubscription("a"), windows({1, 3}));

    CCSubscription assigned;
    assigned.Subscribe("c", window(4));
    // The earlier "c" must vanish: assignment replaces the contents and does not merge them.
    assigned = copy;
    EXPECT_EQ(assigned.GetSubscription("c"), nullptr);
    EXPECT_EQ(*assigned.GetSubscription("a"), windows({1, 3}));
    assigned.Subscribe("a", window(5));
    EXPECT_EQ(*copy.GetSubscription("a"), windows({1, 3}));

    CCSubscription& self = assigned;
    // An assignment that cleared its own lists before copying would lose all three windows here.
    assigned = self;
    EXPECT_EQ(*assigned.GetSubscription("a"), windows({1, 3, 5}));
}

TEST(Subscription, CreateAndDestroy) {
    CCSubscription* registry = CreateSubscription();
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(registry->GetSubscription("a"), nullptr);
    registry->Subscribe("a", window(1));
    DestroySubscription(registry);
    DestroySubscription(nullptr);
}

}  // namespace
