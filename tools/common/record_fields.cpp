#include "tools/common/record_fields.h"

#include <algorithm>
#include <iterator>
#include <list>
#include <set>

#include "tessaline/platform/code_page.h"
#include "tessaline/records/product_version.h"
#include "tessaline/records/scan_objects.h"
#include "tessaline/records/schedule.h"
#include "tessaline/records/settings_gui.h"
#include "tessaline/records/settings_ods.h"
#include "tessaline/records/settings_quarantine.h"
#include "tessaline/records/settings_report.h"
#include "tessaline/records/settings_rtp.h"
#include "tessaline/records/settings_updater.h"
#include "tessaline/records/task_state.h"
#include "tessaline/records/user_settings.h"

namespace tsl::tools {

// ---- text conversions ----

std::string ansi_to_utf8(const std::string& text) {
    std::u16string wide;
    if (!platform::to_utf16(CP_ACP, text.data(), text.size(), false, wide)) {
        return text;
    }
    return utf16_to_utf8(wide);
}

bool utf8_to_ansi(const std::string& text, std::string& out) {
    std::u16string wide;
    if (!utf8_to_utf16(text, wide)) {
        return false;
    }
    bool defaulted = false;
    return platform::from_utf16(CP_ACP, wide.data(), wide.size(), '?', out, &defaulted) &&
           !defaulted;
}

std::string utf16_to_utf8(const std::u16string& text) {
    std::string out;
    if (!platform::from_utf16(CP_UTF8, text.data(), text.size(), '?', out, nullptr)) {
        return std::string();
    }
    return out;
}

bool utf8_to_utf16(const std::string& text, std::u16string& out) {
    out.clear();
    return platform::to_utf16(CP_UTF8, text.data(), text.size(), true, out);
}

// ---- the fields of each record ----

namespace {

template <typename Element>
class ListOf final : public RecordList {
public:
    explicit ListOf(std::list<Element>& list) : list_(list) {}
    std::size_t size() const override { return list_.size(); }
    CBase& at(std::size_t index) override {
        return *std::next(list_.begin(), static_cast<std::ptrdiff_t>(index));
    }
    void resize(std::size_t count) override { list_.resize(count); }

private:
    std::list<Element>& list_;
};

void rtp_fields(Private::CUserSettingsRTP_v1& r, FieldVisitor& v) {
    v.word("Mode", r.Mode);
    v.word("Level", r.Level);
    v.flag("Exclude1", r.Exclude1);
    v.flag("Exclude2", r.Exclude2);
    v.flag("Exclude3", r.Exclude3);
    v.flag("Exclude4", r.Exclude4);
    v.flag("Exclude5", r.Exclude5);
    v.flag("Exclude6", r.Exclude6);
    v.word("NumericOption", r.NumericOption);
    v.flag("UseExcludeList", r.UseExcludeList);
    v.wide_list("ExcludeList", r.ExcludeList);
    v.flag("AuxFlag", r.AuxFlag);
    v.text("ExtraString", r.ExtraString);
}

void ods_fields(Private::CUserSettingsODS_v1& r, FieldVisitor& v) {
    v.word("Mode", r.Mode);
    v.word("Level", r.Level);
    v.flag("Include1", r.Include1);
    v.flag("Include2", r.Include2);
    v.flag("Include3", r.Include3);
    v.flag("Include4", r.Include4);
    v.flag("Include5", r.Include5);
    v.flag("Include6", r.Include6);
    v.flag("UseExcludeList", r.UseExcludeList);
    v.wide_list("ExcludeList", r.ExcludeList);
    v.flag("AuxFlag1", r.AuxFlag1);
    v.flag("AuxFlag2", r.AuxFlag2);
}

void updater_fields(Private::CUserSettingsUpdater_v1& r, FieldVisitor& v) {
    v.flag("Option1", r.Option1);
    v.flag("Option2", r.Option2);
    v.flag("Option3", r.Option3);
    v.word("Mode1", r.Mode1);
    v.flag("Option4", r.Option4);
    v.word("Mode2", r.Mode2);
    v.flag("Option5", r.Option5);
    v.text("ExtraString", r.ExtraString);
}

void gui_fields(Private::CUserSettingsGUI_v1& r, FieldVisitor& v) {
    v.flag("Flag1", r.Flag1);
    v.flag("Flag2", r.Flag2);
    v.flag("Flag3", r.Flag3);
    v.flag("Flag4", r.Flag4);
    v.flag("Flag5", r.Flag5);
    v.flag("Flag6", r.Flag6);
    v.word("Value1", r.Value1);
    v.word("Value2", r.Value2);
    v.flag("TextEnabled", r.TextEnabled);
    v.text("Text", r.Text);
}

void schedule_fields(Private::CScheduleSettings_v2& r, FieldVisitor& v) {
    v.word("Mode", r.Mode);
    v.word("Interval", r.Interval);
    v.flags("Days", r.Days, sizeof r.Days);
    v.signed_word("Time", r.Time);
    v.system_time("LocalTime", r.LocalTime);
}

void user_settings_fields(Private::CUserSettings_v1& r, FieldVisitor& v) {
    v.record("RTPSettings", r.RTPSettings);
    v.record("UpdaterSettings", r.UpdaterSettings);
    v.record("ODSSettings", r.ODSSettings);
    v.record("GUISettings", r.GUISettings);
    v.record("SelectObjects", r.SelectObjects);
    v.record("UpdaterGUISettings", r.UpdaterGUISettings);
    v.record("ScheduleSettings", r.ScheduleSettings);
    v.record("QuarantineSettings", r.QuarantineSettings);
}

}  // namespace

bool describe_fields(CBase& record, FieldVisitor& v) {
    using namespace Private;
    switch (record.m_dwRecordType) {
        case 128:
            if (auto* r = dynamic_cast<CUserSettings_v1*>(&record)) {
                user_settings_fields(*r, v);
                return true;
            }
            break;
        case 129:
            if (auto* r = dynamic_cast<CUserSettingsRTP_v1*>(&record)) {
                rtp_fields(*r, v);
                return true;
            }
            break;
        case 130:
            if (auto* r = dynamic_cast<CUserSettingsUpdater_v1*>(&record)) {
                updater_fields(*r, v);
                return true;
            }
            break;
        case 131:
            if (auto* r = dynamic_cast<CUserSettingsODS_v1*>(&record)) {
                ods_fields(*r, v);
                return true;
            }
            break;
        case 132:
            if (auto* r = dynamic_cast<CUserSettingsGUI_v1*>(&record)) {
                gui_fields(*r, v);
                return true;
            }
            break;
        case 133:
            if (auto* r = dynamic_cast<CCODSScanObject_v1*>(&record)) {
                v.word("ObjectType", r->ObjectType);
                v.wide("ObjectPath", r->ObjectPath);
                return true;
            }
            break;
        case 134:
            if (auto* r = dynamic_cast<CCODSScanObjects_v1*>(&record)) {
                ListOf<CCODSScanObject_v1> list(r->Objects);
                v.records("Objects", list);
                return true;
            }
            break;
        case 135:
            if (auto* r = dynamic_cast<CCSelectObjectDlg_Object_v1*>(&record)) {
                v.word("ObjectType", r->ObjectType);
                v.wide("ObjectPath", r->ObjectPath);
                v.word("ObjectParam", r->ObjectParam);
                return true;
            }
            break;
        case 136:
            if (auto* r = dynamic_cast<CCSelectObjectDlg_Objects_v1*>(&record)) {
                ListOf<CCSelectObjectDlg_Object_v1> list(r->Objects);
                v.records("Objects", list);
                return true;
            }
            break;
        case 137:
            if (auto* r = dynamic_cast<CUserSettingsUpdaterGUI_v1*>(&record)) {
                v.word("GUIOption", r->GUIOption);
                return true;
            }
            break;
        case 138:
            if (auto* r = dynamic_cast<CQuarantineSettings_v1*>(&record)) {
                v.flag("Flag1", r->Flag1);
                v.flag("Flag2", r->Flag2);
                v.flag("Flag3", r->Flag3);
                v.word("Value1", r->Value1);
                v.word("Value2", r->Value2);
                return true;
            }
            break;
        case 139:
            if (auto* r = dynamic_cast<CScheduleSettings_v2*>(&record)) {
                schedule_fields(*r, v);
                return true;
            }
            break;
        case 140:
            if (auto* r = dynamic_cast<CCODSReportSettings_v1*>(&record)) {
                v.record("ODSSettings", r->ODSSettings);
                v.record("ScanObjects", r->ScanObjects);
                return true;
            }
            break;
        case 141:
            if (auto* r = dynamic_cast<CCTaskStateInfo_v1*>(&record)) {
                v.word("State", r->State);
                v.word("StateParam", r->StateParam);
                v.word("AuxValue", r->AuxValue);
                v.bytes("Data", r->Data);
                return true;
            }
            break;
        case 180:
            if (auto* r = dynamic_cast<CProductVersion_v1*>(&record)) {
                v.word("VersionMajor", r->VersionMajor);
                v.word("VersionMinor", r->VersionMinor);
                v.word("VersionBuild", r->VersionBuild);
                return true;
            }
            break;
        default:
            break;
    }
    return false;
}

// ---- JSON ----

namespace {

std::vector<std::pair<const char*, WORD*>> time_fields(SYSTEMTIME& t) {
    return {{"wYear", &t.wYear},           {"wMonth", &t.wMonth},
            {"wDayOfWeek", &t.wDayOfWeek}, {"wDay", &t.wDay},
            {"wHour", &t.wHour},           {"wMinute", &t.wMinute},
            {"wSecond", &t.wSecond},       {"wMilliseconds", &t.wMilliseconds}};
}

class JsonWriter final : public FieldVisitor {
public:
    Json out = Json::object();

