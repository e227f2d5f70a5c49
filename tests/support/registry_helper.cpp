// A separate process for the registry and message tests. Commands (the root is TESSALINE_ROOT):
//   set <path> <name> <text>       HKLM string value through CRegistryLocation
//   get <path> <name>              prints the string value (at most 65536 bytes); exit 1 if none
//   write <path> <tag> <count>     writes <count> DWORD values <tag>-<i> = i, each in its own
//                                  call, and the value <tag> into the shared key <path>\Shared
//   register <name>...             prints RegisterWindowMessageA of each name, one a line
//   messages                       prints the seventeen message globals, one a line
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tessaline/env/registry_location.h"
#include "tessaline/notify/messages.h"
#include "tessaline/platform/window_messages.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    const std::string command = argv[1];
    if (command == "set" && argc == 5) {
        CRegistryLocation location(HKEY_LOCAL_MACHINE, argv[2]);
        return location.SetString(argv[3], argv[4]) == 1 ? 0 : 1;
    }
    if (command == "get" && argc == 4) {
        CRegistryLocation location(HKEY_LOCAL_MACHINE, argv[2]);
        std::string text;
        if (!location.ReadString(argv[3], &text, 65536)) {
            return 1;
        }
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    if (command == "write" && argc == 5) {
        const std::string path = argv[2];
        const std::string tag = argv[3];
        const int count = std::atoi(argv[4]);
        int failures = 0;
        CRegistryLocation own(HKEY_LOCAL_MACHINE, path.c_str());
        CRegistryLocation shared(HKEY_LOCAL_MACHINE, (path + "\\Shared").c_str());
        for (int i = 0; i < count; ++i) {
            failures +=
                own.SetDWORD((tag + "-" + std::to_string(i)).c_str(), static_cast<DWORD>(i)) == 1
                    ? 0
                    : 1;
            if (i == count / 2) {
                failures += shared.SetString(tag.c_str(), tag.c_str()) == 1 ? 0 : 1;
            }
        }
        return failures == 0 ? 0 : 1;
    }
    if (command == "register") {
        for (int i = 2; i < argc; ++i) {
            std::printf("%u\n", RegisterWindowMessageA(argv[i]));
        }
        return 0;
    }
    if (command == "messages") {
        for (const unsigned int number :
             {MSG_CUSTOM_COMMAND, MSG_STATISTICS, MSG_TASK_STATE, MSG_ACTIVATE,
              MSG_QUERY_CUSTOM_COMMAND_PROCESSING, MSG_PRODUCT_STATUS, MSG_PRODUCT_STATUS_RTP,
              MSG_PRODUCT_STATUS_FULLSCAN, MSG_PRODUCT_STATUS_UPDATER, MSG_USER_SETTINGS_STATUS,
              MSG_USER_SETTINGS_STATUS_RTP, MSG_USER_SETTINGS_STATUS_ODS,
              MSG_USER_SETTINGS_STATUS_UPDATER, MSG_USER_SETTINGS_STATUS_GUI,
              MSG_REPORT_CHANGE_NOTIFICATION, MSG_QUARANTINE_NOTIFICATION,
              MSG_QUARANTINE_OVERFLOW}) {
            std::printf("%u\n", number);
        }
        return 0;
    }
    return 2;
}
