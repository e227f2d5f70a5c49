// Quarantines a file and restores it: the service moves the file into its quarantine folder and
// puts it back where it was. The add is the one that replies with the new item's id; the
// restore gets no reply, so the example lists the quarantine afterwards (the service answers one
// connection's requests in order) to see what the service really did: the file being back says
// nothing about whether the item left the quarantine.
//
// Usage: tsl-example-quarantine FILE   (an absolute path of a regular file; it is put back)
#include <tessaline/tessaline.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>

namespace {

bool regular_file(const char* path) {
    struct stat info {};
    return ::lstat(path, &info) == 0 && S_ISREG(info.st_mode);
}

// Runs the example; returns the cause of a failure, or an empty text when everything worked.
std::string quarantine_and_restore(CInterfaceCCServiceIPCServer& service, const char* file) {
    QuarantineAddResult added;
    if (!QuarantineFileWithReply(service, file, added, 5000)) {
        return "the connection to the service broke";
    }
    if (!added.added) {
        return std::string("the service refused to quarantine ") + file + ": " + added.reason;
    }
    std::printf("quarantined %s as item %u\n", file, added.id);

    QuarantineListing listing;
    if (!service.RestoreFromQuarantine({static_cast<int>(added.id)}, {}, 5000) ||
        !ListQuarantine(service, listing, 5000)) {
        return "the connection to the service broke";
    }
    bool still_there = false;
    for (const QuarantineListItem& item : listing.items) {
        still_there = still_there || item.id == added.id;
    }
    if (still_there || !regular_file(file)) {
        return std::string("the service did not restore ") + file +
               " (a file now stands there, or its folder is gone; see its log)";
    }
    std::printf("restored %s\n", file);
    return std::string();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] != '/') {
        std::fprintf(stderr, "usage: %s ABSOLUTE-PATH-OF-A-FILE\n", argv[0]);
        return 2;
    }
    const char* file = argv[1];
    // What the program can tell itself, it tells before it asks the service.
    if (!regular_file(file)) {
        std::fprintf(stderr, "cannot quarantine %s: it is not a regular file (or not there)\n",
                     file);
        return 1;
    }
    CInterfaceCCServiceIPCServer service;
    if (service.ReconnectToServicePart(5000) != 1) {
        std::fprintf(stderr,
                     "no control-centre service answers under this TESSALINE_ROOT "
                     "(start tsl-ccservice)\n");
        return 1;
    }
    const std::string failure = quarantine_and_restore(service, file);
    service.Disconnect();
    if (!failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        return 1;
    }
    return 0;
}
