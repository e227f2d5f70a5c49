// Visibility of the library's interface. The library is built with hidden symbols; only what a
// client process may call carries TSL_EXPORT.
#pragma once

#if defined(_WIN32)
// tessaline.dll exports what carries TSL_EXPORT; clients import it from there.
#if defined(TESSALINE_BUILDING_LIBRARY)
#define TSL_EXPORT __declspec(dllexport)
#elif !defined(TESSALINE_STATIC)
#define TSL_EXPORT __declspec(dllimport)
#else
#define TSL_EXPORT
#endif
#elif defined(TESSALINE_BUILDING_LIBRARY) || !defined(TESSALINE_STATIC)
#define TSL_EXPORT __attribute__((visibility("default")))
#else
#define TSL_EXPORT
#endif
