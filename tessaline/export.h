// Visibility of the library's interface. The library is built with hidden symbols; only what a
// client process may call carries TSL_EXPORT.
#pragma once

#if defined(TESSALINE_BUILDING_LIBRARY) || !defined(TESSALINE_STATIC)
#define TSL_EXPORT __attribute__((visibility("default")))
#else
#define TSL_EXPORT
#endif
