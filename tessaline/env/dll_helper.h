// CDllHelper: a module loaded at run time and the functions imported from it, with failures
// reported as CDllHelper::Exception. The module is loaded by the constructor and unloaded by the
// destructor; imported addresses are valid while the helper lives. One thread at a time.
//
// Exception messages: "Failed to load DLL" when the module cannot be loaded, "Failed to import
// function: " followed by the function's name when the function is missing. The library catches
// its own exceptions; none leaves its interface.
#pragma once

#include <exception>
#include <string>

#include "tessaline/export.h"
#include "tessaline/platform/windows_types.h"

// A module loaded at run time and the functions imported from it (see the file comment of
// dll_helper.h).
class TSL_EXPORT CDllHelper {
public:
    // What CDllHelper throws; what() gives the message of the file comment.
    class TSL_EXPORT Exception : public std::exception {
    public:
        // A null function name: the module itself could not be loaded.
        explicit Exception(const char* function);
        const char* what() const noexcept override;  // the message

    private:
        std::string m_strMessage;
    };

    // Throws Exception when the module cannot be loaded (and std::bad_alloc).
    explicit CDllHelper(const char* module_name);
    // Not copied; the destructor unloads the module.
    CDllHelper(const CDllHelper&) = delete;
    CDllHelper& operator=(const CDllHelper&) = delete;
    ~CDllHelper();

    HMODULE Module() const { return m_hModule; }  // the loaded module
    // Throws Exception when the function is missing.
    FARPROC Import(const char* function) const;
    template <typename Function>
    Function Import(const char* function) const {
        return tsl::platform::function_cast<Function>(Import(function));
    }

private:
    HMODULE m_hModule;
};
