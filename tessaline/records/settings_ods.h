// CUserSettingsODS_v1: the user's settings of the on-demand scan (tag 131, version 1).
//
// Marshalled after the envelope, in declaration order: Mode word, Level word, Include1..Include6
// bytes, UseExcludeList byte, ExcludeList wide-string vector, AuxFlag1 byte, AuxFlag2 byte.
//
// The Include flags are set by default; a cleared one is an exclusion. The copy constructor
// copies everything (CBase part and stored version too); assignment copies the fields only.
// One thread at a time.
#pragma once

#include <string>
#include <vector>

#include "tessaline/records/versioned_record.h"

namespace Private {

// The user's settings of the on-demand scan (tag 131).
class TSL_EXPORT CUserSettingsODS_v1 : public CTaggedRecord<tsl::records::tags::settings_ods> {
public:
    // Defaults; copies and assignments follow the rules of the file comment.
    CUserSettingsODS_v1();
    CUserSettingsODS_v1(const CUserSettingsODS_v1& other);
    ~CUserSettingsODS_v1() override;
    CUserSettingsODS_v1& operator=(const CUserSettingsODS_v1& other);

    // True when an Include flag is 0, or the exclusion list is in force and not empty.
    bool IsExclude() const;
    // Puts the recommended values in place; AuxFlag2 stays.
    void SetRecomended();
    // True when Mode and Level are the recommended ones, every Include flag is exactly 1 and no
    // exclusion list is in effect.
    bool IsDefault() const;

    // The envelope, then the fields in the order of the file comment.
    PoliType& MarshalImpl(PoliType& stream) override;

    // The record's fields (their marshalled order is in the file comment).
    DWORD Mode;
    DWORD Level;
    BYTE Include1;
    BYTE Include2;
    BYTE Include3;
    BYTE Include4;
    BYTE Include5;
    BYTE Include6;
    BYTE UseExcludeList;
    std::vector<std::u16string> ExcludeList;
    BYTE AuxFlag1;
    BYTE AuxFlag2;
};

}  // namespace Private
