// CBase: the root of every persistent object. An object has a name, a user-level type and an
// owner, and turns itself into a POLICY record (Store) and back (Load); copies between objects
// (Assign), object files and the service client are all built on those two.
//
// The record of a plain CBase: header type m_dwRecordType, param 0;
//   entry 1001  the name and its NUL (the empty name is one NUL byte)
//   entry 1002  m_dwType, 4 bytes
//   terminator
// Its size is 49 + the name's length.
//
// Results: Store returns a size (0: failure; with no output, the exact size it would build),
// Load returns 0 for success and 1 for failure, Assign and Init nonzero for success. No exception
// leaves these calls. The object owns its name, not its owner. One thread at a time.
#pragma once

#include <string>

#include "tessaline/core/policy.h"
#include "tessaline/export.h"

class TSL_EXPORT CBase {
public:
    CBase();
    CBase(const char* name, DWORD type);  // a null name is the empty name
    CBase(const CBase& other);
    CBase& operator=(const CBase& other);
    virtual ~CBase();

    virtual int Init();
    virtual int Assign(CBase* other);
    // Object files: a compressed, checksummed copy of the record. 0 success, 1 failure.
    virtual int StoreToFile(const char* path);
    virtual int LoadFromFile(const char* path);
    virtual int LoadFromMemory(void* image, DWORD length, int free_image);
    virtual int Store(POLICY** out);
    virtual int Load(POLICY* record);
    virtual int ParseFullName(const char* text);

    const char* GetName() const { return m_strName.c_str(); }
    const char* GetFullName() const { return m_strName.c_str(); }
    std::string GetNameStdStr() const { return m_strName; }
    CBase* GetOwner() const { return m_pOwner; }
    void SetOwner(CBase* owner) { m_pOwner = owner; }

    DWORD m_dwReserved;
    DWORD m_dwRecordType;
    DWORD m_dwType;
    CBase* m_pOwner;
    std::string m_strName;
};

constexpr DWORD kBaseRecordType = 0x10000001u;
constexpr DWORD kBaseNameEntry = 1001;
constexpr DWORD kBaseTypeEntry = 1002;

namespace tsl {

// The text of an entry up to its first NUL, never beyond its length.
std::string entry_text(const POLICY_ENTRY* entry);

// The first four bytes of an entry as a little-endian word, when it has them.
bool entry_dword(const POLICY_ENTRY* entry, DWORD& value);

}  // namespace tsl
