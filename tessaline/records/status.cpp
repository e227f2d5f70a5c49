/*
 * Keeps the status records of the protection, the full scan and the updater, and a product status
 * that holds one of each. SetSettingsStatus derives a status value from a settings record, with
 * exclusions taking precedence over the level. The three component records are assigned through
 * their stored form, so a field missing from MarshalImpl would be lost on assignment. The product
 * record marshals just three values of its full scan member and therefore assigns its members one
 * by one.
 */
#include "tessaline/records/status.h"

namespace Private {

CRTPGUIStatus_v1::CRTPGUIStatus_v1() : State(3), SettingsStatus(3) {}

CRTPGUIStatus_v1::CRTPGUIStatus_v1(const CRTPGUIStatus_v1& other) = default;

CRTPGUIStatus_v1::~CRTPGUIStatus_v1() = default;

CRTPGUIStatus_v1& CRTPGUIStatus_v1::operator=(const CRTPGUIStatus_v1& other) {
    // Self-assignment leaves early, which spares the copy of the source and the trip through the
    // stored record.
    if (this == &other) {
        return *this;
    }
    tsl::records::assign_from(*this, other);
    return *this;
}

bool CRTPGUIStatus_v1::operator==(const CRTPGUIStatus_v1& other) const {
    return State == other.State && SettingsStatus == other.SettingsStatus;
}

bool CRTPGUIStatus_v1::operator!=(const CRTPGUIStatus_v1& other) const {
    return !(*this == other);
}

// With Level 2 and no exclusion the result is 1; setting Exclude1 to 1 turns it into 3 whatever
// the level.
void CRTPGUIStatus_v1::SetSettingsStatus(const CUserSettingsRTP_v1& settings) {
    if (settings.IsExclude()) {
        SettingsStatus = 3;
        return;
    }
    switch (settings.Level) {
        case 1:
            SettingsStatus = 2;
            break;
        case 2:
            SettingsStatus = 1;
            break;
        case 3:
            SettingsStatus = 3;
            break;
        // An unknown level keeps the earlier result, so the value can depend on previous calls:
        // after a 3, a Level of 7 still leaves 3.
        default:
            break;
    }
}

PoliType& CRTPGUIStatus_v1::MarshalImpl(PoliType& stream) {
    return CTaggedRecord::MarshalImpl(stream).word(State).word(SettingsStatus);
}

CFullScanStatus_v1::CFullScanStatus_v1()
    : State(0xFFFFFFFFu), Flag1(0), SettingsStatus(0), Flag3(0), Flag4(0) {}

CFullScanStatus_v1::CFullScanStatus_v1(const CFullScanStatus_v1& other) = default;

CFullScanStatus_v1::~CFullScanStatus_v1() = default;

CFullScanStatus_v1& CFullScanStatus_v1::operator=(const CFullScanStatus_v1& other) {
    if (this == &other) {
        return *this;
    }
    tsl::records::assign_from(*this, other);
    return *this;
}

bool CFullScanStatus_v1::operator==(const CFullScanStatus_v1& other) const {
    return State == other.State && Flag1 == other.Flag1 && SettingsStatus == other.SettingsStatus &&
           Flag3 == other.Flag3 && Flag4 == other.Flag4;
}

bool CFullScanStatus_v1::operator!=(const CFullScanStatus_v1& other) const {
    return !(*this == other);
}

// Level 2 with Mode 4 gives 1, Level 2 with Mode 5 gives 0; an exclusion gives 0 before Level or
// Mode is looked at.
void CFullScanStatus_v1::SetSettingsStatus(const CUserSettingsODS_v1& settings) {
    if (settings.IsExclude()) {
        SettingsStatus = 0;
        return;
    }
    // The signed view turns a Level of 0xFFFFFFFF into -1, which matches no branch and leaves
    // SettingsStatus alone.
    const auto level = static_cast<LONG>(settings.Level);
    if (level == 1 || level == 2) {
        SettingsStatus = settings.Mode == 5 ? 0 : 1;
    } else if (level == 3) {
        SettingsStatus = 0;
    }
}

PoliType& CFullScanStatus_v1::MarshalImpl(PoliType& stream) {
    return CTaggedRecord::MarshalImpl(stream)
        .word(State)
        .byte(Flag1)
        .byte(SettingsStatus)
        .byte(Flag3)
        .byte(Flag4);
}

CUPDStatus_v1::CUPDStatus_v1()
    : State(4),
      SecondState(0),
      Flag1(0),
      Flag2(0),
      Value1(0xFFFFFFFFu),
      Value2(0xFFFFFFFFu),
      Value3(0) {}

CUPDStatus_v1::CUPDStatus_v1(const CUPDStatus_v1& other) = default;

CUPDStatus_v1::~CUPDStatus_v1() = default;

CUPDStatus_v1& CUPDStatus_v1::operator=(const CUPDStatus_v1& other) {
    if (this == &other) {
        return *this;
    }
    tsl::records::assign_from(*this, other);
    return *this;
}

// Value3 is not compared although it is marshalled, so two equal records can still store different
// bytes.
bool CUPDStatus_v1::operator==(const CUPDStatus_v1& other) const {
    return State == other.State && SecondState == other.SecondState && Flag1 == other.Flag1 &&
           Flag2 == other.Flag2 && Value1 == other.Value1 && Value2 == other.Value2;
}

bool CUPDStatus_v1::operator!=(const CUPDStatus_v1& other) const {
    return !(*this == other);
}

PoliType& CUPDStatus_v1::MarshalImpl(PoliType& stream) {
    return CTaggedRecord::MarshalImpl(stream)
        .word(State)
        .byte(Flag1)
        .byte(Flag2)
        .word(Value1)
        .word(Value2)
        .word(Value3)
        .word(SecondState);
}

CProductStatus_v1::CProductStatus_v1() = default;

CProductStatus_v1::CProductStatus_v1(const CProductStatus_v1& other) = default;

CProductStatus_v1::~CProductStatus_v1() = default;

CProductStatus_v1& CProductStatus_v1::operator=(const CProductStatus_v1& other) {
    if (this == &other) {
        return *this;
    }
    // The base assignment covers only the CBase part and the stored version; the three members
    // have to follow separately.
    CTaggedRecord::operator=(other);
    tsl::records::assign_from(RTPStatus, other.RTPStatus);
    tsl::records::assign_from(FullScanStatus, other.FullScanStatus);
    tsl::records::assign_from(UPDStatus, other.UPDStatus);
    return *this;
}

// Loading changes three fields of FullScanStatus and leaves its Flag1 and Flag3, as well as
// RTPStatus and UPDStatus, at their previous values.
PoliType& CProductStatus_v1::MarshalImpl(PoliType& stream) {
    return CTaggedRecord::MarshalImpl(stream)
        .word(FullScanStatus.State)
        .byte(FullScanStatus.SettingsStatus)
        .byte(FullScanStatus.Flag4);
}

}  // namespace Private
