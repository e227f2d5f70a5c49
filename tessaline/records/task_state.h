// CCTaskStateInfo_v1: the state of one task as the service reports it (tag 141, version 1).
//
// Marshalled after the envelope: State word, StateParam word, AuxValue word, Data byte vector.
// Copies and assignments take everything: the CBase part, the stored version and every field.
// One thread at a time.
#pragma once

#include <vector>

#include "tessaline/records/versioned_record.h"

namespace Private {

struct TSL_EXPORT CCTaskStateInfo_v1 : public CTaggedRecord<tsl::records::tags::task_state> {
    CCTaskStateInfo_v1();
    CCTaskStateInfo_v1(const CCTaskStateInfo_v1& other);
    ~CCTaskStateInfo_v1() override;
    CCTaskStateInfo_v1& operator=(const CCTaskStateInfo_v1& other);

    PoliType& MarshalImpl(PoliType& stream) override;

    DWORD State;
    DWORD StateParam;
    DWORD AuxValue;
    std::vector<BYTE> Data;
};

}  // namespace Private
