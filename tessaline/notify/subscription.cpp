/*
 * Keeps a map from event name to an ordered list of window handles. Subscribe creates or extends
 * an entry, UnSubscribe shrinks it and erases it once empty, and GetSubscription hands out the
 * stored list itself, so changes made through that pointer change the registry.
 */
#include "tessaline/notify/subscription.h"

#include <algorithm>
#include <new>

CCSubscription::CCSubscription() = default;

CCSubscription::CCSubscription(const CCSubscription& other) {
    try {
        m_mapSubscriptions = other.m_mapSubscriptions;
    } catch (const std::bad_alloc&) {
        m_mapSubscriptions.clear();
    }
}

CCSubscription& CCSubscription::operator=(const CCSubscription& other) {
    if (this == &other) {
        return *this;
    }
    try {
        // The copy is made first because it can run out of memory; the swap cannot, so the old
        // content is replaced whole or not at all.
        std::map<std::string, std::list<HWND>> copy = other.m_mapSubscriptions;
        m_mapSubscriptions.swap(copy);
    } catch (const std::bad_alloc&) {
        // the registry stays as it was
    }
    return *this;
}

CCSubscription::~CCSubscription() = default;

void CCSubscription::Subscribe(const char* name, HWND wnd) {
    if (name == nullptr) {
        return;
    }
    try {
        std::string key(name);
        const auto found = m_mapSubscriptions.find(key);
        if (found == m_mapSubscriptions.end()) {
            m_mapSubscriptions.emplace(std::move(key), std::list<HWND>{wnd});
            return;
        }
        std::list<HWND>& windows = found->second;
        if (std::find(windows.begin(), windows.end(), wnd) == windows.end()) {
            windows.push_back(wnd);
        }
    } catch (const std::bad_alloc&) {
        // each step above either completes or changes nothing
    }
}

void CCSubscription::UnSubscribe(const char* name, HWND wnd) {
    if (name == nullptr) {
        return;
    }
    try {
        const auto found = m_mapSubscriptions.find(std::string(name));
        if (found == m_mapSubscriptions.end()) {
            return;
        }
        found->second.remove(wnd);
        // Erasing the empty entry is what makes GetSubscription return null for a name without
        // windows.
        if (found->second.empty()) {
            m_mapSubscriptions.erase(found);
        }
    } catch (const std::bad_alloc&) {
        // only the lookup key can fail to be made, before anything changed
    }
}

std::list<HWND>* CCSubscription::GetSubscription(const char* name) {
    if (name == nullptr) {
        return nullptr;
    }
    try {
        const std::string key(name);
        const auto found = m_mapSubscriptions.lower_bound(key);
        // lower_bound gives the first name not less than the key: with "a" and "c" stored, looking
        // up "b" lands on "c", which this comparison rejects.
        if (found == m_mapSubscriptions.end() || found->first != key) {
            return nullptr;
        }
        return &found->second;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

CCSubscription* CreateSubscription() {
    return new (std::nothrow) CCSubscription();
}

// Deleting here keeps new and delete in the same library, even when a client uses a different
// heap.
void DestroySubscription(CCSubscription* subscription) {
    delete subscription;
}
