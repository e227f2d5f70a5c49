// The scan-object lists and their elements, each object a kind code and a wide path:
//   CCODSScanObject_v1 (tag 133)           ObjectType word, ObjectPath wide string
//   CCODSScanObjects_v1 (tag 134)          Objects as a record list of CCODSScanObject_v1
//   CCSelectObjectDlg_Object_v1 (tag 135)  ObjectType word, ObjectPath wide string, ObjectParam
//                                          word (the parameter travels after the path)
//   CCSelectObjectDlg_Objects_v1 (tag 136) Objects as a record list of CCSelectObjectDlg_Object_v1
// all version 1, each marshalled after its envelope. Every element of a list travels as a whole
// nested record, envelope first.
//
// Copies of elements and lists start with a fresh CBase part and stored version 0; assignment of
// an element copies its fields only, assignment of a list the CBase part, the stored version and
// the elements. A list owns its elements. An element made by the default constructor holds type
// and parameter 0. One thread at a time.
#pragma once

#include <list>
#include <string>

#include "tessaline/records/versioned_record.h"

namespace Private {

// One object of an on-demand scan (tag 133).
class TSL_EXPORT CCODSScanObject_v1 : public CTaggedRecord<tsl::records::tags::scan_object> {
public:
    // Defaults; copies and assignments follow the rules of the file comment.
    CCODSScanObject_v1();
    CCODSScanObject_v1(DWORD type, const std::u16string& path);
    CCODSScanObject_v1(const CCODSScanObject_v1& other);
    ~CCODSScanObject_v1() override;
    CCODSScanObject_v1& operator=(const CCODSScanObject_v1& other);

    // The envelope, then the fields in the order of the file comment.
    PoliType& MarshalImpl(PoliType& stream) override;

    // The record's fields (their marshalled order is in the file comment).
    DWORD ObjectType;
    std::u16string ObjectPath;
};

// The objects of an on-demand scan (tag 134).
class TSL_EXPORT CCODSScanObjects_v1 : public CTaggedRecord<tsl::records::tags::scan_objects> {
public:
    // Defaults; copies and assignments follow the rules of the file comment.
    CCODSScanObjects_v1();
    CCODSScanObjects_v1(const CCODSScanObjects_v1& other);
    ~CCODSScanObjects_v1() override;
    CCODSScanObjects_v1& operator=(const CCODSScanObjects_v1& other);

    // The envelope, then the fields in the order of the file comment.
    PoliType& MarshalImpl(PoliType& stream) override;

    // The record's fields (their marshalled order is in the file comment).
    std::list<CCODSScanObject_v1> Objects;
};

// One object chosen in the object selection dialog (tag 135).
class TSL_EXPORT CCSelectObjectDlg_Object_v1
    : public CTaggedRecord<tsl::records::tags::select_object> {
public:
    // Defaults, or the given type, parameter and path; copies and assignments follow the rules
    // of the file comment.
    CCSelectObjectDlg_Object_v1();
    CCSelectObjectDlg_Object_v1(DWORD type, DWORD param, const std::u16string& path);
    CCSelectObjectDlg_Object_v1(const CCSelectObjectDlg_Object_v1& other);
    ~CCSelectObjectDlg_Object_v1() override;
    CCSelectObjectDlg_Object_v1& operator=(const CCSelectObjectDlg_Object_v1& other);

    // The envelope, then the fields in the order of the file comment.
    PoliType& MarshalImpl(PoliType& stream) override;

    // The record's fields (their marshalled order is in the file comment).
    DWORD ObjectType;
    DWORD ObjectParam;
    std::u16string ObjectPath;
};

// The objects chosen in the object selection dialog (tag 136).
class TSL_EXPORT CCSelectObjectDlg_Objects_v1
    : public CTaggedRecord<tsl::records::tags::select_objects> {
public:
    // Defaults; copies and assignments follow the rules of the file comment.
    CCSelectObjectDlg_Objects_v1();
    CCSelectObjectDlg_Objects_v1(const CCSelectObjectDlg_Objects_v1& other);
    ~CCSelectObjectDlg_Objects_v1() override;
    CCSelectObjectDlg_Objects_v1& operator=(const CCSelectObjectDlg_Objects_v1& other);

    // The envelope, then the fields in the order of the file comment.
    PoliType& MarshalImpl(PoliType& stream) override;

    // The record's fields (their marshalled order is in the file comment).
    std::list<CCSelectObjectDlg_Object_v1> Objects;
};

}  // namespace Private
