/*
 * Sets the starting values of a task's state record and marshals its three words and its data
 * bytes in one chain that serves both storing and loading.
 */
#include "tessaline/records/task_state.h"

namespace Private {

CCTaskStateInfo_v1::CCTaskStateInfo_v1() : State(0), StateParam(0), AuxValue(0xFFFFFFFFu) {}

CCTaskStateInfo_v1::CCTaskStateInfo_v1(const CCTaskStateInfo_v1& other) = default;

CCTaskStateInfo_v1::~CCTaskStateInfo_v1() = default;

CCTaskStateInfo_v1& CCTaskStateInfo_v1::operator=(const CCTaskStateInfo_v1& other) = default;

PoliType& CCTaskStateInfo_v1::MarshalImpl(PoliType& stream) {
    return CTaggedRecord::MarshalImpl(stream)
        .word(State)
        .word(StateParam)
        .word(AuxValue)
        .byte_vector(Data);
}

}  // namespace Private
