/*
 * Each critical section is a recursive pthread mutex built inside the section's own opaque bytes.
 * InitializeCriticalSection must run first, because the other calls take the mutex as already
 * living there.
 */
#include "tessaline/platform/sync.h"

#include <pthread.h>

#include <new>

namespace {

// A platform whose mutex outgrows the 128 bytes or their alignment stops compiling here.
static_assert(sizeof(pthread_mutex_t) <= sizeof(CRITICAL_SECTION::opaque));
static_assert(alignof(pthread_mutex_t) <= alignof(CRITICAL_SECTION));

pthread_mutex_t* mutex_of(LPCRITICAL_SECTION section) {
    return std::launder(reinterpret_cast<pthread_mutex_t*>(section->opaque));
}

}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    auto* mutex = new (section->opaque) pthread_mutex_t;
    pthread_mutex_init(mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
    pthread_mutex_lock(mutex_of(section));
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
    pthread_mutex_unlock(mutex_of(section));
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
    // The owner's own try succeeds again and needs one more Leave.
    return pthread_mutex_trylock(mutex_of(section)) == 0 ? TRUE : FALSE;
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
    pthread_mutex_destroy(mutex_of(section));
}
