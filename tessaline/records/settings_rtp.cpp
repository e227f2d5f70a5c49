/*
 * Holds one record of protection settings, compares it with another and marshals it. The
 * constructor and SetRecomended fill in the same constants, and IsDefault tests two of them.
 * IsExclude decides whether an exclusion is in effect, and IsDefault builds on its answer. The
 * comparisons differ in the fields they look at, so a new field needs a decision in each of them.
 */
#include "tessaline/records/settings_rtp.h"

namespace Private {

namespace {

constexpr DWORD kRecommendedMode = 1;
constexpr DWORD kRecommendedLevel = 2;
constexpr DWORD kRecommendedNumber = 60;

}  // namespace

CUserSettingsRTP_v1::CUserSettingsRTP_v1()
    : Mode(kRecommendedMode),
      Level(kRecommendedLevel),
      Exclude1(0),
      Exclude2(0),
      Exclude3(0),
      Exclude4(0),
      AuxFlag(1),
      Exclude5(0),
      Exclude6(0),
      NumericOption(kRecommendedNumber),
      UseExcludeList(0) {}

CUserSettingsRTP_v1::CUserSettingsRTP_v1(const CUserSettingsRTP_v1& other) = default;

CUserSettingsRTP_v1::~CUserSettingsRTP_v1() = default;

// Assignment goes field by field, so a field added to the class stays behind until it is named
// here, while the defaulted copy constructor picks it up by itself.
CUserSettingsRTP_v1& CUserSettingsRTP_v1::operator=(const CUserSettingsRTP_v1& other) {
    if (this != &other) {
        Mode = other.Mode;
        Level = other.Level;
        Exclude1 = other.Exclude1;
        Exclude2 = other.Exclude2;
        Exclude3 = other.Exclude3;
        Exclude4 = other.Exclude4;
        AuxFlag = other.AuxFlag;
        Exclude5 = other.Exclude5;
        Exclude6 = other.Exclude6;
        NumericOption = other.NumericOption;
        UseExcludeList = other.UseExcludeList;
        ExcludeList = other.ExcludeList;
    }
    return *this;
}

bool CUserSettingsRTP_v1::operator==(const CUserSettingsRTP_v1& other) const {
    return Mode == other.Mode && Level == other.Level && Exclude1 == other.Exclude1 &&
           Exclude2 == other.Exclude2 && Exclude3 == other.Exclude3 && Exclude4 == other.Exclude4 &&
           Exclude5 == other.Exclude5 && Exclude6 == other.Exclude6 &&
           UseExcludeList == other.UseExcludeList && NumericOption == other.NumericOption &&
           ExcludeList == other.ExcludeList;
}

bool CUserSettingsRTP_v1::operator!=(const CUserSettingsRTP_v1& other) const {
    return !(*this == other);
}

// Exclude1 to Exclude4 are left out: two records that differ only in Exclude2 are unequal under
// operator==, yet this returns false.
bool CUserSettingsRTP_v1::IsOASSettingsChange(const CUserSettingsRTP_v1& other) const {
    return Mode != other.Mode || Level != other.Level || Exclude5 != other.Exclude5 ||
           UseExcludeList != other.UseExcludeList || Exclude6 != other.Exclude6 ||
           NumericOption != other.NumericOption || ExcludeList != other.ExcludeList;
}

bool CUserSettingsRTP_v1::IsExclude() const {
    if (Exclude1 != 0 || Exclude2 != 0 || Exclude3 != 0 || Exclude4 != 0 || Exclude5 != 0 ||
        Exclude6 != 0) {
        return true;
    }
    // Flag and list count only together: UseExcludeList 1 with an empty list gives false, and so
    // does 0 with three entries.
    return UseExcludeList != 0 && !ExcludeList.empty();
}

// Repeats the constructor's values, so a changed default has to be changed in both places.
void CUserSettingsRTP_v1::SetRecomended() {
    Mode = kRecommendedMode;
    Level = kRecommendedLevel;
    Exclude1 = Exclude2 = Exclude3 = Exclude4 = Exclude5 = Exclude6 = 0;
    NumericOption = kRecommendedNumber;
    UseExcludeList = 0;
    ExcludeList.clear();
    AuxFlag = 1;
}

// NumericOption is not tested: with Mode 1, Level 2 and no exclusion, a NumericOption of 90 still
// counts as default.
bool CUserSettingsRTP_v1::IsDefault() const {
    return Mode == kRecommendedMode && Level == kRecommendedLevel && !IsExclude();
}

PoliType& CUserSettingsRTP_v1::MarshalImpl(PoliType& stream) {
    return CTaggedRecord::MarshalImpl(stream)
        .word(Mode)
        .word(Level)
        .byte(Exclude1)
        .byte(Exclude2)
        .byte(Exclude3)
        .byte(Exclude4)
        .byte(Exclude5)
        .byte(Exclude6)
        .word(NumericOption)
        .byte(UseExcludeList)
        .wide_string_vector(ExcludeList)
        .byte(AuxFlag)
        .narrow_string(ExtraString);
}

}  // namespace Private
