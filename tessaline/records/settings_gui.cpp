/*
 * Sets the defaults of one flat settings record, compares it and marshals it. Copying is defaulted
 * and picks up a new field by itself, but the constructor, operator== and MarshalImpl list the
 * fields by hand and must be extended together.
 */
#include "tessaline/records/settings_gui.h"

namespace Private {

CUserSettingsGUI_v1::CUserSettingsGUI_v1()
    : Flag1(0),
      Flag2(0),
      Flag3(1),
      Flag4(1),
      Flag5(1),
      Flag6(0),
      Value1(30),
      Value2(30),
      TextEnabled(0) {}

CUserSettingsGUI_v1::CUserSettingsGUI_v1(const CUserSettingsGUI_v1& other) = default;

CUserSettingsGUI_v1::~CUserSettingsGUI_v1() = default;

CUserSettingsGUI_v1& CUserSettingsGUI_v1::operator=(const CUserSettingsGUI_v1& other) = default;

bool CUserSettingsGUI_v1::operator==(const CUserSettingsGUI_v1& other) const {
    if (Flag1 != other.Flag1 || Flag2 != other.Flag2 || Flag3 != other.Flag3 ||
        Flag4 != other.Flag4 || Flag5 != other.Flag5 || Flag6 != other.Flag6 ||
        Value1 != other.Value1 || Value2 != other.Value2 || TextEnabled != other.TextEnabled) {
        return false;
    }
    // TextEnabled is already known to match, so testing one side is enough. With it 0 on both,
    // texts "a" and "b" still compare equal.
    return TextEnabled == 0 || Text == other.Text;
}

bool CUserSettingsGUI_v1::operator!=(const CUserSettingsGUI_v1& other) const {
    return !(*this == other);
}

PoliType& CUserSettingsGUI_v1::MarshalImpl(PoliType& stream) {
    return CTaggedRecord::MarshalImpl(stream)
        .byte(Flag1)
        .byte(Flag2)
        .byte(Flag3)
        .byte(Flag4)
        .byte(Flag5)
        .byte(Flag6)
        .word(Value1)
        .word(Value2)
        .byte(TextEnabled)
        .narrow_string(Text);
}

}  // namespace Private
