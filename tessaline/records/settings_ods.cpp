/*
 * Holds the on-demand scan settings and answers whether they exclude anything and whether they are
 * the defaults. The constructor, SetRecomended and IsDefault share the two constants but each
 * spell out the flag values, so a changed default must be changed in all three.
 */
#include "tessaline/records/settings_ods.h"

namespace Private {

namespace {

constexpr DWORD kRecommendedMode = 2;
constexpr DWORD kRecommendedLevel = 2;

}  // namespace

CUserSettingsODS_v1::CUserSettingsODS_v1()
    : Mode(kRecommendedMode),
      Level(kRecommendedLevel),
      Include1(1),
      Include2(1),
      Include3(1),
      Include4(1),
      Include5(1),
      Include6(1),
      UseExcludeList(0),
      AuxFlag1(1),
      AuxFlag2(0) {}

CUserSettingsODS_v1::CUserSettingsODS_v1(const CUserSettingsODS_v1& other) = default;

CUserSettingsODS_v1::~CUserSettingsODS_v1() = default;

CUserSettingsODS_v1& CUserSettingsODS_v1::operator=(const CUserSettingsODS_v1& other) {
    if (this != &other) {
        // The fields are listed by hand, so a new one must be added here, while the defaulted copy
        // constructor takes it by itself.
        Mode = other.Mode;
        Level = other.Level;
        Include1 = other.Include1;
        Include2 = other.Include2;
        Include3 = other.Include3;
        Include4 = other.Include4;
        Include5 = other.Include5;
        Include6 = other.Include6;
        UseExcludeList = other.UseExcludeList;
        ExcludeList = other.ExcludeList;
        AuxFlag1 = other.AuxFlag1;
        AuxFlag2 = other.AuxFlag2;
    }
    return *this;
}

bool CUserSettingsODS_v1::IsExclude() const {
    if (Include1 == 0 || Include2 == 0 || Include3 == 0 || Include4 == 0 || Include5 == 0 ||
        Include6 == 0) {
        return true;
    }
    // A filled list with UseExcludeList 0 does not count as an exclusion.
    return UseExcludeList != 0 && !ExcludeList.empty();
}

void CUserSettingsODS_v1::SetRecomended() {
    Mode = kRecommendedMode;
    Level = kRecommendedLevel;
    Include1 = Include2 = Include3 = Include4 = Include5 = Include6 = 1;
    UseExcludeList = 0;
    // The list is emptied as well as switched off, so setting UseExcludeList again does not bring
    // the old entries back.
    ExcludeList.clear();
    AuxFlag1 = 1;
}

bool CUserSettingsODS_v1::IsDefault() const {
    // Not the opposite of IsExclude: an Include flag of 2 is neither an exclusion nor a default.
    // The AuxFlags are not looked at.
    return Mode == kRecommendedMode && Level == kRecommendedLevel && Include1 == 1 &&
           Include2 == 1 && Include3 == 1 && Include4 == 1 && Include5 == 1 && Include6 == 1 &&
           (UseExcludeList == 0 || ExcludeList.empty());
}

PoliType& CUserSettingsODS_v1::MarshalImpl(PoliType& stream) {
    return CTaggedRecord::MarshalImpl(stream)
        .word(Mode)
        .word(Level)
        .byte(Include1)
        .byte(Include2)
        .byte(Include3)
        .byte(Include4)
        .byte(Include5)
        .byte(Include6)
        .byte(UseExcludeList)
        .wide_string_vector(ExcludeList)
        .byte(AuxFlag1)
        .byte(AuxFlag2);
}

}  // namespace Private
