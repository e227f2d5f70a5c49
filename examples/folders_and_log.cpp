// The application folders and the execution log: prints the product's folders as this process
// sees them, writes them to an execution log and prints the log's lines.
//
// Usage: tsl-example-folders LOG-FILE   (a host path; host absolute paths are taken as they are)
#include <tessaline/tessaline.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] != '/') {
        std::fprintf(stderr, "usage: %s ABSOLUTE-PATH-OF-THE-LOG\n", argv[0]);
        return 2;
    }
    const CAppDataFolders& folders = AppDataFolders();  // one set per process, built on first use
    std::printf("main folder:        %s\n", folders.MainAppFolder().c_str());
    std::printf("policy folder:      %s\n", folders.PolicyFolder().c_str());
    std::printf("quarantine folder:  %s\n", folders.QuarantineFolder().c_str());
    std::printf("reports folder:     %s\n", folders.ReportsFolder().c_str());
    std::printf("report base name:   %s\n", GetGeneralReportName().c_str());

    const std::string path = argv[1];
    {
        CProgramExecutionLog log;
        log.Initialize(path.c_str(), 0, 0, 0);
        log.Write("folders example started", 4);
        folders.LogAll(log);
        log.WriteDWORD("%u folders written", 10, 4);
        log.Write("folders example ends", 4);
    }  // the log closes its file here

    // The log reports no failure of its own (a file it cannot open is not written), so read the
    // file back to know.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "the execution log %s could not be written\n", path.c_str());
        return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::printf("the execution log %s:\n%s", path.c_str(), text.c_str());
    if (text.find("Application folders - End") == std::string::npos) {
        std::fprintf(stderr, "the execution log %s lacks the folder list\n", path.c_str());
        return 1;
    }
    return 0;
}
