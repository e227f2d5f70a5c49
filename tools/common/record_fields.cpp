/*
 * Runs different visitors over the field list that the catalog gives for a record's class, so that
 * the JSON form, the text form and the field descriptions share one set of names and one order.
 * Reading goes from the record through JsonWriter to a Json object, which flatten_fields turns
 * into "path = value" lines. Editing goes back the same way: set_field_path changes a value inside
 * the Json object, and record_from_json runs JsonReader over the record to check and store it.
 * JsonReader needs its finish call after the visit, because only then are all the known names
 * collected. DocWriter and Alterer walk the same fields to describe a default record and to change
 * every value.
 */
#include "tools/common/record_fields.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <set>

#include "tessaline/platform/code_page.h"

namespace tsl::tools {

// ---- text conversions ----

// The records keep UTF-16 text as std::u16string; the platform's conversions take its WCHAR
// strings (char16_t here, wchar_t on Windows: UTF-16 code units both).
static_assert(sizeof(WCHAR) == sizeof(char16_t));

// Falls back to the bytes as they came when the code page conversion fails, so the caller gets
// some text and no sign of the failure.
std::string ansi_to_utf8(const std::string& text) {
    WideString wide;
    if (!platform::to_utf16(CP_ACP, text.data(), text.size(), false, wide)) {
        return text;
    }
    return utf16_to_utf8(std::u16string(wide.begin(), wide.end()));
}

// Strict in both halves: false when the input is not UTF-8, and also when a character has no place
// in the ANSI code page and '?' would stand in for it. The contents of out count only when the
// result is true, which is why JsonReader converts into a local first.
bool utf8_to_ansi(const std::string& text, std::string& out) {
    std::u16string wide;
    if (!utf8_to_utf16(text, wide)) {
        return false;
    }
    // Copied unit by unit because the two string types differ where WCHAR is wchar_t; the
    // assertion on the sizes above keeps that copy from cutting a unit.
    const WideString units(wide.begin(), wide.end());
    bool defaulted = false;
    return platform::from_utf16(CP_ACP, units.data(), units.size(), '?', out, &defaulted) &&
           !defaulted;
}

// A failed conversion gives an empty string, which a caller cannot tell from empty text.
std::string utf16_to_utf8(const std::u16string& text) {
    const WideString units(text.begin(), text.end());
    std::string out;
    if (!platform::from_utf16(CP_UTF8, units.data(), units.size(), '?', out, nullptr)) {
        return std::string();
    }
    return out;
}

// Clears out before converting, so a false result leaves it empty and not with older text.
bool utf8_to_utf16(const std::string& text, std::u16string& out) {
    out.clear();
    WideString units;
    if (!platform::to_utf16(CP_UTF8, text.data(), text.size(), true, units)) {
        return false;
    }
    out.assign(units.begin(), units.end());
    return true;
}

// The result is false both for a class without a catalog entry and when the kind's own fields
// function returns false.
bool describe_fields(CBase& record, FieldVisitor& v) {
    const RecordKind* kind = kind_of(record);
    return kind != nullptr && kind->fields(record, v);
}

// ---- JSON ----

namespace {

// Pairs a calendar field's name with a pointer to the member, so that one loop over the table
// serves writing, reading, describing and altering a SYSTEMTIME.
struct TimeField {
    const char* name;
    WORD SYSTEMTIME::*member;
    int low;
    int high;
};

// The calendar fields in SYSTEMTIME's order, each with the values it means.
constexpr TimeField kTimeFields[] = {
    {"wYear", &SYSTEMTIME::wYear, 1601, 30827},
    {"wMonth", &SYSTEMTIME::wMonth, 1, 12},
    {"wDayOfWeek", &SYSTEMTIME::wDayOfWeek, 0, 6},
    {"wDay", &SYSTEMTIME::wDay, 1, 31},
    {"wHour", &SYSTEMTIME::wHour, 0, 23},
    {"wMinute", &SYSTEMTIME::wMinute, 0, 59},
    {"wSecond", &SYSTEMTIME::wSecond, 0, 59},
    {"wMilliseconds", &SYSTEMTIME::wMilliseconds, 0, 999},
};

// Keeps bytes other than 0 and 1 visible: 0 gives false, 1 gives true and 7 gives the number 7.
// Showing 7 as true would lose the stored value when the JSON is read back.
Json flag_json(BYTE value) {
    return value <= 1 ? Json::boolean(value == 1) : Json::integer(value);
}

// Adds one member to the object for each field visited. The references are not const because the
// interface is shared with visitors that store values; this one only reads through them.
class JsonWriter final : public FieldVisitor {
public:
    // Public because record_to_json moves it out, and because DocWriter borrows this class to
    // render a single list.
    Json out = Json::object();

