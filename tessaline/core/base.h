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

// The root of every persistent object (see the file comment of base.h).
class TSL_EXPORT CBase {
public:
    // The empty name, m_dwType 0, no owner, record type kBaseRecordType.
    CBase();
    CBase(const char* name, DWORD type);  // a null name is the empty name
    // Copies the name, both types, the owner and m_dwReserved.
    CBase(const CBase& other);
    CBase& operator=(const CBase& other);
    virtual ~CBase();

    // Prepares the object for use; a plain CBase has nothing to do. Nonzero for success.
    virtual int Init();
    // Makes this object a copy of `other` through other's Store and this object's Load. Nonzero
    // when both succeeded; 0 for a null `other`.
    virtual int Assign(CBase* other);
    // Object files: a compressed, checksummed copy of the record. 0 success, 1 failure.
    virtual int StoreToFile(const char* path);
    virtual int LoadFromFile(const char* path);
    virtual int LoadFromMemory(void* image, DWORD length, int free_image);
    // With a null `out`: the exact size of the record it would build. Otherwise builds the object's
    // record, stores it through `out` for the caller to release with PolicyFree and returns its
    // size. 0 when the record cannot be made.
    virtual int Store(POLICY** out);
    // Takes the object's fields from a record: 0 for success, 1 for failure (a null record, or
    // memory ran out). A plain CBase takes its name from entry 1001 and m_dwType from entry 1002,
    // each when present.
    virtual int Load(POLICY* record);
    // Sets the name from a text (a null text is the empty name): 0, or 1 when memory ran out.
    virtual int ParseFullName(const char* text);

    // The name, as a C string valid while the name is unchanged.
    const char* GetName() const { return m_strName.c_str(); }
    const char* GetFullName() const { return m_strName.c_str(); }  // the name, as GetName
    std::string GetNameStdStr() const { return m_strName; }        // a copy of the name
    // The owner (the collection the object is in), or none; the object does not own it.
    CBase* GetOwner() const { return m_pOwner; }
    void SetOwner(CBase* owner) { m_pOwner = owner; }  // sets the owner; nothing else changes

    DWORD m_dwReserved;     // not used by the library; copied with the object
    DWORD m_dwRecordType;   // the type word of the object's record, fixed by its class
    DWORD m_dwType;         // the object's user-level type (entry 1002)
    CBase* m_pOwner;        // the owner, or none
    std::string m_strName;  // the name (entry 1001)
};

constexpr DWORD kBaseRecordType = 0x10000001u;  // the record type of a plain CBase
constexpr DWORD kBaseNameEntry = 1001;          // the entry of the name
constexpr DWORD kBaseTypeEntry = 1002;          // the entry of m_dwType

namespace tsl {

// The text of an entry up to its first NUL, never beyond its length.
std::string entry_text(const POLICY_ENTRY* entry);

// The first four bytes of an entry as a little-endian word, when it has them.
bool entry_dword(const POLICY_ENTRY* entry, DWORD& value);

}  // namespace tsl
