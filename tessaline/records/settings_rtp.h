// CUserSettingsRTP_v1: the user's settings of the real-time protection (tag 129, version 1).
//
// Marshalled after the envelope: Mode word, Level word, Exclude1..Exclude6 bytes, NumericOption
// word, UseExcludeList byte, ExcludeList wide-string vector, AuxFlag byte, ExtraString narrow
// string. AuxFlag travels after the list, not beside the other flags.
//
// The copy constructor copies everything (CBase part and stored version too); assignment copies
// every field but ExtraString and leaves the target's CBase part and stored version. AuxFlag and
// ExtraString take part in no comparison. One thread at a time.
#pragma once

#include <string>
#include <vector>

#include "tessaline/records/versioned_record.h"

namespace Private {

// The user's settings of the real-time protection (tag 129).
class TSL_EXPORT CUserSettingsRTP_v1 : public CTaggedRecord<tsl::records::tags::settings_rtp> {
public:
    // Defaults; copies and assignments follow the rules of the file comment.
    CUserSettingsRTP_v1();
    CUserSettingsRTP_v1(const CUserSettingsRTP_v1& other);
    ~CUserSettingsRTP_v1() override;
    CUserSettingsRTP_v1& operator=(const CUserSettingsRTP_v1& other);

    // Equality as the file comment defines it.
    bool operator==(const CUserSettingsRTP_v1& other) const;
    bool operator!=(const CUserSettingsRTP_v1& other) const;
    // True when a field the on-access part looks at differs.
    bool IsOASSettingsChange(const CUserSettingsRTP_v1& other) const;
    // True when an exclusion flag is set, or the exclusion list is in force and not empty.
    bool IsExclude() const;
    // Puts the recommended values in place; ExtraString stays.
    void SetRecomended();
    // True when Mode and Level are the recommended ones and no exclusion is in effect.
    bool IsDefault() const;

    // The envelope, then the fields in the order of the file comment.
    PoliType& MarshalImpl(PoliType& stream) override;

    // The record's fields (their marshalled order is in the file comment).
    DWORD Mode;
    DWORD Level;
    BYTE Exclude1;
    BYTE Exclude2;
    BYTE Exclude3;
    BYTE Exclude4;
    BYTE AuxFlag;
    BYTE Exclude5;
    BYTE Exclude6;
    DWORD NumericOption;
    BYTE UseExcludeList;
    std::vector<std::u16string> ExcludeList;
    std::string ExtraString;
};

}  // namespace Private
