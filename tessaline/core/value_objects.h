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

class TSL_EXPORT CAddress : public CBase {
public:
    CAddress();
    CAddress(const char* address, int value1, int value2);
    CAddress(const CAddress& other);
    // Copies the address and the two values; the target keeps its name, type and owner.
    CAddress& operator=(const CAddress& other);
    ~CAddress() override;

    int Store(POLICY** out) override;
    int Load(POLICY* record) override;

    void Set(const char* address, int value1, int value2);
    int ConvertAddress(const char* address);
    const char* GetAddressStr() const { return m_strAddress.c_str(); }

    std::int32_t m_nValue1;
    std::int32_t m_nValue2;
    std::string m_strAddress;
};

class TSL_EXPORT COSVersion : public CBase {
public:
    COSVersion();
    COSVersion(const COSVersion& other);
    // Copies the four numbers and the text; the target keeps its name, type and owner.
    COSVersion& operator=(const COSVersion& other);
    ~COSVersion() override;

    // Fills the object from the system's version; 1 on success, 0 (unchanged) on failure.
    int Init() override;
    int Store(POLICY** out) override;
    int Load(POLICY* record) override;

    virtual void Set(DWORD major, DWORD minor, DWORD build, DWORD platform_id);
    // The readable description, at most 255 characters.
    virtual std::string GetStrInfo();

    int IsNT() const { return m_dwPlatformId == 2 ? 1 : 0; }
    int IsValid() const {
        return (m_dwMajor | m_dwMinor | m_dwBuild | m_dwPlatformId) != 0 ? 1 : 0;
    }

    DWORD m_dwMajor;
    DWORD m_dwMinor;
    DWORD m_dwBuild;
    DWORD m_dwPlatformId;
    std::string m_strServicePack;
};

class TSL_EXPORT CTimeStore : public CBase {
public:
    CTimeStore();
    explicit CTimeStore(const SYSTEMTIME* time);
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
    int IsValid() const;

    SYSTEMTIME m_Time;
};

constexpr DWORD kAddressRecordType = 6;
constexpr DWORD kOSVersionRecordType = 50;
constexpr DWORD kTimeStoreRecordType = 51;
