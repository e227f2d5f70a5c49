/*
 * Marshals eight settings records as one, handing each member to the stream as a nested record.
 * The chain's order is the stored format, so reordering it would make existing records load into
 * the wrong members.
 */
#include "tessaline/records/user_settings.h"

namespace Private {

CUserSettings_v1::CUserSettings_v1() = default;

CUserSettings_v1::CUserSettings_v1(const CUserSettings_v1& other) = default;

CUserSettings_v1::~CUserSettings_v1() = default;

CUserSettings_v1& CUserSettings_v1::operator=(const CUserSettings_v1& other) = default;

PoliType& CUserSettings_v1::MarshalImpl(PoliType& stream) {
    return CTaggedRecord::MarshalImpl(stream)
        .record(RTPSettings)
        .record(UpdaterSettings)
        .record(ODSSettings)
        .record(GUISettings)
        .record(SelectObjects)
        .record(UpdaterGUISettings)
        .record(ScheduleSettings)
        .record(QuarantineSettings);
}

}  // namespace Private
