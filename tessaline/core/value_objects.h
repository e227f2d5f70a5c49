// Three small persistent values: CAddress (an address text and two integers), COSVersion (the
// running Windows version with a readable description) and CTimeStore (a SYSTEMTIME).
//
// Each stores a record whose entry 1001 holds the whole record of its CBase part (name and type),
// then its own fields, then the terminator (B: size of the CBase record, L: the text's length):
//   CAddress    type 6:  1002 address text + NUL | 1003 m_nValue1 | 1004 m_nValue2   (B + L + 69)
//   COSVersion  type 50: 1002 service-pack text + NUL | 1003 major | 1004 minor | 1005 build
//                        | 1006 platform id                                         (B + L + 93)
//   CTimeStore  type 51: 1002 the eight 16-bit words of m_Time, little-endian       (B + 60)
// Loading takes each field whose entry is present and long enough and keeps the others, except
// CTimeStore's time, which is zero when its entry is missing. One thread at a time.
#pragma once

#include <string>

#include "tessaline/core/base.h"
#include "tessaline/export.h"

// An address text and two integers (a server and its port, say), record type 6.
class TSL_EXPORT CAddress : public CBase {
public:
    CAddress();
    // The address (a null text is the empty one) and the two values, through Set.
    CAddress(const char* address, int value1, int value2);
    // Copies everything, the CBase part included.
    CAddress(const CAddress& other);
    // Copies the address and the two values; the target keeps its name, type and owner.
    CAddress& operator=(const CAddress& other);
    ~CAddress() override;

    int Store(POLICY** out) override;
    int Load(POLICY* record) override;

    // Sets the address (through ConvertAddress) and the two values.
    void Set(const char* address, int value1, int value2);
    // Takes the address text as it is (a null text is the empty one); 0.
    int ConvertAddress(const char* address);
    // The address text, valid while it is unchanged.
    const char* GetAddressStr() const { return m_strAddress.c_str(); }

    std::int32_t m_nValue1;    // the first value (entry 1003)
    std::int32_t m_nValue2;    // the second value (entry 1004)
    std::string m_strAddress;  // the address text (entry 1002)
};

// A Windows version with its readable description, record type 50.
class TSL_EXPORT COSVersion : public CBase {
public:
    COSVersion();
    // Copies everything, the CBase part included.
    COSVersion(const COSVersion& other);
    // Copies the four numbers and the text; the target keeps its name, type and owner.
    COSVersion& operator=(const COSVersion& other);
    ~COSVersion() override;

    // Fills the object from the system's version; 1 on success, 0 (unchanged) on failure.
    int Init() override;

    int Store(POLICY** out) override;
    int Load(POLICY* record) override;

    // Sets the four numbers; the service-pack text stays.
    virtual void Set(DWORD major, DWORD minor, DWORD build, DWORD platform_id);
    // The readable description, at most 255 characters.
    virtual std::string GetStrInfo();

    // 1 for the NT platform (platform id 2), else 0.
    int IsNT() const { return m_dwPlatformId == 2 ? 1 : 0; }
    // 1 when any of the four numbers is set, else 0.
    int IsValid() const {
        return (m_dwMajor | m_dwMinor | m_dwBuild | m_dwPlatformId) != 0 ? 1 : 0;
    }

    DWORD m_dwMajor;               // major version (entry 1003)
    DWORD m_dwMinor;               // minor version (entry 1004)
    DWORD m_dwBuild;               // build number (entry 1005)
    DWORD m_dwPlatformId;          // 1 Windows 9x, 2 NT (entry 1006)
    std::string m_strServicePack;  // the service-pack text (entry 1002)
};

// A point in time as a SYSTEMTIME, record type 51.
class TSL_EXPORT CTimeStore : public CBase {
public:
    CTimeStore();
    // The given time (a null pointer: all zero).
    explicit CTimeStore(const SYSTEMTIME* time);
    // Copy and assignment take everything, the CBase part included.
    CTimeStore(const CTimeStore& other);
    CTimeStore& operator=(const CTimeStore& other);
    ~CTimeStore() override;

    int Store(POLICY** out) override;
    int Load(POLICY* record) override;

    // Copies the given time (a null pointer zeroes it); returns 1.
    int Set(const SYSTEMTIME* time);
    // Sets the current local time; returns 1.
    int Set();
    // Copies the time out; 0 for a null pointer, else 1.
    int Get(SYSTEMTIME* time) const;
    // 1 when any field of the time is nonzero, else 0.
    int IsValid() const;

    SYSTEMTIME m_Time;  // the time (entry 1002)
};

constexpr DWORD kAddressRecordType = 6;     // CAddress's record type
constexpr DWORD kOSVersionRecordType = 50;  // COSVersion's record type
constexpr DWORD kTimeStoreRecordType = 51;  // CTimeStore's record type
