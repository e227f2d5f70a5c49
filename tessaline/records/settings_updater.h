// The user's settings of the updater: CUserSettingsUpdater_v1 (tag 130, version 1) and of its
// window, CUserSettingsUpdaterGUI_v1 (tag 137, version 1).
//
// CUserSettingsUpdater_v1 marshalled after the envelope: Option1, Option2, Option3 bytes, Mode1
// word, Option4 byte, Mode2 word, Option5 byte, ExtraString narrow string. Option4 travels
// between the two modes. UpdateSources does not travel: the default constructor reads it from
// the registry of this machine (HKEY_LOCAL_MACHINE, component 3, sub-key URL, string values
// "00", "01", ... "99" in order until the first missing, empty or longer than 65536 bytes) and
// falls back to the six built-in addresses (build-time settings TESSALINE_UPDATE_SOURCE_1..6)
// when the registry names none. A loaded record keeps the list it had.
//
// CUserSettingsUpdaterGUI_v1 marshalled after the envelope: GUIOption word.
//
// Copies and assignments copy every member (CBase part and stored version included) and read no
// registry. One thread at a time.
#pragma once

#include <string>
#include <vector>

#include "tessaline/records/versioned_record.h"

namespace Private {

// The user's settings of the updater (tag 130).
class TSL_EXPORT CUserSettingsUpdater_v1
    : public CTaggedRecord<tsl::records::tags::settings_updater> {
public:
    // Defaults; copies and assignments follow the rules of the file comment.
    CUserSettingsUpdater_v1();
    CUserSettingsUpdater_v1(const CUserSettingsUpdater_v1& other);
    ~CUserSettingsUpdater_v1() override;
    CUserSettingsUpdater_v1& operator=(const CUserSettingsUpdater_v1& other);

    // The envelope, then the fields in the order of the file comment.
    PoliType& MarshalImpl(PoliType& stream) override;

    // The record's fields (their marshalled order is in the file comment).
    BYTE Option1;
    BYTE Option2;
    BYTE Option3;
    DWORD Mode1;
    DWORD Mode2;
    BYTE Option4;
    BYTE Option5;
    std::vector<std::string> UpdateSources;
    std::string ExtraString;
};

// The user's settings of the updater's window (tag 137).
class TSL_EXPORT CUserSettingsUpdaterGUI_v1
    : public CTaggedRecord<tsl::records::tags::settings_updater_gui> {
public:
    // Defaults; copies and assignments follow the rules of the file comment.
    CUserSettingsUpdaterGUI_v1();
    CUserSettingsUpdaterGUI_v1(const CUserSettingsUpdaterGUI_v1& other);
    ~CUserSettingsUpdaterGUI_v1() override;
    CUserSettingsUpdaterGUI_v1& operator=(const CUserSettingsUpdaterGUI_v1& other);

    // The envelope, then the fields in the order of the file comment.
    PoliType& MarshalImpl(PoliType& stream) override;

    // The record's fields (their marshalled order is in the file comment).
    DWORD GUIOption;
};

}  // namespace Private

namespace tsl::records {

// The six built-in update addresses, in their order.
const std::vector<std::string>& builtin_update_sources();

}  // namespace tsl::records
