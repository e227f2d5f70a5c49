// Tests of the updater settings: update sources from the registry, the marshalled fields without
// them, copies that read no registry, and the updater GUI record's defaults.
#include "tessaline/records/settings_updater.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/encoder.h"
#include "support/temp_root.h"
#include "tessaline/env/registry_location.h"

namespace {

using Private::CUserSettingsUpdater_v1;
using Private::CUserSettingsUpdaterGUI_v1;
using tsl::test::Bytes;
using tsl::test::Encoder;
using tsl::test::TempRoot;

// The constructor reads the sources from values named "00", "01" and so on, stopping at the first
// that is missing or too long. If the first value gives nothing usable, the built-in list is used
// instead.
TEST(SettingsUpdaterTest, UpdateSourcesFollowTheRegistry) {
    const std::vector<std::string>& builtin = tsl::records::builtin_update_sources();
    // An ASSERT, since the loop indexes up to builtin[i + 3] and would run past a shorter list.
    ASSERT_EQ(builtin.size(), 6u);
    for (std::size_t i = 0; i < builtin.size(); ++i) {
        // rfind with position 0 can only match at the start, so a result of 0 means the address
        // begins with that scheme.
        EXPECT_EQ(builtin[i].rfind(i < 3 ? "http://" : "ftp://", 0), 0u) << builtin[i];
        EXPECT_EQ(builtin[i].find('/', i < 3 ? 7 : 6), std::string::npos) << builtin[i];
        // the FTP addresses name the same servers, in the same order
        if (i < 3) {
            EXPECT_EQ(builtin[i].substr(7), builtin[i + 3].substr(6));
        }
    }

    // The two length rows pin the limit: a text of 65536 characters is accepted, one of 65537 ends
    // the list. An empty "00" gives the built-in list even though "01" holds an address.
    const struct {
        const char* what;
        std::vector<std::pair<const char*, std::string>> values;
        std::vector<std::string> expected;
    } cases[] = {
        {"no values", {}, builtin},
        {"a gap ends the list",
         {{"00", "http://a"}, {"01", "ftp://b"}, {"03", "http://d"}},
         {"http://a", "ftp://b"}},
        {"an empty first value", {{"00", ""}, {"01", "http://b"}}, builtin},
        {"a value too long ends the list",
         {{"00", "http://a"}, {"01", std::string(65537, 'x')}, {"02", "http://c"}},
         {"http://a"}},
        {"the longest value", {{"00", std::string(65536, 'y')}}, {std::string(65536, 'y')}},
        {"only a later value", {{"01", "http://b"}}, builtin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row needs a fresh root: the last one expects no "00", which earlier rows have
        // written.
        TempRoot root;
        // Another case than the reader's: keys and value names are found all the same.
        CRegistryLocation url(HKEY_LOCAL_MACHINE, "SOFTWARE\\quorvanelab\\COMPONENTS\\3\\url");
        for (const auto& [name, text] : c.values) {
            ASSERT_EQ(url.SetString(name, text.c_str()), 1);
        }
        // Must be constructed after the values are set, because construction is when the sources
        // are read.
        CUserSettingsUpdater_v1 record;
        EXPECT_EQ(record.UpdateSources, c.expected);
    }

    TempRoot root;
    CRegistryLocation url(3, "URL");
    std::vector<std::string> many;
    // Writes 101 values, "00" to "100", each holding its own name as text so that the order of the
    // result can be checked. The list is expected to stop at 100 entries, with "99" the last.
    for (int i = 0; i < 101; ++i) {
        char name[8];
        std::snprintf(name, sizeof(name), "%02d", i);
        ASSERT_EQ(url.SetString(name, name), 1);
        many.emplace_back(name);
    }
    many.pop_back();  // "100" is never asked for
    EXPECT_EQ(CUserSettingsUpdater_v1().UpdateSources, many);
}

TEST(SettingsUpdaterTest, MarshalsItsFieldsAndNotTheSources) {
    // Even a test of the bytes needs its own root, since constructing the record reads the
    // registry.
    TempRoot root;
    CUserSettingsUpdater_v1 d;
    // 0x82 is tag 130 and version 1 follows. The options are 1, 1, 0, then Mode1 as the word 1,
    // Option4 as 1, Mode2 as the word 0, Option5 as 0 and a zero word for the empty text.
    EXPECT_EQ(tsl::test::marshal(d), Bytes({0x82, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 0,
                                            0,    0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    CUserSettingsUpdater_v1 f;
    f.Option1 = 0;
    f.Option2 = 2;
    f.Option3 = 3;
    f.Mode1 = 0x01020304;
    // Mode2 travels between Option4 and Option5 and not next to Mode1, as the expected bytes below
    // show.
    f.Mode2 = 0xA0B0C0D0;
    f.Option4 = 4;
    f.Option5 = 5;
    f.ExtraString = "extra";
    // This address appears nowhere in the expected bytes: UpdateSources is local to the machine
    // and does not travel with the record.
    f.UpdateSources = {"http://elsewhere"};
    EXPECT_EQ(tsl::test::marshal(f), Encoder()
                                         .envelope(130, 1)
                                         .bytes({0, 2, 3})
                                         .word(0x01020304)
                                         .byte(4)
                                         .word(0xA0B0C0D0)
                                         .byte(5)
                                         .narrow("extra")
                                         .done());

    // The loading side keeps the list its own registry gave it.
    TempRoot other;
    ASSERT_EQ(CRegistryLocation(3, "URL").SetString("00", "ftp://local"), 1);
    POLICY* stored = nullptr;
    ASSERT_GT(f.Store(&stored), 0);
    // The registry value has to be in place before this line, as the list comes from construction
    // and Load does not touch it.
    CUserSettingsUpdater_v1 loaded;
    EXPECT_EQ(loaded.Load(stored), 0);
    // The policy filled in by Store has to be released by the caller. The checks that follow use
    // only what loaded has taken from it.
    PolicyFree(stored);
    EXPECT_EQ(loaded.UpdateSources, std::vector<std::string>{"ftp://local"});
    EXPECT_EQ(tsl::test::marshal(loaded), tsl::test::marshal(f));
}

TEST(SettingsUpdaterTest, CopiesTakeEverythingAndReadNoRegistry) {
    TempRoot root;
    ASSERT_EQ(CRegistryLocation(3, "URL").SetString("00", "http://first"), 1);
    CUserSettingsUpdater_v1 source;
    source.m_strName = "name";
    source.m_dwType = 9;
    source.m_dwStoredVersion = 4;
    source.Mode2 = 7;
    source.ExtraString = "x";
    ASSERT_EQ(CRegistryLocation(3, "URL").SetString("00", "http://changed"), 1);

    CUserSettingsUpdater_v1 copy(source);
    CUserSettingsUpdater_v1 assigned;
    assigned = source;
    for (const CUserSettingsUpdater_v1* r : {&copy, &assigned}) {
        EXPECT_EQ(r->m_strName, "name");
        EXPECT_EQ(r->m_dwType, 9u);
        EXPECT_EQ(r->m_dwStoredVersion, 4u);
        EXPECT_EQ(r->Mode2, 7u);
        EXPECT_EQ(r->ExtraString, "x");
        EXPECT_EQ(r->UpdateSources, std::vector<std::string>{"http://first"});
    }
}

TEST(SettingsUpdaterGuiTest, DefaultRecordAndItsPolicy) {
    CUserSettingsUpdaterGUI_v1 d;
    EXPECT_EQ(d.m_dwRecordType, 137u);
    EXPECT_EQ(d.m_dwStoredVersion, 0u);
    EXPECT_EQ(tsl::test::marshal(d), Bytes({0x89, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}));
    // A null target is allowed and gives the same result, 105, as the real store below.
    EXPECT_EQ(d.Store(nullptr), 105);
    POLICY* stored = nullptr;
    ASSERT_EQ(d.Store(&stored), 105);
    CUserSettingsUpdaterGUI_v1 back;
    // Moved off the default of 1, so that the 1 seen after loading must have come from the stored
    // record.
    back.GUIOption = 0;
    EXPECT_EQ(back.Load(stored), 0);
    PolicyFree(stored);
    EXPECT_EQ(back.GUIOption, 1u);
    // The stored version is 0 in a new record and is set by Load from the version that was
    // written.
    EXPECT_EQ(back.m_dwStoredVersion, 1u);

    CUserSettingsUpdaterGUI_v1 source;
    source.GUIOption = 42;
    source.m_strName = "gui";
    CUserSettingsUpdaterGUI_v1 assigned;
    assigned = source;
    EXPECT_EQ(assigned.GUIOption, 42u);
    EXPECT_EQ(assigned.m_strName, "gui");
    EXPECT_EQ(CUserSettingsUpdaterGUI_v1(source).GUIOption, 42u);
}

}  // namespace