    void flag(const char* name, BYTE& value) override {
        out.set(name, value <= 1 ? Json::boolean(value == 1) : Json::integer(value));
    }
    void word(const char* name, DWORD& value) override { out.set(name, Json::integer(value)); }
    void signed_word(const char* name, LONG& value) override {
        out.set(name, Json::integer(value));
    }
    void half(const char* name, WORD& value) override { out.set(name, Json::integer(value)); }
    void text(const char* name, std::string& value) override {
        out.set(name, Json::string(ansi_to_utf8(value)));
    }
    void wide(const char* name, std::u16string& value) override {
        out.set(name, Json::string(utf16_to_utf8(value)));
    }
    void wide_list(const char* name, std::vector<std::u16string>& value) override {
        Json list = Json::array();
        for (const std::u16string& s : value) {
            list.push(Json::string(utf16_to_utf8(s)));
        }
        out.set(name, std::move(list));
    }
    void bytes(const char* name, std::vector<BYTE>& value) override {
        Json list = Json::array();
        for (const BYTE b : value) {
            list.push(Json::integer(b));
        }
        out.set(name, std::move(list));
    }
    void flags(const char* name, BYTE* values, std::size_t count) override {
        Json list = Json::array();
        for (std::size_t i = 0; i < count; ++i) {
            list.push(values[i] <= 1 ? Json::boolean(values[i] == 1) : Json::integer(values[i]));
        }
        out.set(name, std::move(list));
    }
    void system_time(const char* name, SYSTEMTIME& t) override {
        Json o = Json::object();
        for (const auto& [field, value] : time_fields(t)) {
            o.set(field, Json::integer(*value));
        }
        out.set(name, std::move(o));
    }
    void record(const char* name, CBase& member) override { out.set(name, record_to_json(member)); }
    void records(const char* name, RecordList& list) override {
        Json items = Json::array();
        for (std::size_t i = 0; i < list.size(); ++i) {
            items.push(record_to_json(list.at(i)));
        }
        out.set(name, std::move(items));
    }
};

class JsonReader final : public FieldVisitor {
public:
    JsonReader(const Json& fields, std::string prefix)
        : fields_(fields), prefix_(std::move(prefix)) {}

