// The table of record kinds and the fields of each, in marshalled order.
#include "tools/common/record_catalog.h"

#include <cstdlib>
#include <iterator>
#include <list>
#include <new>
#include <string>
#include <typeinfo>

#include "tessaline/records/product_version.h"
#include "tessaline/records/quarantine_command.h"
#include "tessaline/records/scan_objects.h"
#include "tessaline/records/schedule.h"
#include "tessaline/records/settings_gui.h"
#include "tessaline/records/settings_ods.h"
#include "tessaline/records/settings_quarantine.h"
#include "tessaline/records/settings_report.h"
#include "tessaline/records/settings_rtp.h"
#include "tessaline/records/settings_updater.h"
#include "tessaline/records/status.h"
#include "tessaline/records/task_state.h"
#include "tessaline/records/user_settings.h"
#include "tessaline/service/service_protocol.h"
#include "tools/common/field_visitor.h"

namespace tsl::tools {
namespace {

using namespace Private;

// Shows a std::list of one record type as a RecordList, so that a visitor can walk, read and
// resize it without knowing the element type. It refers to the list and copies nothing, so it must
// not outlive the record that holds the list.
template <typename Element>
class ListOf final : public RecordList {
public:
    ListOf(std::list<Element>& list, const char* element_class)
        : list_(list), element_class_(element_class) {}
    std::size_t size() const override { return list_.size(); }
    // Walks from the front, so the cost grows with `index`, which must be below size().
    CBase& at(std::size_t index) override {
        return *std::next(list_.begin(), static_cast<std::ptrdiff_t>(index));
    }
    // Works at the end of the list: new elements are default-constructed, surplus ones are dropped
    // from the back, and the others stay where they are.
    void resize(std::size_t count) override { list_.resize(count); }
    const char* element_class() const override { return element_class_; }

private:
    std::list<Element>& list_;
    const char* element_class_;
};

// Field meanings that several records below share.
constexpr char kCarried[] = "carried for the product; the service keeps it as it is";
constexpr char kLevel[] = "level of the protection; 2 is the recommended value";
constexpr char kExcludeList[] = "the exclusions, one per element";
constexpr char kUseList[] = "the exclusion list is in force";

// The visitor gets references to the record's own members, so the same function serves for reading
// and for changing them. The order of the calls is the marshalled order; a new field belongs at
// its marshalled place, not beside related ones.
void rtp_fields(CUserSettingsRTP_v1& r, FieldVisitor& v) {
    v.word({"Mode", "first setting of the real-time protection; 1 is the recommended value"},
           r.Mode);
    // Level carries a range of 1 to 3, while Mode above is given with a meaning alone.
    v.word(ranged("Level", kLevel, 1, 3), r.Level);
    // The opposite sense of the Include flags in ods_fields: here a set flag means that something
    // is left out.
    constexpr char kExclude[] = "an exclusion flag: set, an exclusion is in effect";
    v.flag({"Exclude1", kExclude}, r.Exclude1);
    v.flag({"Exclude2", kExclude}, r.Exclude2);
    v.flag({"Exclude3", kExclude}, r.Exclude3);
    v.flag({"Exclude4", kExclude}, r.Exclude4);
    v.flag({"Exclude5", kExclude}, r.Exclude5);
    v.flag({"Exclude6", kExclude}, r.Exclude6);
    v.word({"NumericOption", "a carried number; 60 is the recommended value"}, r.NumericOption);
    // Separate from the list itself, so entries can be kept while the list is out of force.
    v.flag({"UseExcludeList", kUseList}, r.UseExcludeList);
    v.wide_list({"ExcludeList", kExcludeList}, r.ExcludeList);
    v.flag({"AuxFlag", kCarried}, r.AuxFlag);
    v.text({"ExtraString", kCarried}, r.ExtraString);
}

// Visits nearly the same settings as rtp_fields, but with no NumericOption and with Include flags
// in place of Exclude flags, so code that handles both must not treat the flags alike.
void ods_fields(CUserSettingsODS_v1& r, FieldVisitor& v) {
    v.word({"Mode",
            "first setting of the on-demand scan; 2 is the recommended value, 5 shows the "
            "settings as not recommended"},
           r.Mode);
    v.word(ranged("Level", kLevel, 1, 3), r.Level);
    // Clearing one of these is what excludes something; a record with all six set has no exclusion
    // from them.
    constexpr char kInclude[] = "an inclusion flag: cleared, an exclusion is in effect";
    v.flag({"Include1", kInclude}, r.Include1);
    v.flag({"Include2", kInclude}, r.Include2);
    v.flag({"Include3", kInclude}, r.Include3);
    v.flag({"Include4", kInclude}, r.Include4);
    v.flag({"Include5", kInclude}, r.Include5);
    v.flag({"Include6", kInclude}, r.Include6);
    v.flag({"UseExcludeList", kUseList}, r.UseExcludeList);
    v.wide_list({"ExcludeList", kExcludeList}, r.ExcludeList);
    v.flag({"AuxFlag1", kCarried}, r.AuxFlag1);
    // Described apart from AuxFlag1, because a reset to the recommended values does not touch it.
    v.flag({"AuxFlag2", "carried; resetting to the recommended values leaves it alone"},
           r.AuxFlag2);
}

// The modes stand between the options because that is their marshalled order; grouping them by
// kind would break it.
void updater_fields(CUserSettingsUpdater_v1& r, FieldVisitor& v) {
    constexpr char kOption[] = "an option of the updater";
    constexpr char kMode[] = "an enumerated mode of the updater";
    v.flag({"Option1", kOption}, r.Option1);
    v.flag({"Option2", kOption}, r.Option2);
    v.flag({"Option3", kOption}, r.Option3);
    v.word({"Mode1", kMode}, r.Mode1);
    v.flag({"Option4", kOption}, r.Option4);
    v.word({"Mode2", kMode}, r.Mode2);
    v.flag({"Option5", kOption}, r.Option5);
    v.text({"ExtraString", kCarried}, r.ExtraString);
}

// A record of its own, not part of updater_fields; user_settings_fields visits the two as separate
// members, with other records between them.
void updater_gui_fields(CUserSettingsUpdaterGUI_v1& r, FieldVisitor& v) {
    v.word({"GUIOption", "an option of the update window"}, r.GUIOption);
}

void gui_fields(CUserSettingsGUI_v1& r, FieldVisitor& v) {
    constexpr char kFlag[] = "an option of the product's windows";
    v.flag({"Flag1", kFlag}, r.Flag1);
    v.flag({"Flag2", kFlag}, r.Flag2);
    v.flag({"Flag3", kFlag}, r.Flag3);
    v.flag({"Flag4", kFlag}, r.Flag4);
    v.flag({"Flag5", kFlag}, r.Flag5);
    v.flag({"Flag6", kFlag}, r.Flag6);
    v.word({"Value1", "a number the windows use"}, r.Value1);
    v.word({"Value2", "a number the windows use"}, r.Value2);
    // Comes before the text it governs. While it is cleared, Text may still hold something, but it
    // has no effect and is not compared.
    v.flag({"TextEnabled", "Text is in force (and compared)"}, r.TextEnabled);
    v.text({"Text", "a text the windows show when TextEnabled is set"}, r.Text);
}

constexpr char kScheduleModes[] = "1 = by Interval and Time, 2 = by Days and Time";

// The fields both schedule versions begin with. It is a template so that one body can take either
// record type, and a change here reaches both versions.
template <typename Schedule>
void schedule_base_fields(Schedule& r, FieldVisitor& v) {
    // The mode decides which other fields count: 1 uses Interval and Time, 2 uses Days and Time.
    // The fields are visited in either mode, so unused values are shown and kept too.
    v.word(ranged("Mode", "how the schedule is given", 1, 2, kScheduleModes), r.Mode);
    v.word({"Interval", "the repeat count of mode 1"}, r.Interval);
    // The count passed is the array's size in bytes, which equals the number of flags only as long
    // as a flag is one byte wide.
    v.flags({"Days", "one flag per day of the week, index 0 to 6; used in mode 2"}, r.Days,
            sizeof r.Days);
    // Signed, so a time before 1970 is a negative number.
    v.signed_word({"Time", "the scheduled time, seconds since 1970-01-01 00:00 UTC"}, r.Time);
}

void schedule_v1_fields(CScheduleSettings_v1& r, FieldVisitor& v) {
    schedule_base_fields(r, v);
}

// The second version is the first with LocalTime added at the end. It gives the same moment as
// Time in another form, so a change to one calls for a change to the other.
void schedule_v2_fields(CScheduleSettings_v2& r, FieldVisitor& v) {
    schedule_base_fields(r, v);
    v.system_time({"LocalTime", "the scheduled time in local calendar fields"}, r.LocalTime);
}

// The two limits have no range here, so a visitor learns of no bounds for them.
void quarantine_settings_fields(CQuarantineSettings_v1& r, FieldVisitor& v) {
    constexpr char kFlag[] = "an option of the quarantine";
    v.flag({"Flag1", kFlag}, r.Flag1);
    v.flag({"Flag2", kFlag}, r.Flag2);
    v.flag({"Flag3", kFlag}, r.Flag3);
    v.word({"Value1", "a limit of the quarantine"}, r.Value1);
    v.word({"Value2", "a limit of the quarantine"}, r.Value2);
}

// Passes on two whole records instead of single fields. A visitor that wants their fields can look
// up each part's kind with kind_of and visit it in turn.
void report_fields(CCODSReportSettings_v1& r, FieldVisitor& v) {
    v.record({"ODSSettings", "the scan settings of the report"}, r.ODSSettings);
    v.record({"ScanObjects", "what the report's scan covered"}, r.ScanObjects);
}

// Made up of nested records alone, so a change to a part's own field function also shows wherever
// all the settings are visited.
void user_settings_fields(CUserSettings_v1& r, FieldVisitor& v) {
    v.record({"RTPSettings", "the real-time protection settings"}, r.RTPSettings);
    v.record({"UpdaterSettings", "the updater settings"}, r.UpdaterSettings);
    v.record({"ODSSettings", "the on-demand scan settings"}, r.ODSSettings);
    v.record({"GUISettings", "the window settings"}, r.GUISettings);
    v.record({"SelectObjects", "the objects chosen for a scan"}, r.SelectObjects);
    v.record({"UpdaterGUISettings", "the update window settings"}, r.UpdaterGUISettings);
    v.record({"ScheduleSettings", "the schedule"}, r.ScheduleSettings);
    v.record({"QuarantineSettings", "the quarantine settings"}, r.QuarantineSettings);
}

// Shared by the scan and the selection objects, whose type codes mean the same.
constexpr char kObjectType[] = "the kind of object; 6 with an empty path is removable media";

void scan_object_fields(CCODSScanObject_v1& r, FieldVisitor& v) {
    v.word({"ObjectType", kObjectType}, r.ObjectType);
    v.wide({"ObjectPath", "the object's path"}, r.ObjectPath);
}

// The wrapper lives on the stack for this call, so a visitor must be done with it when records()
// returns. The class name given has to match the element's row in kKinds, so that find_record_kind
// can find it by that name.
void scan_objects_fields(CCODSScanObjects_v1& r, FieldVisitor& v) {
    ListOf<CCODSScanObject_v1> list(r.Objects, "CCODSScanObject_v1");
    v.records({"Objects", "the objects, in the order they were added"}, list);
}

// Like a scan object with ObjectParam added; the two remain separate types with separate rows in
// the table.
void select_object_fields(CCSelectObjectDlg_Object_v1& r, FieldVisitor& v) {
    v.word({"ObjectType", kObjectType}, r.ObjectType);
    v.wide({"ObjectPath", "the object's path"}, r.ObjectPath);
    v.word({"ObjectParam", "a further parameter of the object"}, r.ObjectParam);
}

// Wraps its list as scan_objects_fields does, but with the selection's own element type and class
// name.
void select_objects_fields(CCSelectObjectDlg_Objects_v1& r, FieldVisitor& v) {
    ListOf<CCSelectObjectDlg_Object_v1> list(r.Objects, "CCSelectObjectDlg_Object_v1");
    v.records({"Objects", "the objects, in the order they were added"}, list);
}

// "0 = not-run, 1 = running, ...": each state code with the name tslctl and the service show.
const char* task_state_values() {
    // Built at the first call and kept for the rest of the process, so the pointer returned stays
    // valid. The language makes this first initialization happen once even when several threads
    // arrive together.
    static const std::string text = [] {
        std::string t;
        // Counts through the codes, so it relies on them being consecutive from CCTS_NotRun to
        // CCTS_Resuming. A state added after the last one needs a new upper bound here and in
        // task_state_fields.
        for (DWORD state = CCTS_NotRun; state <= CCTS_Resuming; ++state) {
            t.append(state == CCTS_NotRun ? "" : ", ")
                .append(std::to_string(state))
                .append(" = ")
                .append(service::task_state_name(state));
        }
        return t;
    }();
    return text.c_str();
}

// State is the one field here with a range, the same span of codes that task_state_values lists by
// name.
void task_state_fields(CCTaskStateInfo_v1& r, FieldVisitor& v) {
    v.word(ranged("State", "the task's state", CCTS_NotRun, CCTS_Resuming, task_state_values()),
           r.State);
    v.word({"StateParam", "a value beside the state (the reference service: percent done)"},
           r.StateParam);
    v.word({"AuxValue",
            "a value of the service's (the reference service: the report id, "
            "4294967295 for none)"},
           r.AuxValue);
    v.bytes({"Data", "opaque bytes of the service's"}, r.Data);
}

// SettingsStatus is a number with three meanings here, whereas the field of that name in
// full_scan_status_fields is a plain flag.
void rtp_status_fields(CRTPGUIStatus_v1& r, FieldVisitor& v) {
    v.word({"State", "the state of the real-time protection"}, r.State);
    v.word({"SettingsStatus",
            "how its settings stand: 1 = recommended level, 2 = level 1, 3 = level 3 or an "
            "exclusion in effect"},
           r.SettingsStatus);
}

void full_scan_status_fields(CFullScanStatus_v1& r, FieldVisitor& v) {
    v.word({"State", "the status of the full scan"}, r.State);
    v.flag({"Flag1", kCarried}, r.Flag1);
    // A set flag is the good case: level 3 or any exclusion clears it.
    v.flag({"SettingsStatus", "set when the scan settings are at level 1 or 2 without exclusions"},
           r.SettingsStatus);
    v.flag({"Flag3", kCarried}, r.Flag3);
    v.flag({"Flag4", kCarried}, r.Flag4);
}

void updater_status_fields(CUPDStatus_v1& r, FieldVisitor& v) {
    v.word({"State", "the state of the updater"}, r.State);
    v.flag({"Flag1", kCarried}, r.Flag1);
    v.flag({"Flag2", kCarried}, r.Flag2);
    v.word({"Value1", kCarried}, r.Value1);
    v.word({"Value2", kCarried}, r.Value2);
    v.word({"Value3", kCarried}, r.Value3);
    // Stands last, away from State, because the carried values lie between the two in the
    // marshalled order.
    v.word({"SecondState", "a second status value of the updater"}, r.SecondState);
}

// Only these three member values travel in the product status's own bytes.
void product_status_fields(CProductStatus_v1& r, FieldVisitor& v) {
    // Members of the nested status are visited as plain fields with dotted names. Passing
    // FullScanStatus to record() instead would show fields that do not travel.
    v.word({"FullScanStatus.State", "the status of the full scan"}, r.FullScanStatus.State);
    v.flag({"FullScanStatus.SettingsStatus", "as in CFullScanStatus_v1"},
           r.FullScanStatus.SettingsStatus);
    v.flag({"FullScanStatus.Flag4", kCarried}, r.FullScanStatus.Flag4);
}

// Three separate numbers, with no combined version text.
void product_version_fields(CProductVersion_v1& r, FieldVisitor& v) {
    v.word({"VersionMajor", "the installed product's major version"}, r.VersionMajor);
    v.word({"VersionMinor", "its minor version"}, r.VersionMinor);
    v.word({"VersionBuild", "its build number"}, r.VersionBuild);
}

void quarantine_command_fields(CQuarantineCommand_v1& r, FieldVisitor& v) {
    // A request, never set by hand: its codes are told, not enforced.
    v.word(FieldInfo{"Command", "the quarantine operation", 1, 0,
                     "1 = add files, 2 = remove, 3 = scan, 4 = restore, 5 = forced restore, "
                     "6 = cancel, 7 = check for sending, 8 = check and lock, 9 = release, "
                     "11 = mark as sent; 10 is not used"},
           r.Command);
    v.text_list({"Paths", "the files it names"}, r.Paths);
    // Signed because item ids travel as signed 32-bit numbers.
    v.signed_words({"ItemIds", "the items it names"}, r.ItemIds);
    v.flag({"Option", "the flag some operations pass on"}, r.Option);
}

// May throw std::bad_alloc; make_record turns that into null.
template <typename Record>
std::unique_ptr<CBase> make() {
    return std::make_unique<Record>();
}

// Compares the exact dynamic type, so an object of a class derived from Record does not match.
template <typename Record>
bool is(const CBase& record) {
    return typeid(record) == typeid(Record);
}

// The type check comes before the cast, since static_cast on a reference to another record type
// would be undefined behaviour. On a mismatch the result is false and no field is visited. Fields
// is a template argument, so each row gets a plain function that needs no further data.
template <typename Record, void (*Fields)(Record&, FieldVisitor&)>
bool visit(CBase& record, FieldVisitor& visitor) {
    if (typeid(record) != typeid(Record)) {
        return false;
    }
    Fields(static_cast<Record&>(record), visitor);
    return true;
}

// Takes type and version from the record class itself, so a row cannot disagree with its class. A
// field function written for another record type does not compile.
template <typename Record, void (*Fields)(Record&, FieldVisitor&)>
constexpr RecordKind kind(const char* class_name, const char* alias, RecordRole role,
                          const char* meaning) {
    return RecordKind{Record::kTag, Record::kVersion, class_name,           alias, role, meaning,
                      make<Record>, is<Record>,       visit<Record, Fields>};
}

constexpr RecordRole kSetting = RecordRole::setting;
constexpr RecordRole kStatus = RecordRole::status;
constexpr RecordRole kElement = RecordRole::element;

// To add a record, write its field function and add one row. Searches go from top to bottom and
// the first matching name wins, so aliases and class names must differ in more than upper and
// lower case. The plain alias "schedule" belongs to the second version; the first is reached as
// "schedule-v1".
const RecordKind kKinds[] = {
    kind<CUserSettings_v1, user_settings_fields>("CUserSettings_v1", "all", kSetting,
                                                 "all the user's settings at once"),
    kind<CUserSettingsRTP_v1, rtp_fields>("CUserSettingsRTP_v1", "rtp", kSetting,
                                          "the real-time protection settings"),
    kind<CUserSettingsUpdater_v1, updater_fields>("CUserSettingsUpdater_v1", "updater", kSetting,
                                                  "the updater settings"),
    kind<CUserSettingsODS_v1, ods_fields>("CUserSettingsODS_v1", "ods", kSetting,
                                          "the on-demand scan settings"),
    kind<CUserSettingsGUI_v1, gui_fields>("CUserSettingsGUI_v1", "gui", kSetting,
                                          "the settings of the product's windows"),
    kind<CCODSScanObject_v1, scan_object_fields>("CCODSScanObject_v1", "scan-object", kElement,
                                                 "one object of a scan"),
    kind<CCODSScanObjects_v1, scan_objects_fields>("CCODSScanObjects_v1", "scan-objects", kSetting,
                                                   "the objects of a scan"),
    kind<CCSelectObjectDlg_Object_v1, select_object_fields>(
        "CCSelectObjectDlg_Object_v1", "select-object", kElement, "one object chosen for a scan"),
    kind<CCSelectObjectDlg_Objects_v1, select_objects_fields>("CCSelectObjectDlg_Objects_v1",
                                                              "select-objects", kSetting,
                                                              "the objects chosen for a scan"),
    kind<CUserSettingsUpdaterGUI_v1, updater_gui_fields>(
        "CUserSettingsUpdaterGUI_v1", "updater-gui", kSetting, "the update window settings"),
    kind<CQuarantineSettings_v1, quarantine_settings_fields>("CQuarantineSettings_v1", "quarantine",
                                                             kSetting, "the quarantine settings"),
    kind<CScheduleSettings_v1, schedule_v1_fields>("CScheduleSettings_v1", "schedule-v1", kElement,
                                                   "the schedule, first version"),
    kind<CScheduleSettings_v2, schedule_v2_fields>("CScheduleSettings_v2", "schedule", kSetting,
                                                   "the schedule"),
    kind<CCODSReportSettings_v1, report_fields>("CCODSReportSettings_v1", "report", kSetting,
                                                "the settings of a scan report"),
    kind<CCTaskStateInfo_v1, task_state_fields>("CCTaskStateInfo_v1", "task-state", kStatus,
                                                "the state of a named task"),
    kind<CProductStatus_v1, product_status_fields>("CProductStatus_v1", "product-status", kStatus,
                                                   "the product's status"),
    kind<CRTPGUIStatus_v1, rtp_status_fields>("CRTPGUIStatus_v1", "rtp-status", kStatus,
                                              "the status of the real-time protection"),
    kind<CFullScanStatus_v1, full_scan_status_fields>("CFullScanStatus_v1", "full-scan-status",
                                                      kStatus, "the status of the full scan"),
    kind<CUPDStatus_v1, updater_status_fields>("CUPDStatus_v1", "updater-status", kStatus,
                                               "the status of the updater"),
    kind<CProductVersion_v1, product_version_fields>("CProductVersion_v1", "product-version",
                                                     RecordRole::answer,
                                                     "the installed product's version"),
    kind<CQuarantineCommand_v1, quarantine_command_fields>(
        "CQuarantineCommand_v1", "quarantine-command", kElement, "one request to the quarantine"),
};

// Folds ASCII letters alone and does not depend on the locale: "RTP" equals "rtp", while any other
// byte must match exactly.
bool same_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The span refers to the constant table, so it stays valid for the whole run.
std::span<const RecordKind> record_kinds() {
    return kKinds;
}

const RecordKind* find_record_kind(DWORD type) {
    const RecordKind* found = nullptr;
    for (const RecordKind& k : kKinds) {
        // The newest version of a type wins: after a row of version 1, one of version 2 with the
        // same type replaces it.
        if (k.type == type && (found == nullptr || k.version > found->version)) {
            found = &k;
        }
    }
    return found;
}

// Looks at the newest version alone; when that one is not answered the result is null, even if an
// older version would be.
const RecordKind* find_service_kind(DWORD type) {
    const RecordKind* kind = find_record_kind(type);
    return kind != nullptr && kind->answered() ? kind : nullptr;
}

// Needs both numbers to match and does not fall back to another version.
const RecordKind* find_record_kind(DWORD type, DWORD version) {
    for (const RecordKind& k : kKinds) {
        if (k.type == type && k.version == version) {
            return &k;
        }
    }
    return nullptr;
}

// Tries aliases and class names first and then reads the text as a type number, so a name made of
// digits would hide that number.
const RecordKind* find_record_kind(std::string_view name) {
    for (const RecordKind& k : kKinds) {
        if (same_text(name, k.alias) || same_text(name, k.class_name)) {
            return &k;
        }
    }
    // Ten characters are enough for the largest type in either form, "0xFFFFFFFF" or "4294967295".
    if (name.empty() || name.size() > 10) {
        return nullptr;
    }
    const std::string text(name);
    char* end = nullptr;
    // Base 0 lets the prefix decide: "0x1F" is 31, "31" is 31 too, and "010" is octal for 8.
    const unsigned long value = std::strtoul(text.c_str(), &end, 0);
    // strtoul accepts a sign and would wrap "-1" round to a large value, so signs are refused.
    // Leftover characters, as in "12ab", are refused as well.
    if (end == nullptr || *end != 0 || text[0] == '-' || text[0] == '+' || value > 0xFFFFFFFFul) {
        return nullptr;
    }
    // The cast picks the overload for a type, so a number leads to the newest version.
    return find_record_kind(static_cast<DWORD>(value));
}

// Matches by class and not by the type number, so two versions of a record are told apart. Null
// means that the class has no row in the table.
const RecordKind* kind_of(const CBase& record) {
    for (const RecordKind& k : kKinds) {
        if (k.is(record)) {
            return &k;
        }
    }
    return nullptr;
}

// Gives a default-constructed record that the caller owns, or null when memory runs out.
std::unique_ptr<CBase> make_record(const RecordKind& kind) {
    try {
        return kind.make();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Null has two causes here, an unknown type or no memory; a caller that must tell them apart
// should look up the kind first.
std::unique_ptr<CBase> make_record(DWORD type) {
    const RecordKind* kind = find_record_kind(type);
    return kind != nullptr ? make_record(*kind) : nullptr;
}

}  // namespace tsl::tools
