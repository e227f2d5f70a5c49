// CCTaskStateInfo_v1: the state of one task as the service reports it (tag 141, version 1).
//
// Marshalled after the envelope: State word, StateParam word, AuxValue word, Data byte vector.
// Copies and assignments take everything: the CBase part, the stored version and every field.
// One thread at a time.
#pragma once

#include <vector>

#include "tessaline/records/versioned_record.h"

namespace Private {

// The state of one task as the service reports it (tag 141).
struct TSL_EXPORT CCTaskStateInfo_v1 : public CTaggedRecord<tsl::records::tags::task_state> {
    // Defaults; copies and assignments follow the rules of the file comment.
    CCTaskStateInfo_v1();
    CCTaskStateInfo_v1(const CCTaskStateInfo_v1& other);
    ~CCTaskStateInfo_v1() override;
    CCTaskStateInfo_v1& operator=(const CCTaskStateInfo_v1& other);

    // The envelope, then the fields in the order of the file comment.
    PoliType& MarshalImpl(PoliType& stream) override;

    // The record's fields (their marshalled order is in the file comment).
    DWORD State;
    DWORD StateParam;
    DWORD AuxValue;
    std::vector<BYTE> Data;
};

}  // namespace Private
