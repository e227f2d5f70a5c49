/*
 * Fills and marshals the updater's settings and those of its window. Default construction of the
 * first record also builds its list of update addresses, from the registry or else from the
 * built-in ones. That list belongs to the machine and stays out of MarshalImpl, so storing or
 * loading a record never touches it.
 */
#include "tessaline/records/settings_updater.h"

#include <cstdio>
#include <new>

#include "tessaline/env/registry_location.h"

#if !defined(TESSALINE_UPDATE_SOURCE_1) || !defined(TESSALINE_UPDATE_SOURCE_6)
#error "the built-in update addresses come from cmake/settings.cmake"
#endif

namespace {

constexpr int kUpdaterComponent = 3;
constexpr const char* kSourcesKey = "URL";
constexpr DWORD kMaxSourceBytes = 65536;
constexpr int kMaxSources = 100;  // value names "00" to "99"

// Works on the caller's list in place, so a failed allocation ends the search without an exception
// leaving the constructor.
void read_update_sources(std::vector<std::string>& sources) {
    try {
        sources.reserve(10);
        CRegistryLocation location(kUpdaterComponent, kSourcesKey);
        for (int i = 0; i < kMaxSources; ++i) {
            // Room for two digits and the terminating null; raising kMaxSources above 100 would
            // produce three-digit names, which just fill the four bytes.
            char name[4];
            std::snprintf(name, sizeof(name), "%02d", i);
            std::string address;
            // The first gap ends the list: with values 00, 01 and 03 present, only 00 and 01 are
            // taken.
            if (!location.ReadString(name, &address, kMaxSourceBytes) || address.empty()) {
                break;
            }
            sources.push_back(std::move(address));
        }
        if (sources.empty()) {
            sources = tsl::records::builtin_update_sources();
        }
    } catch (const std::bad_alloc&) {
        // the list keeps what it could hold
    }
}

}  // namespace

namespace tsl::records {

const std::vector<std::string>& builtin_update_sources() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers.
    static const std::vector<std::string> sources{
        TESSALINE_UPDATE_SOURCE_1, TESSALINE_UPDATE_SOURCE_2, TESSALINE_UPDATE_SOURCE_3,
        TESSALINE_UPDATE_SOURCE_4, TESSALINE_UPDATE_SOURCE_5, TESSALINE_UPDATE_SOURCE_6};
    return sources;
}

}  // namespace tsl::records

namespace Private {

// Each default construction reads the registry, even when a Load follows at once; copying an
// existing record avoids that.
CUserSettingsUpdater_v1::CUserSettingsUpdater_v1()
    : Option1(1), Option2(1), Option3(0), Mode1(1), Mode2(0), Option4(1), Option5(0) {
    read_update_sources(UpdateSources);
}

CUserSettingsUpdater_v1::CUserSettingsUpdater_v1(const CUserSettingsUpdater_v1& other) = default;

CUserSettingsUpdater_v1::~CUserSettingsUpdater_v1() = default;

CUserSettingsUpdater_v1& CUserSettingsUpdater_v1::operator=(const CUserSettingsUpdater_v1& other) =
    default;

PoliType& CUserSettingsUpdater_v1::MarshalImpl(PoliType& stream) {
    return CTaggedRecord::MarshalImpl(stream)
        .byte(Option1)
        .byte(Option2)
        .byte(Option3)
        .word(Mode1)
        .byte(Option4)
        .word(Mode2)
        .byte(Option5)
        .narrow_string(ExtraString);
}

CUserSettingsUpdaterGUI_v1::CUserSettingsUpdaterGUI_v1() : GUIOption(1) {}

CUserSettingsUpdaterGUI_v1::CUserSettingsUpdaterGUI_v1(const CUserSettingsUpdaterGUI_v1& other) =
    default;

CUserSettingsUpdaterGUI_v1::~CUserSettingsUpdaterGUI_v1() = default;

CUserSettingsUpdaterGUI_v1& CUserSettingsUpdaterGUI_v1::operator=(
    const CUserSettingsUpdaterGUI_v1& other) = default;

PoliType& CUserSettingsUpdaterGUI_v1::MarshalImpl(PoliType& stream) {
    return CTaggedRecord::MarshalImpl(stream).word(GUIOption);
}

}  // namespace Private
