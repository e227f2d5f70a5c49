// The status records of the running product, all version 1:
//   CRTPGUIStatus_v1 (tag 177)    State word, SettingsStatus word
//   CFullScanStatus_v1 (tag 178)  State word, Flag1, SettingsStatus, Flag3, Flag4 bytes
//   CUPDStatus_v1 (tag 179)       State word, Flag1 byte, Flag2 byte, Value1, Value2, Value3
//                                 words, SecondState word (last, after Value3)
//   CProductStatus_v1 (tag 176)   FullScanStatus.State word, FullScanStatus.SettingsStatus byte,
//                                 FullScanStatus.Flag4 byte, and nothing else: the other member
//                                 values travel only in their own records
// each after its envelope.
//
// Equality compares the own fields only (CUPDStatus_v1 leaves out Value3). Copy constructors copy
// everything; copy assignment of the three component statuses goes through CBase::Assign (the
// stored record), that of the product status copies its own CBase part and stored version and
// then assigns each member through CBase::Assign. One thread at a time.
#pragma once

#include "tessaline/records/settings_ods.h"
#include "tessaline/records/settings_rtp.h"
#include "tessaline/records/versioned_record.h"

namespace Private {

// The status of the real-time protection (tag 177).
struct TSL_EXPORT CRTPGUIStatus_v1 : public CTaggedRecord<tsl::records::tags::rtp_status> {
    // Defaults; copies and assignments follow the rules of the file comment.
    CRTPGUIStatus_v1();
    CRTPGUIStatus_v1(const CRTPGUIStatus_v1& other);
    ~CRTPGUIStatus_v1() override;
    CRTPGUIStatus_v1& operator=(const CRTPGUIStatus_v1& other);

    // Equality as the file comment defines it.
    bool operator==(const CRTPGUIStatus_v1& other) const;
    bool operator!=(const CRTPGUIStatus_v1& other) const;

    // 3 when an exclusion is in effect; otherwise by Level: 1 gives 2, 2 gives 1, 3 gives 3, any
    // other Level leaves SettingsStatus as it is.
    void SetSettingsStatus(const CUserSettingsRTP_v1& settings);

    // The envelope, then the fields in the order of the file comment.
    PoliType& MarshalImpl(PoliType& stream) override;

    // The record's fields (their marshalled order is in the file comment).
    DWORD State;
    DWORD SettingsStatus;
};

// The status of the full scan (tag 178).
struct TSL_EXPORT CFullScanStatus_v1 : public CTaggedRecord<tsl::records::tags::full_scan_status> {
    // Defaults; copies and assignments follow the rules of the file comment.
    CFullScanStatus_v1();
    CFullScanStatus_v1(const CFullScanStatus_v1& other);
    ~CFullScanStatus_v1() override;
    CFullScanStatus_v1& operator=(const CFullScanStatus_v1& other);

    // Equality as the file comment defines it.
    bool operator==(const CFullScanStatus_v1& other) const;
    bool operator!=(const CFullScanStatus_v1& other) const;

    // 0 when an exclusion is in effect; otherwise by Level: 1 or 2 give 1 (0 when Mode is 5),
    // 3 gives 0, a Level of 0 or below (signed) or above 3 leaves SettingsStatus as it is.
    void SetSettingsStatus(const CUserSettingsODS_v1& settings);

    // The envelope, then the fields in the order of the file comment.
    PoliType& MarshalImpl(PoliType& stream) override;

    // The record's fields (their marshalled order is in the file comment).
    DWORD State;
    BYTE Flag1;
    BYTE SettingsStatus;
    BYTE Flag3;
    BYTE Flag4;
};

// The status of the updater (tag 179).
struct TSL_EXPORT CUPDStatus_v1 : public CTaggedRecord<tsl::records::tags::updater_status> {
    // Defaults; copies and assignments follow the rules of the file comment.
    CUPDStatus_v1();
    CUPDStatus_v1(const CUPDStatus_v1& other);
    ~CUPDStatus_v1() override;
    CUPDStatus_v1& operator=(const CUPDStatus_v1& other);

    // Equality as the file comment defines it.
    bool operator==(const CUPDStatus_v1& other) const;
    bool operator!=(const CUPDStatus_v1& other) const;

    // The envelope, then the fields in the order of the file comment.
    PoliType& MarshalImpl(PoliType& stream) override;

    // The record's fields (their marshalled order is in the file comment).
    DWORD State;
    DWORD SecondState;
    BYTE Flag1;
    BYTE Flag2;
    DWORD Value1;
    DWORD Value2;
    DWORD Value3;
};

// The status of the product as a whole (tag 176).
struct TSL_EXPORT CProductStatus_v1 : public CTaggedRecord<tsl::records::tags::product_status> {
    // Defaults; copies and assignments follow the rules of the file comment.
    CProductStatus_v1();
    CProductStatus_v1(const CProductStatus_v1& other);
    ~CProductStatus_v1() override;
    CProductStatus_v1& operator=(const CProductStatus_v1& other);

    // The envelope, then the fields in the order of the file comment.
    PoliType& MarshalImpl(PoliType& stream) override;

    // The record's fields (their marshalled order is in the file comment).
    // Destroyed in reverse order: updater, full scan, real-time protection.
    CRTPGUIStatus_v1 RTPStatus;
    CFullScanStatus_v1 FullScanStatus;
    CUPDStatus_v1 UPDStatus;
};

}  // namespace Private
