// The descriptors of the service's named tasks: which task a management request means, and with
// which parameters. They carry no state of the service.
//
//   descriptor                 Name()                    Type()  parameter buffer
//   CFullScanTask              "CCT_FullScan"            1       none
//   CRemovableObjectsScanTask  "CCT_RemovableScan"       1       the list of one removable-media
//                                                                object (121 bytes, below)
//   CObjectsScanTask           "CCT_" + a new GUID text  1       the stored list of its objects
//   CUpdaterTask               "CCT_Updater"             3       none
//
// A parameter buffer is a complete POLICY: a CCODSScanObjects_v1 (tag 134) stored as a versioned
// record. The caller owns it and releases it with PolicyFree. The removable-media buffer, byte for
// byte (words 32-bit little-endian):
//   0    header: type 134, param 0, size 121, count 3
//   16   entry 1001, length 49: the list's CBase record (type 134, the empty name, m_dwType 0)
//   73   entry 1002, length 28: envelope (134, 1); count 1; envelope (133, 1); ObjectType 6;
//        ObjectPath empty (the word 0)
//   109  terminator {0, 4, 0}
//
// CInterfaceTask has no virtual destructor: a descriptor is destroyed as its own class (the
// base's destructor is protected, so it cannot be deleted through the base). A client may derive
// descriptors of its own from CInterfaceTask or from the four below; those are destroyed as their
// own class as well, never through a pointer to a base. Type() returns a const value, a qualifier
// that changes nothing for an enumeration but is part of the signature overrides must repeat.
// Plain objects of the calling thread.
#pragma once

#include <string>

#include "tessaline/export.h"
#include "tessaline/records/scan_objects.h"
#include "tessaline/service/task_types.h"

// The const on Type()'s value, and the public non-virtual destructors of classes with virtual
// operations, are the interface's own; the compiler's advice on both is silenced here alone.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-qualifiers"
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// The base of the task descriptors: which service task a management request means.
struct TSL_EXPORT CInterfaceTask {
    // The task's name (the table of the file comment), valid while the descriptor lives.
    virtual const char* Name() const = 0;
    // 0: a generic task, accepted with any name.
    virtual const CCTaskType Type() const;
    // The task's parameters as a POLICY the caller frees, with its size through `size`; none
    // (size untouched) for a task without parameters.
    virtual void* CreateParamBuffer(DWORD& size);

protected:
    // Descriptors are made, copied and destroyed as their own classes only.
    CInterfaceTask() = default;
    CInterfaceTask(const CInterfaceTask&) = default;
    CInterfaceTask& operator=(const CInterfaceTask&) = default;
    ~CInterfaceTask() = default;
};

// The full scan, "CCT_FullScan".
struct TSL_EXPORT CFullScanTask : CInterfaceTask {
    const char* Name() const override;
    const CCTaskType Type() const override;
};

// The scan of removable media, "CCT_RemovableScan", with its one-object parameter buffer.
class TSL_EXPORT CRemovableObjectsScanTask : public CInterfaceTask {
public:
    const char* Name() const override;
    const CCTaskType Type() const override;
    void* CreateParamBuffer(DWORD& size) override;
};

// An ad-hoc scan of chosen objects. Its name is made once, when the descriptor is constructed,
// from a new GUID ("CCT_{...}", 42 characters; "CCT_" alone when no GUID can be made); a copy
// keeps the name, so it names the same service task.
//
// No exception leaves the constructors or the assignment. When memory runs out while the objects
// or the name are copied, the descriptor is left incomplete: no objects, an empty name, and a
// Type() of CCTT_Incomplete, which ManageTask refuses, so a descriptor that does not hold what
// it was given never reaches the service.
class TSL_EXPORT CObjectsScanTask : public CInterfaceTask {
public:
    // The Type() of a descriptor left incomplete.
    static constexpr CCTaskType CCTT_Incomplete = static_cast<CCTaskType>(0xFFFFFFFFu);

    // Takes a copy of the list's objects, in order, under a fresh CBase part.
    CObjectsScanTask(const Private::CCODSScanObjects_v1& objects);
    // A copy keeps the name and the objects, so it names the same service task.
    CObjectsScanTask(const CObjectsScanTask& other);
    CObjectsScanTask& operator=(const CObjectsScanTask& other);
    ~CObjectsScanTask();

    const char* Name() const override;
    const CCTaskType Type() const override;
    void* CreateParamBuffer(DWORD& size) override;

private:
    void make_incomplete() noexcept;

    Private::CCODSScanObjects_v1 m_Objects;
    std::string m_strName;
    bool m_bComplete = true;
};

// The update of the anti-virus bases, "CCT_Updater".
class TSL_EXPORT CUpdaterTask : public CInterfaceTask {
private:
    const char* Name() const override;
    const CCTaskType Type() const override;
};

#pragma GCC diagnostic pop

namespace tsl::service {

// "CCT_" followed by the text form of a new GUID in the ANSI code page; "CCT_" alone when the GUID
// cannot be made or formatted.
std::string new_task_name();

}  // namespace tsl::service
