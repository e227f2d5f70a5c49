// CCSubscription: for each event name, the windows that want to hear of it, in the order they
// subscribed. Names compare byte by byte (case-sensitive); a window is at most once in one
// name's list; a name whose last window unsubscribed is no longer kept. Handles are only
// compared, never checked.
//
// The list GetSubscription returns is the registry's own: it stays valid until that name's
// entry goes (UnSubscribe), the registry is assigned to, or destroyed.
//
// No exception leaves these calls. A null name is ignored (no change, null result). When memory
// runs out, Subscribe and assignment leave the registry as it was, and a copy constructed then
// is empty. No lock: one thread at a time per registry.
#pragma once

#include <list>
#include <map>
#include <string>

#include "tessaline/export.h"
#include "tessaline/platform/windows_types.h"

// For each event name, the windows that want to hear of it (see the file comment of
// subscription.h).
class TSL_EXPORT CCSubscription {
public:
    CCSubscription();
    // Copies every name's list (see the file comment of subscription.h for running out of memory).
    CCSubscription(const CCSubscription& other);
    CCSubscription& operator=(const CCSubscription& other);
    ~CCSubscription();

    // Adds the window at the end of the name's list, unless it is there already.
    void Subscribe(const char* name, HWND wnd);
    // Takes the window out of the name's list; the name goes when its list is empty.
    void UnSubscribe(const char* name, HWND wnd);
    // The name's list (the registry's own), or null when no window subscribed to it.
    std::list<HWND>* GetSubscription(const char* name);

private:
    std::map<std::string, std::list<HWND>> m_mapSubscriptions;
};

// A registry on the library's heap, released with DestroySubscription; null when memory runs out.
TSL_EXPORT CCSubscription* CreateSubscription();
// Destroys a registry from CreateSubscription; null is ignored.
TSL_EXPORT void DestroySubscription(CCSubscription* subscription);
