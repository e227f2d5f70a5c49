// CUserSettings_v1: all of the user's settings of the product in one record (tag 128, version 1),
// eight complete records held by value.
//
// Marshalled after the envelope, each member as a nested record (its own envelope and fields,
// nothing in front of it), in this order, which is not the declaration order:
//   RTPSettings, UpdaterSettings, ODSSettings, GUISettings, SelectObjects, UpdaterGUISettings,
//   ScheduleSettings, QuarantineSettings
// The first failing envelope stops the rest: later members keep the values they had.
//
// Each member takes its own defaults (and the updater its update sources from the registry).
// The copy constructor copies the CBase part and the stored version, then copy-constructs every
// member; assignment assigns the CBase part, the stored version and every member with its own
// assignment, in declaration order. One thread at a time.
#pragma once

#include "tessaline/records/scan_objects.h"
#include "tessaline/records/schedule.h"
#include "tessaline/records/settings_gui.h"
#include "tessaline/records/settings_ods.h"
#include "tessaline/records/settings_quarantine.h"
#include "tessaline/records/settings_rtp.h"
#include "tessaline/records/settings_updater.h"
#include "tessaline/records/versioned_record.h"

namespace Private {

// All of the user's settings in one record (tag 128).
class TSL_EXPORT CUserSettings_v1 : public CTaggedRecord<tsl::records::tags::user_settings> {
public:
    // Defaults; copies and assignments follow the rules of the file comment.
    CUserSettings_v1();
    CUserSettings_v1(const CUserSettings_v1& other);
    ~CUserSettings_v1() override;
    CUserSettings_v1& operator=(const CUserSettings_v1& other);

    // The envelope, then the fields in the order of the file comment.
    PoliType& MarshalImpl(PoliType& stream) override;

    // The record's fields (their marshalled order is in the file comment).
    CUserSettingsRTP_v1 RTPSettings;
    CUserSettingsUpdater_v1 UpdaterSettings;
    CUserSettingsUpdaterGUI_v1 UpdaterGUISettings;
    CUserSettingsODS_v1 ODSSettings;
    CUserSettingsGUI_v1 GUISettings;
    CCSelectObjectDlg_Objects_v1 SelectObjects;
    CScheduleSettings_v2 ScheduleSettings;
    CQuarantineSettings_v1 QuarantineSettings;
};

}  // namespace Private
