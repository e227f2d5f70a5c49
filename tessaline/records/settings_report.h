// CCODSReportSettings_v1: the settings of one on-demand scan with the objects it covers (tag 140,
// version 1).
//
// Marshalled after the envelope: ODSSettings as a nested record (tag 131), then ScanObjects as a
// nested record (tag 134, with one more envelope per object). Each member checks its own
// envelope, so an error in ODSSettings leaves ScanObjects untouched.
//
// The copy constructor copies the own CBase part and stored version and copy-constructs both
// members (a copied object list starts with a fresh CBase part). Assignment copies the own CBase
// part and stored version, then assigns each member by its own assignment: the scan settings'
// fields only, the object list with its CBase part. The two-argument constructor copies each
// argument through CBase::Assign, names included. One thread at a time.
#pragma once

#include "tessaline/records/scan_objects.h"
#include "tessaline/records/settings_ods.h"
#include "tessaline/records/versioned_record.h"

namespace Private {

// The settings a scan report was made with (tag 140).
struct TSL_EXPORT CCODSReportSettings_v1
    : public CTaggedRecord<tsl::records::tags::report_settings> {
    // Defaults, or the given scan settings and objects (each assigned through its stored record,
    // so the names travel); copies and assignments follow the rules of the file comment.
    CCODSReportSettings_v1();
    CCODSReportSettings_v1(const CUserSettingsODS_v1& settings, const CCODSScanObjects_v1& objects);
    CCODSReportSettings_v1(const CCODSReportSettings_v1& other);
    ~CCODSReportSettings_v1() override;
    CCODSReportSettings_v1& operator=(const CCODSReportSettings_v1& other);

    // The envelope, then the fields in the order of the file comment.
    PoliType& MarshalImpl(PoliType& stream) override;

    // The record's fields (their marshalled order is in the file comment).
    // Destroyed in reverse order: ScanObjects first.
    CUserSettingsODS_v1 ODSSettings;
    CCODSScanObjects_v1 ScanObjects;
};

}  // namespace Private