    void flag(const FieldInfo& f, BYTE& value) override { out.set(f.name, flag_json(value)); }
    void word(const FieldInfo& f, DWORD& value) override { out.set(f.name, Json::integer(value)); }
    void signed_word(const FieldInfo& f, LONG& value) override {
        out.set(f.name, Json::integer(value));
    }
    void text(const FieldInfo& f, std::string& value) override {
        out.set(f.name, Json::string(ansi_to_utf8(value)));
    }
    void wide(const FieldInfo& f, std::u16string& value) override {
        out.set(f.name, Json::string(utf16_to_utf8(value)));
    }
    void wide_list(const FieldInfo& f, std::vector<std::u16string>& value) override {
        Json list = Json::array();
        for (const std::u16string& s : value) {
            list.push(Json::string(utf16_to_utf8(s)));
        }
        out.set(f.name, std::move(list));
    }
    void text_list(const FieldInfo& f, std::vector<std::string>& value) override {
        Json list = Json::array();
        for (const std::string& s : value) {
            list.push(Json::string(ansi_to_utf8(s)));
        }
        out.set(f.name, std::move(list));
    }
    void signed_words(const FieldInfo& f, std::vector<LONG>& value) override {
        Json list = Json::array();
        for (const LONG n : value) {
            list.push(Json::integer(n));
        }
        out.set(f.name, std::move(list));
    }
    void bytes(const FieldInfo& f, std::vector<BYTE>& value) override {
        Json list = Json::array();
        for (const BYTE b : value) {
            list.push(Json::integer(b));
        }
        out.set(f.name, std::move(list));
    }
    void flags(const FieldInfo& f, BYTE* values, std::size_t count) override {
        Json list = Json::array();
        for (std::size_t i = 0; i < count; ++i) {
            list.push(flag_json(values[i]));
        }
        out.set(f.name, std::move(list));
    }
    void system_time(const FieldInfo& f, SYSTEMTIME& t) override {
        Json o = Json::object();
        for (const TimeField& field : kTimeFields) {
            o.set(field.name, Json::integer(t.*field.member));
        }
        out.set(f.name, std::move(o));
    }
    // Goes through record_to_json again, so nesting can have any depth, and a member whose class
    // the catalog lacks appears as null.
    void record(const FieldInfo& f, CBase& member) override {
        out.set(f.name, record_to_json(member));
    }
    void records(const FieldInfo& f, RecordList& list) override {
        Json items = Json::array();
        for (std::size_t i = 0; i < list.size(); ++i) {
            items.push(record_to_json(list.at(i)));
        }
        out.set(f.name, std::move(items));
    }
};

// The sizes are compared first because std::equal gets no end for b and would read past a shorter
// one. The casts to unsigned char are needed because std::tolower is undefined for negative char
// values.
bool same_letters(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Edits (insertions, deletions, substitutions, swaps of neighbours) between two short names.
std::size_t distance(const std::string& a, const std::string& b) {
    // d[i][j] holds the edits between the first i characters of a and the first j of b, so the
    // answer ends up in the last cell. The extra row and column stand for the empty prefix.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    // Against an empty prefix the cost is the length of the other one: i deletions here, j
    // insertions in the next loop.
    for (std::size_t i = 0; i <= a.size(); ++i) {
        d[i][0] = i;
    }
    for (std::size_t j = 0; j <= b.size(); ++j) {
        d[0][j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // Counts a swap of neighbours as one edit: for "ab" and "ba" the step above gives 2,
            // and this gives d[0][0] + 1 = 1. The tests on i and j come first because the cells
            // and characters two back exist only from 2 on.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// The words a flag takes: 1 for set, 0 for cleared, -1 for none of them.
int flag_word(const std::string& text) {
    // The whole text has to match, case aside: "Yes" is 1 and "OFF" is 0, but " on" with a space
    // is none of them.
    static const char* const kSet[] = {"true", "yes", "on", "1"};
    static const char* const kCleared[] = {"false", "no", "off", "0"};
    for (const char* w : kSet) {
        if (same_letters(text, w)) {
            return 1;
        }
    }
    for (const char* w : kCleared) {
        if (same_letters(text, w)) {
            return 0;
        }
    }
    return -1;
}

// Used both in error messages and in the field descriptions, so the two agree. Bounds 0 and 1 give
// "0 or 1", bounds 1 and 3 give "1 to 3", and the field's values text, if there is one, follows in
// brackets.
std::string allowed_text(const FieldInfo& f) {
    std::string text = std::to_string(f.low) + " to " + std::to_string(f.high);
    if (f.high == f.low + 1) {
        text = std::to_string(f.low) + " or " + std::to_string(f.high);
    }
    if (f.values[0] != 0) {
        text += " (" + std::string(f.values) + ")";
    }
    return text;
}

// Stores the JSON members into the record as the visit reaches each field. The first error is kept
// and turns all later visits into no-ops, but fields stored before it stay changed. A caller must
// run the visit first and finish afterwards.
class JsonReader final : public FieldVisitor {
public:
    JsonReader(const Json& fields, std::string prefix, bool force)
        : fields_(fields), prefix_(std::move(prefix)), force_(force) {}

    // Looks for JSON members that no visited field asked for, and reports the first one. This
    // makes sense only without an earlier error: once there is one, take stops recording names,
    // and valid members would look unknown. On success error is set to the empty string.
    bool finish(std::string& error) {
        if (error_.empty()) {
            for (const Json::Member& m : fields_.members()) {
                if (seen_.count(m.first) == 0) {
                    error_ = prefix_ + m.first + ": no such field";
                    const std::string closest =
                        nearest_name(m.first, std::vector<std::string>(seen_.begin(), seen_.end()));
                    if (!closest.empty()) {
                        error_ += " (did you mean " + closest + "?)";
                    }
                    break;
                }
            }
        }
        error = error_;
        return error_.empty();
    }

    void flag(const FieldInfo& f, BYTE& value) override {
        if (const Json* j = take(f.name)) {
            read_flag(f.name, *j, value);
        }
    }
    void word(const FieldInfo& f, DWORD& value) override {
        // The range given to whole is that of DWORD, so the cast below cannot change the number.
        // An absent member skips the store and the field keeps its value.
        if (const Json* j = take(f.name); j != nullptr && whole(f, *j, 0, 0xFFFFFFFFll)) {
            value = static_cast<DWORD>(j->as_integer());
        }
    }
    void signed_word(const FieldInfo& f, LONG& value) override {
        // The ll suffix makes the limit a signed 64-bit constant before the minus applies; without
        // it 0x80000000 would be unsigned and stay positive.
        if (const Json* j = take(f.name);
            j != nullptr && whole(f, *j, -0x80000000ll, 0x7FFFFFFFll)) {
            value = static_cast<LONG>(j->as_integer());
        }
    }
    void text(const FieldInfo& f, std::string& value) override {
        if (const Json* j = take(f.name); j != nullptr && is_string(f.name, *j)) {
            // Converted into a local so that a failure leaves the record's text as it was.
            std::string converted;
            if (!utf8_to_ansi(j->as_string(), converted)) {
                fail(f.name, "the text does not fit the ANSI code page");
                return;
            }
            value = std::move(converted);
        }
    }
    void wide(const FieldInfo& f, std::u16string& value) override {
        if (const Json* j = take(f.name); j != nullptr && is_string(f.name, *j)) {
            std::u16string converted;
            if (!utf8_to_utf16(j->as_string(), converted)) {
                fail(f.name, "not UTF-8 text");
                return;
            }
            value = std::move(converted);
        }
    }
    void wide_list(const FieldInfo& f, std::vector<std::u16string>& value) override {
        const Json* j = take(f.name);
        if (j == nullptr || !is_array(f.name, *j)) {
            return;
        }
        // The new list is built aside and replaces the old one in one move at the end: a bad item
        // leaves the field untouched, and a good list does not add to the old items.
        std::vector<std::u16string> list;
        for (const Json& item : j->items()) {
            std::u16string s;
            if (!item.is(Json::Kind::string) || !utf8_to_utf16(item.as_string(), s)) {
                fail(f.name, "expected a list of UTF-8 strings");
                return;
            }
            list.push_back(std::move(s));
        }
        value = std::move(list);
    }
    void text_list(const FieldInfo& f, std::vector<std::string>& value) override {
        const Json* j = take(f.name);
        if (j == nullptr || !is_array(f.name, *j)) {
            return;
        }
        std::vector<std::string> list;
        for (const Json& item : j->items()) {
            std::string s;
            if (!item.is(Json::Kind::string) || !utf8_to_ansi(item.as_string(), s)) {
                fail(f.name, "expected a list of strings that fit the ANSI code page");
                return;
            }
            list.push_back(std::move(s));
        }
        value = std::move(list);
    }
    void signed_words(const FieldInfo& f, std::vector<LONG>& value) override {
        const Json* j = take(f.name);
        if (j == nullptr || !is_array(f.name, *j)) {
            return;
        }
        std::vector<LONG> list;
        for (const Json& item : j->items()) {
            // Only the name is passed on from the field, so each item is held to the range of LONG
            // given here, and a message names the list without the item's position.
            if (!whole(FieldInfo{f.name}, item, -0x80000000ll, 0x7FFFFFFFll)) {
                return;
            }
            list.push_back(static_cast<LONG>(item.as_integer()));
        }
        value = std::move(list);
    }
    void bytes(const FieldInfo& f, std::vector<BYTE>& value) override {
        const Json* j = take(f.name);
        if (j == nullptr || !is_array(f.name, *j)) {
            return;
        }
        std::vector<BYTE> list;
        for (const Json& item : j->items()) {
            if (!whole(FieldInfo{f.name}, item, 0, 255)) {
                return;
            }
            list.push_back(static_cast<BYTE>(item.as_integer()));
        }
        value = std::move(list);
    }
    void flags(const FieldInfo& f, BYTE* values, std::size_t count) override {
        const Json* j = take(f.name);
        if (j == nullptr || !is_array(f.name, *j)) {
            return;
        }
        // The flags live in an array of fixed size owned by the record, so a shorter or longer
        // list is refused and cannot run past its end or leave a part unset.
        if (j->items().size() != count) {
            fail(f.name, "expected a list of " + std::to_string(count) + " flags");
            return;
        }
        // Read into a temporary first, so one bad flag leaves all the record's flags as they were.
        std::vector<BYTE> read(count);
        for (std::size_t i = 0; i < count; ++i) {
            if (!read_flag(f.name, j->items()[i], read[i])) {
                return;
            }
        }
        std::copy(read.begin(), read.end(), values);
    }
    void system_time(const FieldInfo& f, SYSTEMTIME& t) override {
        const Json* j = take(f.name);
        if (j == nullptr || !is_object(f.name, *j)) {
            return;
        }
        // Starts from the present value, so an object naming only wHour changes the hour and keeps
        // the rest. The copy reaches the record only after every check has passed.
        SYSTEMTIME read = t;
        std::size_t known = 0;
        for (const TimeField& field : kTimeFields) {
            if (const Json* value = j->find(field.name)) {
                // Kept in a named local because the field info made from it takes a bare pointer
                // to its characters, which must live through the call to whole.
                const std::string path = std::string(f.name) + "." + field.name;
                // Two ranges apply: the calendar range, which force lifts, and that of WORD, which
                // it does not. A wMonth of 13 is refused unless forced; 70000 is refused either
                // way.
                if (!whole(ranged(path.c_str(), "", field.low, field.high), *value, 0, 0xFFFF)) {
                    return;
                }
                read.*field.member = static_cast<WORD>(value->as_integer());
                ++known;
            }
        }
        // Counting finds stray names without a second lookup: an object with wHour and "hour" has
        // two members but only one known field, so it is refused.
        if (known != j->members().size()) {
            fail(f.name,
                 "the calendar fields are wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, "
                 "wSecond and wMilliseconds");
            return;
        }
        t = read;
    }
    void record(const FieldInfo& f, CBase& member) override {
        if (const Json* j = take(f.name); j != nullptr && is_object(f.name, *j)) {
            // The prefix grows with each level, so an error deep inside names the full path, such
            // as "Outer.Inner".
            nested(member, *j, prefix_ + f.name + ".");
        }
    }
    void records(const FieldInfo& f, RecordList& list) override {
        const Json* j = take(f.name);
        if (j == nullptr || !is_array(f.name, *j)) {
            return;
        }
        // All items are checked before the resize below, so a list with something other than an
        // object in it leaves the record's list at its old length.
        for (const Json& item : j->items()) {
            if (!is_object(f.name, item)) {
                return;
            }
        }
        list.resize(j->items().size());
        // Stops at the first element that fails; the elements before it keep their new values.
        // Fields an object does not name keep what the element holds after the resize.
        for (std::size_t i = 0; i < j->items().size() && error_.empty(); ++i) {
            nested(list.at(i), j->items()[i], prefix_ + f.name + "[" + std::to_string(i) + "].");
        }
    }

private:
    // Every visit passes through here. Once an error is set it returns null, which the visits
    // treat like an absent member. The name is recorded even when the JSON lacks it, because
    // finish compares against, and suggests from, all the fields of the kind.
    const Json* take(const char* name) {
        if (!error_.empty()) {
            return nullptr;
        }
        seen_.insert(name);
        return fields_.find(name);
    }
    // Keeps the first failure only, since that is the one the user has to mend first.
    void fail(const std::string& name, const std::string& why) {
        if (error_.empty()) {
            error_ = prefix_ + name + ": " + why;
        }
    }
    // Accepts a JSON boolean, one of the flag words, or the numbers 0 and 1. With force a number
    // up to 255 is stored as it is, so 7 stays 7, but the string "7" is refused even then. The
    // value is written only on success.
    bool read_flag(const char* name, const Json& j, BYTE& value) {
        int word = -1;
        if (j.is(Json::Kind::boolean)) {
            word = j.as_bool() ? 1 : 0;
        } else if (j.is(Json::Kind::string)) {
            word = flag_word(j.as_string());
        } else if (j.is(Json::Kind::integer) && (j.as_integer() == 0 || j.as_integer() == 1)) {
            word = static_cast<int>(j.as_integer());
        } else if (force_ && j.is(Json::Kind::integer) && j.as_integer() >= 0 &&
                   j.as_integer() <= 255) {
            value = static_cast<BYTE>(j.as_integer());
            return true;
        }
        if (word < 0) {
            fail(name, std::string("takes true or false (yes/no, on/off, 1/0)") +
                           (force_ ? "" : "; --force stores another byte value"));
            return false;
        }
        value = static_cast<BYTE>(word);
        return true;
    }
    // A whole number the type can hold and, unless forced, one the field means.
    bool whole(const FieldInfo& f, const Json& j, long long low, long long high) {
        // The limits of the type hold even when forced, because the callers cast the number right
        // after this and would otherwise cut it.
        if (!j.is(Json::Kind::integer) || j.as_integer() < low || j.as_integer() > high) {
            fail(f.name, "expected a whole number from " + std::to_string(low) + " to " +
                             std::to_string(high));
            return false;
        }
        // Applies the field's own meaning, when it has bounds: for a field of 1 to 3, the value 5
        // passes the type check and fails here, and force skips this step.
        if (!force_ && f.bounded() && (j.as_integer() < f.low || j.as_integer() > f.high)) {
            fail(f.name, "takes " + allowed_text(f) + "; --force stores any value from " +
                             std::to_string(low) + " to " + std::to_string(high));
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
    // Gives the member a reader of its own, so that names seen in the outer record do not count as
    // known in the inner one. Force carries over to every level.
    void nested(CBase& member, const Json& j, const std::string& prefix) {
        JsonReader inner(j, prefix, force_);
        std::string error;
        if (!describe_fields(member, inner) || !inner.finish(error)) {
            // Assigned directly and not through fail, because the inner message already begins
            // with the full path and fail would put the outer prefix in front again.
            error_ = error.empty() ? prefix + ": cannot be set" : error;
        }
    }

    // A reference, so the Json object has to outlive the reader.
    const Json& fields_;
    std::string prefix_;
    bool force_;
    // Being a set, it hands nearest_name its candidates in sorted order, so of two equally near
    // names the one that sorts first is suggested.
    std::set<std::string> seen_;
    std::string error_;
};

// The description of a kind's fields, from a default record of it.
class DocWriter final : public FieldVisitor {
public:
    // Inner writers append to the same list, so the rows of a nested record follow its own row
    // directly, with a longer prefix and one more level of depth.
    DocWriter(std::vector<FieldDoc>& out, std::string prefix, int depth)
        : out_(out), prefix_(std::move(prefix)), depth_(depth) {}

    void flag(const FieldInfo& f, BYTE& value) override {
        add(f, "flag", flag_json(value), "true or false");
    }
    void word(const FieldInfo& f, DWORD& value) override {
        // Without bounds the field's values text stands alone, and it may be empty, which means
        // any value of the type.
        add(f, "u32", Json::integer(value), f.bounded() ? allowed_text(f) : f.values);
    }
    void signed_word(const FieldInfo& f, LONG& value) override {
        add(f, "i32", Json::integer(value), f.bounded() ? allowed_text(f) : f.values);
    }
    void text(const FieldInfo& f, std::string& value) override {
        add(f, "narrow text", Json::string(ansi_to_utf8(value)), "");
    }
    void wide(const FieldInfo& f, std::u16string& value) override {
        add(f, "wide text", Json::string(utf16_to_utf8(value)), "");
    }
    void wide_list(const FieldInfo& f, std::vector<std::u16string>& value) override {
        // Renders the default through the JSON writer so that it looks just as the JSON form shows
        // it. The lookup below finds the member because the call before it has just set it under
        // the same name.
        JsonWriter w;
        w.wide_list(f, value);
        add(f, "list of wide text", *w.out.find(f.name), "");
    }
    void text_list(const FieldInfo& f, std::vector<std::string>& value) override {
        JsonWriter w;
        w.text_list(f, value);
        add(f, "list of narrow text", *w.out.find(f.name), "");
    }
    void signed_words(const FieldInfo& f, std::vector<LONG>& value) override {
        JsonWriter w;
        w.signed_words(f, value);
        add(f, "list of i32", *w.out.find(f.name), "");
    }
    void bytes(const FieldInfo& f, std::vector<BYTE>& value) override {
        JsonWriter w;
        w.bytes(f, value);
        add(f, "list of bytes (0 to 255)", *w.out.find(f.name), "");
    }
    void flags(const FieldInfo& f, BYTE* values, std::size_t count) override {
        JsonWriter w;
        w.flags(f, values, count);
        add(f, "list of " + std::to_string(count) + " flags", *w.out.find(f.name),
            "true or false each");
    }
    void system_time(const FieldInfo& f, SYSTEMTIME& t) override {
        // The row for the time itself has no default; the calendar fields that follow carry
        // theirs. Those rows are filled by hand because they need a path and depth one level
        // further in, and they have no meaning text.
        add(f, "calendar time", Json(), "");
        for (const TimeField& field : kTimeFields) {
            FieldDoc d;
            d.path = prefix_ + f.name + "." + field.name;
            d.type = "u16";
            d.default_value = Json::integer(t.*field.member);
            d.allowed = std::to_string(field.low) + " to " + std::to_string(field.high);
            d.depth = depth_ + 1;
            out_.push_back(std::move(d));
        }
    }
    void record(const FieldInfo& f, CBase& member) override {
        // A class the catalog lacks shows as "?" and gets no inner rows, since describe_fields
        // then has nothing to visit.
        const RecordKind* kind = kind_of(member);
        add(f, std::string("record ") + (kind != nullptr ? kind->class_name : "?"), Json(), "");
        DocWriter inner(out_, prefix_ + f.name + ".", depth_ + 1);
        describe_fields(member, inner);
    }
    void records(const FieldInfo& f, RecordList& list) override {
        add(f, std::string("list of ") + list.element_class(), Json::array(), "");
        list.resize(1);  // a default element, on the caller's own default record
        DocWriter inner(out_, prefix_ + f.name + "[].", depth_ + 1);
        describe_fields(list.at(0), inner);
        // Drops the sample element again, so the default record ends with an empty list, as the
        // row above says.
        list.resize(0);
    }

private:
    void add(const FieldInfo& f, std::string type, Json value, std::string allowed) {
        FieldDoc d;
        d.path = prefix_ + f.name;
        d.type = std::move(type);
        d.default_value = std::move(value);
        d.allowed = std::move(allowed);
        d.meaning = f.meaning;
        d.depth = depth_;
        out_.push_back(std::move(d));
    }

    std::vector<FieldDoc>& out_;
    std::string prefix_;
    int depth_;
};

}  // namespace

namespace {

// Changes each value in place so that it cannot equal the old one. It keeps no state, which lets
// it pass itself on to nested records.
class Alterer final : public FieldVisitor {
public:
    // Any set byte becomes 0, so 7 turns into 0 and not into another set value.
    void flag(const FieldInfo& /*field*/, BYTE& value) override { value = value == 0 ? 1 : 0; }
    // Unsigned arithmetic wraps, so the largest value becomes 0, which still differs.
    void word(const FieldInfo& /*field*/, DWORD& value) override { ++value; }
    void signed_word(const FieldInfo& /*field*/, LONG& value) override {
        // Added as DWORD because signed overflow is undefined: 0x7FFFFFFF becomes the lowest LONG.
        value = static_cast<LONG>(static_cast<DWORD>(value) + 1);
    }
    void text(const FieldInfo& /*field*/, std::string& value) override { value += '~'; }
    void wide(const FieldInfo& /*field*/, std::u16string& value) override { value += u'~'; }
    void wide_list(const FieldInfo& /*field*/, std::vector<std::u16string>& value) override {
        value.emplace_back(u"~");
    }
    void text_list(const FieldInfo& /*field*/, std::vector<std::string>& value) override {
        value.emplace_back("~");
    }
    void signed_words(const FieldInfo& /*field*/, std::vector<LONG>& value) override {
        value.push_back(1);
    }
    void bytes(const FieldInfo& /*field*/, std::vector<BYTE>& value) override {
        value.push_back(1);
    }
    void flags(const FieldInfo& /*field*/, BYTE* values, std::size_t count) override {
        for (std::size_t i = 0; i < count; ++i) {
            values[i] = values[i] == 0 ? 1 : 0;
        }
    }
    void system_time(const FieldInfo& /*field*/, SYSTEMTIME& t) override {
        for (const TimeField& field : kTimeFields) {
            // The results may leave the calendar range, as a wMonth of 12 becomes 13; what counts
            // here is only that each field differs.
            t.*field.member = static_cast<WORD>(t.*field.member + 1);
        }
    }
    void record(const FieldInfo& /*field*/, CBase& member) override {
        describe_fields(member, *this);
    }
    void records(const FieldInfo& /*field*/, RecordList& list) override {
        // Grown before the loop, so that the added element is altered too and even an empty list
        // ends up different.
        list.resize(list.size() + 1);
        for (std::size_t i = 0; i < list.size(); ++i) {
            describe_fields(list.at(i), *this);
        }
    }
};

}  // namespace

// A record of a class the catalog lacks is left unchanged, without notice.
void alter_every_field(CBase& record) {
    Alterer alterer;
    describe_fields(record, alterer);
}

// One-sided: it lists the lines of a that b does not have. If a has one list element and b none,
// the paths are those inside "List[0]"; with the two exchanged, the single path is "List", from
// the line for the empty list.
std::vector<std::string> differing_paths(const Json& a, const Json& b) {
    const std::vector<std::string> theirs = flatten_fields(b);
    const std::set<std::string> other(theirs.begin(), theirs.end());
    std::vector<std::string> paths;
    for (const std::string& line : flatten_fields(a)) {
        if (other.count(line) == 0) {
            // Cut at the first " = ", since a text value further on may contain the same
            // characters.
            paths.push_back(line.substr(0, line.find(" = ")));
        }
    }
    return paths;
}

Json record_to_json(CBase& record) {
    JsonWriter writer;
    if (!describe_fields(record, writer)) {
        return Json();
    }
    // The move has to be written out: a member of a local object is not moved by itself on return
    // and would be copied.
    return std::move(writer.out);
}

// The visit comes before finish, and a record that cannot be described gets its own message in
// place of the reader's. An empty object is valid and changes nothing.
bool record_from_json(CBase& record, const Json& fields, std::string& error, bool force) {
    if (!fields.is(Json::Kind::object)) {
        error = "the settings must be a JSON object of fields";
        return false;
    }
    JsonReader reader(fields, "", force);
    if (!describe_fields(record, reader)) {
        error = "the record has no fields the tools know";
        return false;
    }
    return reader.finish(error);
}

// Works on a default record made here and thrown away afterwards, so the writer may resize its
// lists freely. The kind is already known, so its fields function is called without a lookup by
// class.
std::vector<FieldDoc> describe_kind(const RecordKind& kind) {
    std::vector<FieldDoc> docs;
    std::unique_ptr<CBase> record = make_record(kind);
    if (record != nullptr) {
        DocWriter writer(docs, "", 0);
        kind.fields(*record, writer);
    }
    return docs;
}

Json field_docs_json(const std::vector<FieldDoc>& docs) {
    Json list = Json::array();
    for (const FieldDoc& d : docs) {
        Json j = Json::object();
        j.set("path", Json::string(d.path));
        j.set("type", Json::string(d.type));
        j.set("default", d.default_value);
        // An empty text means no restriction and is written as null, so a consumer can tell it
        // from a rule. The depth is not written; the path shows the nesting.
        j.set("allowed", d.allowed.empty() ? Json() : Json::string(d.allowed));
        j.set("meaning", Json::string(d.meaning));
        list.push(std::move(j));
    }
    return list;
}

// A match that differs only in case wins at once. Otherwise the fewest edits win, and the first
// candidate wins a tie. For "whuor" the name "wHour" is two edits away, one for the letter case
// and one for the swap, which is still near enough.
std::string nearest_name(const std::string& name, const std::vector<std::string>& candidates) {
    std::string best;
    // One more than the two edits allowed: the comparison below is strict, so a distance of 3 is
    // never taken.
    std::size_t best_distance = 3;
    for (const std::string& c : candidates) {
        if (same_letters(name, c)) {
            return c;
        }
        // The edit table grows with the product of both lengths, so a name over 40 characters
        // skips it and can match only by its letters.
        const std::size_t d = name.size() > 40 ? 3 : distance(name, c);
        if (d < best_distance) {
            best_distance = d;
            best = c;
        }
    }
    return best;
}

// ---- the text form ----

namespace {

// Walks down to the plain values: {"A":{"B":1},"L":[{"C":2}],"N":[1,2]} gives lines for A.B,
// L[0].C and N. An object without members gives no line at all.
void flatten_into(const Json& value, const std::string& path, std::vector<std::string>& out) {
    if (value.is(Json::Kind::object)) {
        for (const Json::Member& m : value.members()) {
            flatten_into(m.second, path.empty() ? m.first : path + "." + m.first, out);
        }
        return;
    }
    // The first item decides for the whole array. The test for an empty one must come before it,
    // and sends an empty list to the single line at the end, so that it still shows.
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
    // For "List[2].Name" from position 0 the name is "List", the index is 2, and at ends on 8, the
    // start of "Name".
    const std::size_t end = path.find_first_of(".[", at);
    name = path.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? path.size() : end;
    indexes.clear();
    while (at < path.size() && path[at] == '[') {
        const std::size_t close = path.find(']', at);
        // Refuses a missing bracket, empty brackets and more than seven digits; that limit keeps
        // the index far from overflowing in the sum below.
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
    // After the name and its indexes only a dot may follow, and something must come after the dot,
    // so "A." and "A[0]B" are refused.
    if (at < path.size()) {
        if (path[at] != '.') {
            return false;
        }
        ++at;
        if (at == path.size()) {
            return false;
        }
    }
    // An empty name, as in ".A" or "[0]", is no step.
    return !name.empty();
}

}  // namespace

std::vector<std::string> flatten_fields(const Json& fields) {
    std::vector<std::string> out;
    flatten_into(fields, "", out);
    return out;
}

// Changes the Json object only, and only at the end, so a failed call leaves it as it was. Whether
// the new value suits the field is not checked here but by record_from_json.
bool set_field_path(Json& fields, const std::string& path, const std::string& value_text,
                    std::string& error) {
    Json* at = &fields;
    std::size_t position = 0;
    std::string name;
    std::vector<std::size_t> indexes;
    while (position < path.size()) {
        // The step is taken before the type is tested, so both a malformed path and a path that
        // goes on below a plain value end with the same message.
        if (!step(path, position, name, indexes) || !at->is(Json::Kind::object)) {
            error = path + ": not a field path";
            return false;
        }
        Json* next = at->find(name);
        if (next == nullptr) {
            std::vector<std::string> names;
            for (const Json::Member& m : at->members()) {
                names.push_back(m.first);
            }
            error = path + ": no such field";
            if (const std::string closest = nearest_name(name, names); !closest.empty()) {
                error += " (did you mean " + closest + "?)";
            }
            return false;
        }
        at = next;
        // Indexes also reach into lists of plain values: "N[1]" sets one item, although the text
        // form shows such a list as one line.
        for (const std::size_t index : indexes) {
            if (!at->is(Json::Kind::array) || index >= at->items().size()) {
                error = path + ": no such element";
                return false;
            }
            at = &at->items()[index];
        }
    }
    // Reached with an empty path, for which the loop never runs; without this test the whole
    // object would be replaced.
    if (at == &fields) {
        error = "no field named";
        return false;
    }
    // A string field takes the text as it is (Text=123 is the text "123") unless it is quoted;
    // other fields take JSON, and a plain word stays a string for the error to name.
    std::string parse_error;
    Json value = Json::parse(value_text, &parse_error);
    // For a string field, 123 becomes the text "123", and a quoted "123" is parsed and loses its
    // quotes. For a number field, 123 stays a number, while abc does not parse and is stored as a
    // string.
    if (!parse_error.empty() || (at->is(Json::Kind::string) && !value.is(Json::Kind::string))) {
        value = Json::string(value_text);
    }
    *at = std::move(value);
    return true;
}

}  // namespace tsl::tools
