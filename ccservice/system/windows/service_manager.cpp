// The service and the Windows service control manager (service_manager.h): installing and
// removing it, and serving under the manager. Nothing is passed in as on Linux: the service
// makes its pipe itself.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include "ccservice/system/service_manager.h"
#include "ccservice/system/windows/stop_requests.h"

namespace tsl::ccservice {
namespace {

constexpr char kServiceName[] = "tsl-ccservice";
constexpr wchar_t kServiceNameW[] = L"tsl-ccservice";
constexpr wchar_t kDisplayName[] = L"Tessaline control-centre service";
// How long the manager is told that starting or stopping may take before it hears again.
constexpr DWORD kWaitHint = 30000;
// How long --uninstall waits for the service to stop.
constexpr auto kStopWait = std::chrono::seconds(30);

// A service manager handle, closed on every return.
class ScHandle {
public:
    explicit ScHandle(SC_HANDLE handle) : handle_(handle) {}
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;
    ~ScHandle() {
        if (handle_ != nullptr) {
            CloseServiceHandle(handle_);
        }
    }
    SC_HANDLE get() const { return handle_; }

private:
    SC_HANDLE handle_;
};

// The system's words for an error, with its number.
std::string error_text(DWORD error) {
    char* text = nullptr;
    const DWORD n = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string words = n != 0 && text != nullptr ? std::string(text, n) : std::string();
    LocalFree(text);
    while (!words.empty() && (words.back() == '\r' || words.back() == '\n' || words.back() == ' ' ||
                              words.back() == '.')) {
        words.pop_back();
    }
    words += (words.empty() ? "error " : " (error ") + std::to_string(error) +
             (words.empty() ? "" : ")");
    if (error == ERROR_ACCESS_DENIED) {
        words += "; run it as an administrator";
    }
    return words;
}

int failed(const std::string& what, DWORD error) {
    std::fprintf(stderr, "tsl-ccservice: %s: %s\n", what.c_str(), error_text(error).c_str());
    return 1;
}

// An argument as the C runtime's parsing of a command line gives it back whole: quoted when it
// is empty or holds a blank or a quote, with the backslashes before a quote (or the closing
// one) doubled.
std::wstring quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return arg;
    }
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, L'\\');
    out += L'"';
    return out;
}

// An argument of main (in the ANSI code page) in UTF-16; false when it is not valid there.
bool widened(const std::string& ansi, std::wstring& wide) {
    wide.clear();
    if (ansi.empty()) {
        return true;
    }
    const int length = static_cast<int>(ansi.size());
    const int units =
        MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansi.data(), length, nullptr, 0);
    if (units <= 0) {
        return false;
    }
    wide.assign(static_cast<std::size_t>(units), L'\0');
    return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansi.data(), length, wide.data(),
                               units) == units;
}

// The state reported to the control manager while the service runs under it. The handle is
// nullptr when it does not.
struct Reporter {
    std::mutex mutex;
    SERVICE_STATUS_HANDLE handle = nullptr;
    SERVICE_STATUS status{};
    std::function<int()> service;
    int exit_status = 1;
};

Reporter& reporter() {
    static Reporter r;
    return r;
}

// Reports `state`; a pending state counts a step, and only a running service takes controls.
void report(DWORD state, int exit_status = 0) {
    Reporter& r = reporter();
    const std::lock_guard<std::mutex> lock(r.mutex);
    if (r.handle == nullptr) {
        return;
    }
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    r.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    r.status.dwCurrentState = state;
    r.status.dwControlsAccepted =
        state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    r.status.dwWin32ExitCode = exit_status == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    r.status.dwServiceSpecificExitCode = static_cast<DWORD>(exit_status);
    r.status.dwCheckPoint = pending ? r.status.dwCheckPoint + 1 : 0;
    r.status.dwWaitHint = pending ? kWaitHint : 0;
    SetServiceStatus(r.handle, &r.status);
}

// The control manager's controls, on its dispatcher's thread: a stop goes the way Ctrl-C goes,
// and the run reports the service stopped once it has.
DWORD WINAPI on_control(DWORD control, DWORD /*type*/, void* /*data*/, void* /*context*/) {
    switch (control) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
            report(SERVICE_STOP_PENDING);
            post_stop(control == SERVICE_CONTROL_STOP ? "the service control manager's stop"
                                                      : "the system shutting down");
            return NO_ERROR;
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

// The service's main function, on a thread the dispatcher starts. Its arguments (those of a
// start request) are not used: the service's options are its command line's.
void WINAPI service_main(DWORD /*argc*/, LPSTR* /*argv*/) {
    Reporter& r = reporter();
    const SERVICE_STATUS_HANDLE handle =
        RegisterServiceCtrlHandlerExA(kServiceName, on_control, nullptr);
    if (handle == nullptr) {
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(r.mutex);
        r.handle = handle;
    }
    report(SERVICE_START_PENDING);
    r.exit_status = r.service();
    // Nothing of the service is left running: the manager may end the process from here on.
    report(SERVICE_STOPPED, r.exit_status);
}

}  // namespace

