// The Windows services a product process shares with the library, through the installed package:
// a message name registered in another case gets the library's number, and a registry value
// written with the platform calls is what the library's registry classes read.
#include <tessaline/tessaline.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "check.h"

TSL_CHECK_CASE(message_names_ignore_case) {
    TSL_EXPECT(MSG_TASK_STATE != 0);
    TSL_EXPECT(RegisterWindowMessageA("tsl_taskstate") == MSG_TASK_STATE);
}

TSL_CHECK_CASE(registry_calls_and_classes_share_one_store) {
    HKEY key = nullptr;
    TSL_EXPECT(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\ConsumerCheck", 0, nullptr, 0,
                               KEY_WRITE | KEY_READ, nullptr, &key, nullptr) == ERROR_SUCCESS);
    const char text[] = "from the platform";
    TSL_EXPECT(RegSetValueExA(key, "Value", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                              sizeof(text)) == ERROR_SUCCESS);
    char back[64] = {};
    DWORD size = sizeof(back);
    DWORD type = 0;
    TSL_EXPECT(RegQueryValueExA(key, "VALUE", nullptr, &type, reinterpret_cast<BYTE*>(back),
                                &size) == ERROR_SUCCESS);
    TSL_EXPECT(type == REG_SZ && std::strcmp(back, text) == 0);
    RegCloseKey(key);

    CRegistryLocation location(HKEY_CURRENT_USER, "software\\consumercheck");
    std::string read;
    TSL_EXPECT(location.ReadString("value", &read, 64) && read == text);
    TSL_EXPECT(location.SetDWORD("Number", 7) == 1);
    DWORD number = 0;
    TSL_EXPECT(location.QueryDWORD("NUMBER", &number) == 1 && number == 7);
}
