// Tests of the installed package: the updater settings, product version and aggregate user
// settings records.
#include <tessaline/tessaline.h>

#include <string>

#include "check.h"

TSL_CHECK_CASE(updater_settings_records) {
    Private::CUserSettingsUpdater_v1 updater;
    TSL_EXPECT(updater.m_dwRecordType == 130);
    TSL_EXPECT(!updater.UpdateSources.empty());
    for (const std::string& address : updater.UpdateSources) {
        TSL_EXPECT(!address.empty());
    }
    updater.Mode2 = 3;
    updater.ExtraString = "extra";
    POLICY* stored = nullptr;
    // Store returns the same number whether it writes a record or is given null, so the null call
    // gives the result without making a record that has to be freed.
    TSL_EXPECT(updater.Store(&stored) == updater.Store(nullptr));
    Private::CUserSettingsUpdater_v1 loaded;
    TSL_EXPECT(loaded.Load(stored) == 0);
    // The caller releases what Store handed out. It goes before the comparison, so loaded must
    // hold its own ExtraString and not point into stored.
    PolicyFree(stored);
    TSL_EXPECT(loaded.Mode2 == 3 && loaded.ExtraString == "extra");

    Private::CUserSettingsUpdaterGUI_v1 gui;
    TSL_EXPECT(gui.GUIOption == 1);
    // A record left at its defaults must give exactly this number, so a change in what Store
    // returns shows here even if Store and Load still agree with each other.
    TSL_EXPECT(gui.Store(nullptr) == 105);
}

TSL_CHECK_CASE(product_version_record) {
    Private::CProductVersion_v1 version;
    TSL_EXPECT(version.m_dwRecordType == 180);
    version.VersionMajor = 6;
    version.VersionBuild = 77;
    Private::CProductVersion_v1 copy(version);
    TSL_EXPECT(copy.VersionMajor == 6 && copy.VersionBuild == 77);
    POLICY* stored = nullptr;
    TSL_EXPECT(version.Store(&stored) > 0);
    Private::CProductVersion_v1 loaded;
    TSL_EXPECT(loaded.Load(stored) == 0);
    PolicyFree(stored);
    TSL_EXPECT(loaded.VersionMajor == 6 && loaded.VersionBuild == 77);
}

TSL_CHECK_CASE(aggregate_user_settings) {
    Private::CUserSettings_v1 settings;
    TSL_EXPECT(settings.m_dwRecordType == 128);
    // One value is set in each of four nested records: a list, two numbers and an object entry. A
    // nested record that Store or Load passed over would come back without it.
    settings.RTPSettings.ExcludeList = {u"C:\\Temp"};
    settings.UpdaterGUISettings.GUIOption = 5;
    settings.SelectObjects.Objects.emplace_back(1, 2, u"C:\\");
    settings.QuarantineSettings.Value1 = 7;
    POLICY* stored = nullptr;
    TSL_EXPECT(settings.Store(&stored) == settings.Store(nullptr));
    Private::CUserSettings_v1 loaded;
    TSL_EXPECT(loaded.Load(stored) == 0);
    PolicyFree(stored);
    TSL_EXPECT(loaded.RTPSettings.ExcludeList == settings.RTPSettings.ExcludeList);
    TSL_EXPECT(loaded.UpdaterGUISettings.GUIOption == 5);
    TSL_EXPECT(loaded.SelectObjects.Objects.size() == 1);
    TSL_EXPECT(loaded.QuarantineSettings.Value1 == 7);
    Private::CUserSettings_v1 copy(loaded);
    TSL_EXPECT(copy.QuarantineSettings.Value1 == 7);
}
