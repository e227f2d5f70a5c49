/*
 * Sets the defaults of the quarantine options and marshals them; copying is defaulted, so a new
 * field needs adding by hand only in the constructor and in the MarshalImpl chain, whose order is
 * the stored layout.
 */
#include "tessaline/records/settings_quarantine.h"

namespace Private {

CQuarantineSettings_v1::CQuarantineSettings_v1()
    : Flag1(0), Flag2(0), Flag3(0), Value1(100), Value2(90) {}

CQuarantineSettings_v1::CQuarantineSettings_v1(const CQuarantineSettings_v1& other) = default;

CQuarantineSettings_v1::~CQuarantineSettings_v1() = default;

CQuarantineSettings_v1& CQuarantineSettings_v1::operator=(const CQuarantineSettings_v1& other) =
    default;

PoliType& CQuarantineSettings_v1::MarshalImpl(PoliType& stream) {
    return CTaggedRecord::MarshalImpl(stream).byte(Flag1).byte(Flag2).byte(Flag3).word(Value1).word(
        Value2);
}

}  // namespace Private
