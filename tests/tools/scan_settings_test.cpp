// What the on-demand scan settings make of a scan: the engine's options by level and flags, the
// walk's choices, and the exclusion list as host paths and patterns.
#include <gtest/gtest.h>

#include "ccservice/scan/scan_settings.h"
#include "tessaline/platform/paths.h"
#include "tools/common/machine.h"

namespace {

using namespace tsl::ccservice::scan;
using Private::CUserSettingsODS_v1;

CUserSettingsODS_v1 recommended() {
    CUserSettingsODS_v1 settings;
    settings.SetRecomended();
    return settings;
}

TEST(ScanSettings, LevelsAndIncludesMakeTheEngineOptions) {
    struct Case {
        DWORD level;
        bool archives;
        std::uint32_t max_file_mib;
        std::uint32_t max_recursion;
        bool heuristics;
    };
    // Levels 1 to 3 each have their own row. 0 and 77 lie outside that range and must come out
    // exactly like level 2 (archives on, 100 MiB, depth 16), so an unknown level never leaves the
    // engine without limits.
    for (const Case& c :
         {Case{1, false, 25, 4, false}, Case{2, true, 100, 16, false}, Case{3, true, 400, 16, true},
          Case{0, true, 100, 16, false}, Case{77, true, 100, 16, false}}) {
        SCOPED_TRACE(c.level);
        CUserSettingsODS_v1 settings = recommended();
        settings.Level = c.level;
        const EngineOptions options = engine_options(settings);
        EXPECT_EQ(options.archives, c.archives);
        EXPECT_EQ(options.max_file_mib, c.max_file_mib);
        EXPECT_EQ(options.max_recursion, c.max_recursion);
        EXPECT_EQ(options.heuristics, c.heuristics);
        EXPECT_TRUE(options.mail && options.documents && options.executables);
    }
    // The level and the include flags act separately. Level 3 alone would turn archives on, but
    // with Include1 to Include4 at zero all four kinds are off, while the size limit stays at
    // level 3's 400.
    CUserSettingsODS_v1 settings = recommended();
    settings.Level = 3;
    settings.Include1 = settings.Include2 = settings.Include3 = settings.Include4 = 0;
    const EngineOptions options = engine_options(settings);
    EXPECT_FALSE(options.archives || options.mail || options.documents || options.executables);
    EXPECT_EQ(options.max_file_mib, 400u);
}

TEST(ScanSettings, FlagsMakeTheWalksChoices) {
    CUserSettingsODS_v1 settings = recommended();
    ScanRequest request = scan_request(settings, {"/home"});
    EXPECT_EQ(request.roots, std::vector<std::string>{"/home"});
    EXPECT_TRUE(request.hidden);
    EXPECT_FALSE(request.one_file_system);
    EXPECT_TRUE(request.low_priority);
    EXPECT_TRUE(quarantines_detections(settings));

    // Each flag now holds the opposite of its recommended value, so each choice checked above must
    // flip. Mode 1 is what turns quarantining off.
    settings.Include5 = 0;
    settings.Include6 = 0;
    settings.AuxFlag1 = 0;
    settings.AuxFlag2 = 1;
    settings.Mode = 1;
    request = scan_request(settings, {});
    EXPECT_FALSE(request.hidden);
    EXPECT_TRUE(request.one_file_system);
    EXPECT_FALSE(request.low_priority);
    EXPECT_FALSE(quarantines_detections(settings));
}

TEST(ScanSettings, ExclusionsAreHostPathsWhenInForce) {
    CUserSettingsODS_v1 settings = recommended();
    // Six entries go in and five come out: the empty one must be dropped, since it names nothing
    // to exclude.
    settings.ExcludeList = {u"C:\\Temp\\", u"/var/cache",  u"*.iso",
                            u"",           u"*\\build\\*", u"Z:\\srv\\data"};
    EXPECT_TRUE(scan_request(settings, {}).exclusions.empty());  // not in force
    settings.UseExcludeList = 1;
#ifdef _WIN32
    // The system's own paths: what the user typed, as the tools take it.
    std::vector<std::string> expected;
    for (const char* typed :
         {"C:\\Temp\\", "/var/cache", "*.iso", "*\\build\\*", "Z:\\srv\\data"}) {
        expected.push_back(tsl::tools::host_path(typed));
    }
#else
    const std::string drive_c = tsl::platform::root_folder() + "/drive_c";
    const std::vector<std::string> expected = {drive_c + "/Temp", "/var/cache", "*.iso",
                                               "*/build/*", "/srv/data"};
#endif
    EXPECT_EQ(scan_request(settings, {}).exclusions, expected);
}

}  // namespace
