// CQuarantineCommand_v1: one request to the service's quarantine (tag 9063, version 1).
//
// Marshalled after the envelope:
//   Command  word              the quarantine operation (1 to 9 and 11; 10 is not used)
//   Paths    word N, then N narrow strings (each a word with its length in bytes, then the
//            bytes, no terminator)
//   ItemIds  word N, then N words (signed item ids)
//   Option   byte              the flag some operations pass on
// Counts load as signed numbers: a count below 1 leaves the vector empty.
//
// Option is a byte, as every boolean of the records is, so that a loaded flag keeps whatever
// value was stored. Copies and assignments take everything: the CBase part, the stored version
// and every field. One thread at a time.
#pragma once

#include <string>
#include <vector>

#include "tessaline/records/versioned_record.h"

namespace Private {

// One request to the service's quarantine (tag 9063).
class TSL_EXPORT CQuarantineCommand_v1
    : public CTaggedRecord<tsl::records::tags::quarantine_command> {
public:
    // Defaults; copies and assignments follow the rules of the file comment.
    CQuarantineCommand_v1();
    CQuarantineCommand_v1(const CQuarantineCommand_v1& other);
    ~CQuarantineCommand_v1() override;
    CQuarantineCommand_v1& operator=(const CQuarantineCommand_v1& other);

    // The envelope, then the fields in the order of the file comment.
    PoliType& MarshalImpl(PoliType& stream) override;

    // The record's fields (their marshalled order is in the file comment).
    DWORD Command;
    std::vector<std::string> Paths;
    std::vector<LONG> ItemIds;
    BYTE Option;
};

}  // namespace Private
