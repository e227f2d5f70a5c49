// Quarantines a file and restores it: the service moves the file into its quarantine folder and
// puts it back where it was. The quarantine requests get no reply, so the example asks a query
// after each (the service answers one connection's requests in order) and then looks at the file.
//
// Usage: tsl-example-quarantine FILE   (an absolute path of a regular file; it is put back)
#include <tessaline/tessaline.h>

#include <sys/stat.h>

#include <cstdio>

namespace {

bool exists(const char* path) {
    struct stat info {};
    return ::stat(path, &info) == 0;
}

// Any query: when its answer arrives, the requests sent before it have been handled.
bool in_step(CInterfaceCCServiceIPCServer& service) {
    Private::CCTaskStateInfo_v1 info;
    return service.GetTaskState("CCT_FullScan", info, 5000) == 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] != '/') {
        std::fprintf(stderr, "usage: %s ABSOLUTE-PATH-OF-A-FILE\n", argv[0]);
        return 2;
    }
    const char* file = argv[1];
    CInterfaceCCServiceIPCServer service;
    if (service.ReconnectToServicePart(5000) != 1) {
        std::fprintf(stderr, "no control-centre service answers\n");
        return 3;
    }

    int result = 1;
    if (!service.AddFilesToQuarantine({file}, false, 5000) || !in_step(service)) {
        std::fprintf(stderr, "the connection to the service broke\n");
    } else if (exists(file)) {
        std::fprintf(stderr, "the service did not quarantine %s (see its log)\n", file);
    } else {
        std::printf("quarantined %s: it is no longer there\n", file);
        // Restore by the path it was quarantined from; ids work as well.
        if (!service.RestoreFromQuarantine({}, {file}, 5000) || !in_step(service)) {
            std::fprintf(stderr, "the connection to the service broke\n");
        } else if (!exists(file)) {
            std::fprintf(stderr, "the service did not restore %s\n", file);
        } else {
            std::printf("restored %s\n", file);
            result = 0;
        }
    }
    service.Disconnect();
    return result;
}