    bool finish(std::string& error) {
        if (error_.empty()) {
            for (const Json::Member& m : fields_.members()) {
                if (seen_.count(m.first) == 0) {
                    error_ = prefix_ + m.first + ": no such field";
                    break;
                }
            }
        }
        error = error_;
        return error_.empty();
    }

    void flag(const char* name, BYTE& value) override {
        if (const Json* j = take(name)) {
            if (j->is(Json::Kind::boolean)) {
                value = j->as_bool() ? 1 : 0;
            } else if (!j->is(Json::Kind::integer)) {
                fail(name, "expected true or false");
            } else if (whole(name, *j, 0, 255)) {
                value = static_cast<BYTE>(j->as_integer());
            }
        }
    }
    void word(const char* name, DWORD& value) override {
        if (const Json* j = take(name); j != nullptr && whole(name, *j, 0, 0xFFFFFFFFll)) {
            value = static_cast<DWORD>(j->as_integer());
        }
    }
    void signed_word(const char* name, LONG& value) override {
        if (const Json* j = take(name);
            j != nullptr && whole(name, *j, -0x80000000ll, 0x7FFFFFFFll)) {
            value = static_cast<LONG>(j->as_integer());
        }
    }
    void half(const char* name, WORD& value) override {
        if (const Json* j = take(name); j != nullptr && whole(name, *j, 0, 0xFFFF)) {
            value = static_cast<WORD>(j->as_integer());
        }
    }
    void text(const char* name, std::string& value) override {
        if (const Json* j = take(name); j != nullptr && is_string(name, *j)) {
            std::string converted;
            if (!utf8_to_ansi(j->as_string(), converted)) {
                fail(name, "the text does not fit the ANSI code page");
                return;
            }
            value = std::move(converted);
        }
    }
    void wide(const char* name, std::u16string& value) override {
        if (const Json* j = take(name); j != nullptr && is_string(name, *j)) {
            if (!utf8_to_utf16(j->as_string(), value)) {
                fail(name, "not UTF-8 text");
            }
        }
    }
    void wide_list(const char* name, std::vector<std::u16string>& value) override {
        const Json* j = take(name);
        if (j == nullptr || !is_array(name, *j)) {
            return;
        }
        std::vector<std::u16string> list;
        for (const Json& item : j->items()) {
            std::u16string s;
            if (!is_string(name, item) || !utf8_to_utf16(item.as_string(), s)) {
                fail(name, "expected a list of UTF-8 strings");
                return;
            }
            list.push_back(std::move(s));
        }
        value = std::move(list);
    }
    void bytes(const char* name, std::vector<BYTE>& value) override {
        const Json* j = take(name);
        if (j == nullptr || !is_array(name, *j)) {
            return;
        }
        std::vector<BYTE> list;
        for (const Json& item : j->items()) {
            if (!whole(name, item, 0, 255)) {
                return;
            }
            list.push_back(static_cast<BYTE>(item.as_integer()));
        }
        value = std::move(list);
    }
    void flags(const char* name, BYTE* values, std::size_t count) override {
        const Json* j = take(name);
        if (j == nullptr || !is_array(name, *j)) {
            return;
        }
        if (j->items().size() != count) {
            fail(name, "expected a list of " + std::to_string(count) + " flags");
            return;
        }
        BYTE read[16] = {};
        for (std::size_t i = 0; i < count && i < sizeof read; ++i) {
            const Json& item = j->items()[i];
            if (item.is(Json::Kind::boolean)) {
                read[i] = item.as_bool() ? 1 : 0;
            } else if (whole(name, item, 0, 255)) {
                read[i] = static_cast<BYTE>(item.as_integer());
            } else {
                return;
            }
        }
        std::copy(read, read + count, values);
    }
    void system_time(const char* name, SYSTEMTIME& t) override {
        const Json* j = take(name);
        if (j == nullptr || !is_object(name, *j)) {
            return;
        }
        SYSTEMTIME read = t;
        std::size_t known = 0;
        for (const auto& [field, value] : time_fields(read)) {
            if (const Json* f = j->find(field)) {
                if (!whole(name, *f, 0, 0xFFFF)) {
                    return;
                }
                *value = static_cast<WORD>(f->as_integer());
                ++known;
            }
        }
        if (known != j->members().size()) {
            fail(name,
                 "the calendar fields are wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, "
                 "wSecond and wMilliseconds");
            return;
        }
        t = read;
    }
    void record(const char* name, CBase& member) override {
        if (const Json* j = take(name); j != nullptr && is_object(name, *j)) {
            nested(member, *j, prefix_ + name + ".");
        }
    }
    void records(const char* name, RecordList& list) override {
        const Json* j = take(name);
        if (j == nullptr || !is_array(name, *j)) {
            return;
        }
        for (const Json& item : j->items()) {
            if (!is_object(name, item)) {
                return;
            }
        }
        list.resize(j->items().size());
        for (std::size_t i = 0; i < j->items().size() && error_.empty(); ++i) {
            nested(list.at(i), j->items()[i], prefix_ + name + "[" + std::to_string(i) + "].");
        }
    }

private:
    const Json* take(const char* name) {
        if (!error_.empty()) {
            return nullptr;
        }
        seen_.insert(name);
        return fields_.find(name);
    }
    void fail(const char* name, const std::string& why) {
        if (error_.empty()) {
            error_ = prefix_ + name + ": " + why;
        }
    }
    bool whole(const char* name, const Json& j, long long low, long long high) {
        if (!j.is(Json::Kind::integer) || j.as_integer() < low || j.as_integer() > high) {
            fail(name, "expected a whole number from " + std::to_string(low) + " to " +
                           std::to_string(high));
            return false;
        }
        return true;
    }
    bool is_string(const char* name, const Json& j) {
        if (!j.is(Json::Kind::string)) {
            fail(name, "expected a string");
            return false;
        }
        return true;
    }
    bool is_array(const char* name, const Json& j) {
        if (!j.is(Json::Kind::array)) {
            fail(name, "expected a list");
            return false;
        }
        return true;
    }
    bool is_object(const char* name, const Json& j) {
        if (!j.is(Json::Kind::object)) {
            fail(name, "expected an object");
            return false;
        }
        return true;
    }
    void nested(CBase& member, const Json& j, const std::string& prefix) {
        JsonReader inner(j, prefix);
        std::string error;
        if (!describe_fields(member, inner) || !inner.finish(error)) {
            error_ = error.empty() ? prefix + ": cannot be set" : error;
        }
    }

