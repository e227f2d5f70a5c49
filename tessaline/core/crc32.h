// Crc32: the checksum of object files. The standard CRC-32 of ISO 3309 / ITU-T V.42: reflected,
// polynomial 0xEDB88320, register starting at all ones, result inverted.
//
// `previous` chains calls: 0 starts a fresh checksum, and Crc32(b, q, Crc32(a, p, 0)) is the
// checksum of p[0..a) followed by q[0..b). A length of 0 returns `previous` unchanged. The result
// equals the bit-by-bit definition for every input; it is computed sixteen bytes at a time from
// tables fixed at compile time. Pure function, any thread.
#pragma once

#include "tessaline/platform/windows_types.h"

DWORD Crc32(DWORD length, const void* data, DWORD previous);
