/*
 * Supplies the name, type and parameter buffer from which ManageTask builds a management request.
 * ManageTask asks for the buffer first, then the type, then the name, and refuses the task if the
 * last two do not fit together. The fixed tasks answer from constants, while an objects scan keeps
 * its own list, name and completeness flag, which its constructors and assignment set together.
 * Both scans with parameters serialise their list through one helper.
 */
#include "tessaline/service/task_descriptors.h"

#include <new>

#include "tessaline/platform/code_page.h"
#include "tessaline/platform/guid.h"

// Type() returns a const value (task_descriptors.h).
#pragma GCC diagnostic ignored "-Wignored-qualifiers"

namespace {

constexpr char kNamePrefix[] = "CCT_";
// The text form of a GUID takes 38 characters and a NUL, so 64 leaves room to spare.
constexpr int kGuidTextRoom = 64;  // wide characters, as the system's conversion is given

// Stores a list as a versioned record: the buffer and its size, or none (size untouched).
void* store_list(Private::CCODSScanObjects_v1& list, DWORD& size) {
    POLICY* record = nullptr;
    const int stored = list.Store(&record);
    if (record == nullptr || stored <= 0) {
        // Covers a record that was made but came with no usable size; it is released here because
        // the caller only sees null.
        PolicyFree(record);
        return nullptr;
    }
    size = static_cast<DWORD>(stored);
    return record;
}

}  // namespace

const CCTaskType CInterfaceTask::Type() const {
    return CCTT_Generic;
}

void* CInterfaceTask::CreateParamBuffer(DWORD& /*size*/) {
    return nullptr;
}

const char* CFullScanTask::Name() const {
    return "CCT_FullScan";
}

const CCTaskType CFullScanTask::Type() const {
    return CCTT_Scan;
}

const char* CRemovableObjectsScanTask::Name() const {
    return "CCT_RemovableScan";
}

const CCTaskType CRemovableObjectsScanTask::Type() const {
    return CCTT_Scan;
}

void* CRemovableObjectsScanTask::CreateParamBuffer(DWORD& size) {
    try {
        Private::CCODSScanObjects_v1 list;
        // One object of type 6 with an empty path. The list is built afresh on each call, as this
        // descriptor keeps none.
        list.Objects.emplace_back(6, std::u16string());
        return store_list(list, size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

CObjectsScanTask::CObjectsScanTask(const Private::CCODSScanObjects_v1& objects) {
    try {
        m_Objects.Objects = objects.Objects;
        m_strName = tsl::service::new_task_name();
    } catch (const std::bad_alloc&) {
        make_incomplete();
    }
}

// NOLINTNEXTLINE(bugprone-copy-constructor-init): the list starts with a fresh CBase part
CObjectsScanTask::CObjectsScanTask(const CObjectsScanTask& other)
    : CInterfaceTask(other), m_bComplete(other.m_bComplete) {
    try {
        m_Objects.Objects = other.m_Objects.Objects;
        m_strName = other.m_strName;
    } catch (const std::bad_alloc&) {
        make_incomplete();
    }
}

CObjectsScanTask& CObjectsScanTask::operator=(const CObjectsScanTask& other) {
    if (this != &other) {
        // A throw halfway could pair the new objects with the old name, so the handler clears
        // both; the previous contents are not restored.
        try {
            m_Objects = other.m_Objects;
            m_strName = other.m_strName;
            m_bComplete = other.m_bComplete;
        } catch (const std::bad_alloc&) {
            make_incomplete();
        }
    }
    return *this;
}

// Only clears and sets a flag, so it needs no memory and can run right after an allocation has
// failed.
void CObjectsScanTask::make_incomplete() noexcept {
    m_Objects.Objects.clear();
    m_strName.clear();
    m_bComplete = false;
}

CObjectsScanTask::~CObjectsScanTask() = default;

const char* CObjectsScanTask::Name() const {
    return m_strName.c_str();
}

const CCTaskType CObjectsScanTask::Type() const {
    // The incomplete value matches no case in ManageTask's check, which then returns 0 without
    // sending.
    return m_bComplete ? CCTT_Scan : CCTT_Incomplete;
}

void* CObjectsScanTask::CreateParamBuffer(DWORD& size) {
    return store_list(m_Objects, size);
}

const char* CUpdaterTask::Name() const {
    return "CCT_Updater";
}

const CCTaskType CUpdaterTask::Type() const {
    return CCTT_Update;
}

namespace tsl::service {

std::string new_task_name() {
    std::string name = kNamePrefix;
    GUID guid;
    WCHAR wide[kGuidTextRoom];
    if (CoCreateGuid(&guid) != S_OK || StringFromGUID2(guid, wide, kGuidTextRoom) == 0) {
        return name;
    }
    char narrow[kGuidTextRoom * 2];
    // The length -1 converts up to and including the NUL, so narrow can be appended as a C string.
    // A result of 0 means failure and leaves the bare prefix.
    if (WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, static_cast<int>(sizeof(narrow)), nullptr,
                            nullptr) > 0) {
        name += narrow;
    }
    return name;
}

}  // namespace tsl::service