    const Json& fields_;
    std::string prefix_;
    std::set<std::string> seen_;
    std::string error_;
};

}  // namespace

Json record_to_json(CBase& record) {
    JsonWriter writer;
    if (!describe_fields(record, writer)) {
        return Json();
    }
    return std::move(writer.out);
}

bool record_from_json(CBase& record, const Json& fields, std::string& error) {
    if (!fields.is(Json::Kind::object)) {
        error = "the settings must be a JSON object of fields";
        return false;
    }
    JsonReader reader(fields, "");
    if (!describe_fields(record, reader)) {
        error = "the record has no fields the tools know";
        return false;
    }
    return reader.finish(error);
}

// ---- the text form ----

namespace {

void flatten_into(const Json& value, const std::string& path, std::vector<std::string>& out) {
    if (value.is(Json::Kind::object)) {
        for (const Json::Member& m : value.members()) {
            flatten_into(m.second, path.empty() ? m.first : path + "." + m.first, out);
        }
        return;
    }
    if (value.is(Json::Kind::array) && !value.items().empty() &&
        value.items()[0].is(Json::Kind::object)) {
        for (std::size_t i = 0; i < value.items().size(); ++i) {
            flatten_into(value.items()[i], path + "[" + std::to_string(i) + "]", out);
        }
        return;
    }
    out.push_back(path + " = " + value.dump());
}

// The next step of a path: a member name, then any number of [index].
bool step(const std::string& path, std::size_t& at, std::string& name,
          std::vector<std::size_t>& indexes) {
    const std::size_t end = path.find_first_of(".[", at);
    name = path.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? path.size() : end;
    indexes.clear();
    while (at < path.size() && path[at] == '[') {
        const std::size_t close = path.find(']', at);
        if (close == std::string::npos || close == at + 1 || close - at > 8) {
            return false;
        }
        std::size_t index = 0;
        for (std::size_t i = at + 1; i < close; ++i) {
            if (path[i] < '0' || path[i] > '9') {
                return false;
            }
            index = index * 10 + static_cast<std::size_t>(path[i] - '0');
        }
        indexes.push_back(index);
        at = close + 1;
    }
    if (at < path.size()) {
        if (path[at] != '.') {
            return false;
        }
        ++at;
        if (at == path.size()) {
            return false;
        }
    }
    return !name.empty();
}

}  // namespace

std::vector<std::string> flatten_fields(const Json& fields) {
    std::vector<std::string> out;
    flatten_into(fields, "", out);
    return out;
}

bool set_field_path(Json& fields, const std::string& path, const std::string& value_text,
                    std::string& error) {
    Json* at = &fields;
    std::size_t position = 0;
    std::string name;
    std::vector<std::size_t> indexes;
    while (position < path.size()) {
        if (!step(path, position, name, indexes) || !at->is(Json::Kind::object)) {
            error = path + ": not a field path";
            return false;
        }
        at = at->find(name);
        if (at == nullptr) {
            error = path + ": no such field";
            return false;
        }
        for (const std::size_t index : indexes) {
            if (!at->is(Json::Kind::array) || index >= at->items().size()) {
                error = path + ": no such element";
                return false;
            }
            at = &at->items()[index];
        }
    }
    if (at == &fields) {
        error = "no field named";
        return false;
    }
    // A string field takes the text as it is (Text=123 is the text "123") unless it is quoted;
    // other fields take JSON, and a plain word stays a string for the error to name.
    std::string parse_error;
    Json value = Json::parse(value_text, &parse_error);
    if (!parse_error.empty() || (at->is(Json::Kind::string) && !value.is(Json::Kind::string))) {
        value = Json::string(value_text);
    }
    *at = std::move(value);
    return true;
}

}  // namespace tsl::tools
