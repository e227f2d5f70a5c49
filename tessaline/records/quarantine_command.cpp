/*
 * Holds a quarantine request and marshals it through one chain used for both saving and loading.
 */
#include "tessaline/records/quarantine_command.h"

namespace Private {

CQuarantineCommand_v1::CQuarantineCommand_v1() : Command(0), Option(0) {}

CQuarantineCommand_v1::CQuarantineCommand_v1(const CQuarantineCommand_v1& other) = default;

CQuarantineCommand_v1::~CQuarantineCommand_v1() = default;

CQuarantineCommand_v1& CQuarantineCommand_v1::operator=(const CQuarantineCommand_v1& other) =
    default;

// Reordering these calls would change the stored format. If the envelope sets an error, the calls
// after it leave their fields untouched.
PoliType& CQuarantineCommand_v1::MarshalImpl(PoliType& stream) {
    return CTaggedRecord::MarshalImpl(stream)
        .word(Command)
        .narrow_string_vector(Paths)
        .word_vector(ItemIds)
        .byte(Option);
}

}  // namespace Private
