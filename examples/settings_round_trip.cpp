// Settings round trip: connects to the control-centre service, sends it new real-time protection
// settings, reads them back on the same connection and checks that they came back as sent.
#include <tessaline/tessaline.h>

#include <cstdio>

int main() {
    CInterfaceCCServiceIPCServer service;
    if (service.ReconnectToServicePart(5000) != 1) {
        std::fprintf(stderr,
                     "no control-centre service answers under this TESSALINE_ROOT "
                     "(start tsl-ccservice)\n");
        return 1;
    }

    Private::CUserSettingsRTP_v1 sent;  // starts with the recommended values
    sent.Level = 3;
    sent.UseExcludeList = 1;
    sent.ExcludeList = {u"C:\\Temp", u"C:\\Builds"};
    if (service.SendUserSettingsToService(sent, 5000) != 1) {
        std::fprintf(stderr, "the settings did not go: the connection to the service broke\n");
        service.Disconnect();
        return 1;
    }

    // The service answers requests on one connection in order, so this query sees what was sent.
    Private::CUserSettingsRTP_v1 back;
    back.Level = 0;
    const int got = service.GetUserSettingsFromService(back, 5000);
    service.Disconnect();
    if (got != 1) {
        std::fprintf(stderr, "the service did not answer the settings query\n");
        return 1;
    }
    std::printf("sent Level %u with %zu exclusions, read back Level %u with %zu exclusions\n",
                sent.Level, sent.ExcludeList.size(), back.Level, back.ExcludeList.size());
    if (back != sent) {
        std::fprintf(stderr, "the settings read back differ from those sent\n");
        return 1;
    }
    std::printf("settings round trip: the service keeps what it was sent\n");
    return 0;
}
