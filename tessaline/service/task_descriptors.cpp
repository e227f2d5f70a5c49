#include "tessaline/service/task_descriptors.h"

#include <new>

#include "tessaline/platform/code_page.h"
#include "tessaline/platform/guid.h"

namespace {

constexpr char kNamePrefix[] = "CCT_";
constexpr int kGuidTextRoom = 64;  // wide characters, as the system's conversion is given

// Stores a list as a versioned record: the buffer and its size, or none (size untouched).
void* store_list(Private::CCODSScanObjects_v1& list, DWORD& size) {
    POLICY* record = nullptr;
    const int stored = list.Store(&record);
    if (record == nullptr || stored <= 0) {
        PolicyFree(record);
        return nullptr;
    }
    size = static_cast<DWORD>(stored);
    return record;
}

}  // namespace

CCTaskType CInterfaceTask::Type() const {
    return CCTT_Generic;
}

void* CInterfaceTask::CreateParamBuffer(DWORD& /*size*/) {
    return nullptr;
}

const char* CFullScanTask::Name() const {
    return "CCT_FullScan";
}

CCTaskType CFullScanTask::Type() const {
    return CCTT_Scan;
}

const char* CRemovableObjectsScanTask::Name() const {
    return "CCT_RemovableScan";
}

CCTaskType CRemovableObjectsScanTask::Type() const {
    return CCTT_Scan;
}

void* CRemovableObjectsScanTask::CreateParamBuffer(DWORD& size) {
    try {
        Private::CCODSScanObjects_v1 list;
        list.Objects.emplace_back(6, std::u16string());
        return store_list(list, size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

CObjectsScanTask::CObjectsScanTask(const Private::CCODSScanObjects_v1& objects)
    : m_Objects(objects), m_strName(tsl::service::new_task_name()) {}

CObjectsScanTask::CObjectsScanTask(const CObjectsScanTask& other) = default;

CObjectsScanTask& CObjectsScanTask::operator=(const CObjectsScanTask& other) = default;

CObjectsScanTask::~CObjectsScanTask() = default;

const char* CObjectsScanTask::Name() const {
    return m_strName.c_str();
}

CCTaskType CObjectsScanTask::Type() const {
    return CCTT_Scan;
}

void* CObjectsScanTask::CreateParamBuffer(DWORD& size) {
    return store_list(m_Objects, size);
}

const char* CUpdaterTask::Name() const {
    return "CCT_Updater";
}

CCTaskType CUpdaterTask::Type() const {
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
    if (WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, static_cast<int>(sizeof(narrow)), nullptr,
                            nullptr) > 0) {
        name += narrow;
    }
    return name;
}

}  // namespace tsl::service
