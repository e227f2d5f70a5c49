/*
 * Copies and marshals two parallel pairs of records, each a list record and its element. A
 * MarshalImpl first passes the stream through the base, which handles the envelope, then chains
 * its own fields; the chain order is the byte layout. List assignment takes the base part and
 * hands the elements to assign_elements, which depends on the element's own assignment and copy
 * constructor. Those two treat the base part differently, so a change to either one also changes
 * what list assignment does.
 */
#include "tessaline/records/scan_objects.h"

namespace Private {

namespace {

// Makes target's elements equal to source's: the common length by the element's assignment,
// then surplus elements destroyed or missing ones appended as copies.
template <typename Element>
void assign_elements(std::list<Element>& target, const std::list<Element>& source) {
    // With three target and two source elements, two are assigned and the third is erased; with
    // one and three, one is assigned and two are appended.
    auto to = target.begin();
    auto from = source.begin();
    for (; to != target.end() && from != source.end(); ++to, ++from) {
        *to = *from;
    }
    // If the target ran out first, this range is empty and erases nothing, so only one of this
    // step and the loop below has work to do.
    target.erase(to, target.end());
    for (; from != source.end(); ++from) {
        // An appended element is copy-constructed and gets a fresh base part, while one
        // overwritten in the loop above keeps the base part it already had.
        target.push_back(*from);
    }
}

}  // namespace

CCODSScanObject_v1::CCODSScanObject_v1() : ObjectType(0) {}

CCODSScanObject_v1::CCODSScanObject_v1(DWORD type, const std::u16string& path)
    : ObjectType(type), ObjectPath(path) {}

// NOLINTNEXTLINE(bugprone-copy-constructor-init): a copy starts with a fresh CBase part
CCODSScanObject_v1::CCODSScanObject_v1(const CCODSScanObject_v1& other)
    : CTaggedRecord(), ObjectType(other.ObjectType), ObjectPath(other.ObjectPath) {}

CCODSScanObject_v1::~CCODSScanObject_v1() = default;

CCODSScanObject_v1& CCODSScanObject_v1::operator=(const CCODSScanObject_v1& other) {
    if (this != &other) {
        // The base assignment is left out here, unlike in the list classes, so only the two fields
        // change.
        ObjectType = other.ObjectType;
        ObjectPath = other.ObjectPath;
    }
    return *this;
}

PoliType& CCODSScanObject_v1::MarshalImpl(PoliType& stream) {
    return CTaggedRecord::MarshalImpl(stream).word(ObjectType).wide_string(ObjectPath);
}

CCODSScanObjects_v1::CCODSScanObjects_v1() = default;

// NOLINTNEXTLINE(bugprone-copy-constructor-init): a copy starts with a fresh CBase part
CCODSScanObjects_v1::CCODSScanObjects_v1(const CCODSScanObjects_v1& other)
    : CTaggedRecord(), Objects(other.Objects) {}

CCODSScanObjects_v1::~CCODSScanObjects_v1() = default;

CCODSScanObjects_v1& CCODSScanObjects_v1::operator=(const CCODSScanObjects_v1& other) {
    if (this != &other) {
        // The element copy does not touch the list's own base part, so it has to be assigned
        // separately.
        CTaggedRecord::operator=(other);
        assign_elements(Objects, other.Objects);
    }
    return *this;
}

PoliType& CCODSScanObjects_v1::MarshalImpl(PoliType& stream) {
    return CTaggedRecord::MarshalImpl(stream).record_list(Objects);
}

CCSelectObjectDlg_Object_v1::CCSelectObjectDlg_Object_v1() : ObjectType(0), ObjectParam(0) {}

CCSelectObjectDlg_Object_v1::CCSelectObjectDlg_Object_v1(DWORD type, DWORD param,
                                                         const std::u16string& path)
    : ObjectType(type), ObjectParam(param), ObjectPath(path) {}

// NOLINTNEXTLINE(bugprone-copy-constructor-init): a copy starts with a fresh CBase part
CCSelectObjectDlg_Object_v1::CCSelectObjectDlg_Object_v1(const CCSelectObjectDlg_Object_v1& other)
    : CTaggedRecord(),
      ObjectType(other.ObjectType),
      ObjectParam(other.ObjectParam),
      ObjectPath(other.ObjectPath) {}

CCSelectObjectDlg_Object_v1::~CCSelectObjectDlg_Object_v1() = default;

CCSelectObjectDlg_Object_v1& CCSelectObjectDlg_Object_v1::operator=(
    const CCSelectObjectDlg_Object_v1& other) {
    if (this != &other) {
        ObjectType = other.ObjectType;
        ObjectParam = other.ObjectParam;
        ObjectPath = other.ObjectPath;
    }
    return *this;
}

PoliType& CCSelectObjectDlg_Object_v1::MarshalImpl(PoliType& stream) {
    // The members are declared type, parameter, path, but this chain sets the stored order.
    // Reordering it to match the declaration would misread bytes already written.
    return CTaggedRecord::MarshalImpl(stream)
        .word(ObjectType)
        .wide_string(ObjectPath)
        .word(ObjectParam);
}

CCSelectObjectDlg_Objects_v1::CCSelectObjectDlg_Objects_v1() = default;

// NOLINTNEXTLINE(bugprone-copy-constructor-init): a copy starts with a fresh CBase part
CCSelectObjectDlg_Objects_v1::CCSelectObjectDlg_Objects_v1(
    const CCSelectObjectDlg_Objects_v1& other)
    : CTaggedRecord(), Objects(other.Objects) {}

CCSelectObjectDlg_Objects_v1::~CCSelectObjectDlg_Objects_v1() = default;

CCSelectObjectDlg_Objects_v1& CCSelectObjectDlg_Objects_v1::operator=(
    const CCSelectObjectDlg_Objects_v1& other) {
    if (this != &other) {
        CTaggedRecord::operator=(other);
        assign_elements(Objects, other.Objects);
    }
    return *this;
}

PoliType& CCSelectObjectDlg_Objects_v1::MarshalImpl(PoliType& stream) {
    return CTaggedRecord::MarshalImpl(stream).record_list(Objects);
}

}  // namespace Private
