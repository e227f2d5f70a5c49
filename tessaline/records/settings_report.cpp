#include "tessaline/records/settings_report.h"

namespace Private {

CCODSReportSettings_v1::CCODSReportSettings_v1() = default;

CCODSReportSettings_v1::CCODSReportSettings_v1(const CUserSettingsODS_v1& settings,
                                               const CCODSScanObjects_v1& objects) {
    tsl::records::assign_from(ODSSettings, settings);
    // A copied list would start with a fresh CBase part; an assigned one carries the name.
    CCODSScanObjects_v1 named;
    named = objects;
    ScanObjects.Assign(&named);
}

CCODSReportSettings_v1::CCODSReportSettings_v1(const CCODSReportSettings_v1& other) = default;

CCODSReportSettings_v1::~CCODSReportSettings_v1() = default;

CCODSReportSettings_v1& CCODSReportSettings_v1::operator=(const CCODSReportSettings_v1& other) =
    default;

PoliType& CCODSReportSettings_v1::MarshalImpl(PoliType& stream) {
    return CTaggedRecord::MarshalImpl(stream).record(ODSSettings).record(ScanObjects);
}

}  // namespace Private