PassedSocket take_passed_socket() {
    return PassedSocket{};
}

void notify_ready(const std::string& /*status*/) {
    report(SERVICE_RUNNING);
}

void notify_reloading() {}
void notify_reloaded() {}

void notify_stopping() {
    report(SERVICE_STOP_PENDING);
}

int install_service(const std::vector<std::string>& options) {
    std::wstring program(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
    if (n == 0 || n >= program.size()) {
        return failed("cannot tell this program's path", GetLastError());
    }
    program.resize(n);
    // The path always quoted, so that a blank in it cannot make another program of its start.
    std::wstring command = L"\"" + program + L"\" --service";
    for (const std::string& option : options) {
        std::wstring wide;
        if (!widened(option, wide)) {
            std::fprintf(stderr, "tsl-ccservice: %s is not text of the ANSI code page\n",
                         option.c_str());
            return 2;
        }
        command += L" " + quoted(wide);
    }
    const ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    if (manager.get() == nullptr) {
        return failed("cannot open the service control manager", GetLastError());
    }
    const ScHandle service(CreateServiceW(
        manager.get(), kServiceNameW, kDisplayName, SERVICE_CHANGE_CONFIG,
        SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command.c_str(),
        nullptr, nullptr, nullptr, nullptr /* the local system */, nullptr));
    if (service.get() == nullptr) {
        const DWORD error = GetLastError();
        if (error == ERROR_SERVICE_EXISTS || error == ERROR_DUPLICATE_SERVICE_NAME) {
            std::fprintf(stderr,
                         "tsl-ccservice: the service %s is installed already "
                         "(tsl-ccservice --uninstall removes it)\n",
                         kServiceName);
            return 1;
        }
        return failed(std::string("cannot install the service ") + kServiceName, error);
    }
    wchar_t about[] =
        L"The reference control-centre service of the Tessaline client library "
        L"(IPCSERVER_CCSERVICE).";
    SERVICE_DESCRIPTIONW description{about};
    ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &description);
    std::printf(
        "tsl-ccservice: installed the service %s; it starts with the system (now: sc start %s)\n",
        kServiceName, kServiceName);
    return 0;
}

int uninstall_service() {
    const ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (manager.get() == nullptr) {
        return failed("cannot open the service control manager", GetLastError());
    }
    const ScHandle service(
        OpenServiceW(manager.get(), kServiceNameW, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
    if (service.get() == nullptr) {
        const DWORD error = GetLastError();
        if (error == ERROR_SERVICE_DOES_NOT_EXIST) {
            std::fprintf(stderr, "tsl-ccservice: the service %s is not installed\n", kServiceName);
            return 1;
        }
        return failed(std::string("cannot open the service ") + kServiceName, error);
    }
    SERVICE_STATUS status{};
    bool stopped =
        QueryServiceStatus(service.get(), &status) != 0 && status.dwCurrentState == SERVICE_STOPPED;
    if (!stopped) {
        ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
        const auto until = std::chrono::steady_clock::now() + kStopWait;
        while (!stopped && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            stopped = QueryServiceStatus(service.get(), &status) != 0 &&
                      status.dwCurrentState == SERVICE_STOPPED;
        }
    }
    // Removed at once when stopped; else once it stops.
    if (DeleteService(service.get()) == 0 && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE) {
        return failed(std::string("cannot remove the service ") + kServiceName, GetLastError());
    }
    if (!stopped) {
        std::fprintf(stderr,
                     "tsl-ccservice: the service %s did not stop within 30 s; it is removed once "
                     "it stops\n",
                     kServiceName);
        return 1;
    }
    std::printf("tsl-ccservice: stopped and removed the service %s\n", kServiceName);
    return 0;
}

int run_as_service(const std::function<int()>& service) {
    set_running_as_service();
    reporter().service = service;
    char name[sizeof kServiceName];
    std::copy(std::begin(kServiceName), std::end(kServiceName), name);
    const SERVICE_TABLE_ENTRYA table[] = {{name, service_main}, {nullptr, nullptr}};
    if (StartServiceCtrlDispatcherA(table) == 0) {
        const DWORD error = GetLastError();
        if (error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
            std::fprintf(stderr,
                         "tsl-ccservice: --service is for the service control manager; started "
                         "by hand, leave it out\nTry 'tsl-ccservice --help'.\n");
            return 2;
        }
        return failed("cannot serve the service control manager", error);
    }
    return reporter().exit_status;
}

const char* manager_help() {
    return "  --install [OPTIONS]     install the service tsl-ccservice (started with the system,\n"
           "                          as the local system) with OPTIONS as its own; give paths\n"
           "                          in full: it starts in the system folder, with no console\n"
           "                          (so give --log FILE)\n"
           "  --uninstall             stop the service and remove it\n";
}

}  // namespace tsl::ccservice
