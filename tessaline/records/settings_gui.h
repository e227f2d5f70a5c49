// CUserSettingsGUI_v1: the user's settings of the product's windows (tag 132, version 1).
//
// Marshalled after the envelope, in declaration order: Flag1..Flag6 bytes, Value1 word, Value2
// word, TextEnabled byte, Text narrow string (whatever TextEnabled holds).
//
// Copies and assignments take everything: the CBase part, the stored version and every field.
// Text takes part in equality only while TextEnabled is set. One thread at a time.
#pragma once

#include <string>

#include "tessaline/records/versioned_record.h"

namespace Private {

// The user's settings of the product's windows (tag 132).
class TSL_EXPORT CUserSettingsGUI_v1 : public CTaggedRecord<tsl::records::tags::settings_gui> {
public:
    // Defaults; copies and assignments follow the rules of the file comment.
    CUserSettingsGUI_v1();
    CUserSettingsGUI_v1(const CUserSettingsGUI_v1& other);
    ~CUserSettingsGUI_v1() override;
    CUserSettingsGUI_v1& operator=(const CUserSettingsGUI_v1& other);

    // Equality as the file comment defines it.
    bool operator==(const CUserSettingsGUI_v1& other) const;
    bool operator!=(const CUserSettingsGUI_v1& other) const;

    // The envelope, then the fields in the order of the file comment.
    PoliType& MarshalImpl(PoliType& stream) override;

    // The record's fields (their marshalled order is in the file comment).
    BYTE Flag1;
    BYTE Flag2;
    BYTE Flag3;
    BYTE Flag4;
    BYTE Flag5;
    BYTE Flag6;
    DWORD Value1;
    DWORD Value2;
    BYTE TextEnabled;
    std::string Text;
};

}  // namespace Private
