/*
 * Ties one LoadLibraryA reference to an object's lifetime: the constructor obtains a module or
 * throws, so a helper that exists holds one and the destructor can free it without a test.
 */
#include "tessaline/env/dll_helper.h"

#include "tessaline/platform/modules.h"

CDllHelper::Exception::Exception(const char* function)
    : m_strMessage(function == nullptr ? std::string("Failed to load DLL")
                                       : std::string("Failed to import function: ") + function) {}

const char* CDllHelper::Exception::what() const noexcept {
    return m_strMessage.c_str();
}

CDllHelper::CDllHelper(const char* module_name) : m_hModule(LoadLibraryA(module_name)) {
    if (m_hModule == nullptr) {
        throw Exception(nullptr);
    }
}

CDllHelper::~CDllHelper() {
    FreeLibrary(m_hModule);
}

FARPROC CDllHelper::Import(const char* function) const {
    FARPROC address = GetProcAddress(m_hModule, function);
    if (address == nullptr) {
        // An empty name, unlike a null one, keeps Exception from choosing the module-load message.
        throw Exception(function != nullptr ? function : "");
    }
    return address;
}
