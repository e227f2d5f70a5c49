/*
 * Builds, searches, writes and reads JSON values. Writing recurses through dump_to, which walks a
 * value's children and appends to one shared string, with json_quote escaping strings and member
 * names. Reading runs a recursive descent parser over a text view: value() picks a reader by the
 * next character, and the array and object readers call value() again with a greater depth. The
 * parser's methods share one read position and one error message, and the first failure ends the
 * whole parse, so a half-built value never leaves Json::parse.
 */
#include "tools/common/json.h"

#include <cstdio>
#include <limits>
#include <set>

namespace tsl::tools {

// Like the other factories, this fills only the field that matches kind_. The rest keep their
// defaults, so as_integer() on a boolean gives 0 rather than failing.
Json Json::boolean(bool value) {
    Json j;
    j.kind_ = Kind::boolean;
    j.bool_ = value;
    return j;
}

Json Json::integer(std::int64_t value) {
    Json j;
    j.kind_ = Kind::integer;
    j.integer_ = value;
    return j;
}

Json Json::string(std::string value) {
    Json j;
    j.kind_ = Kind::string;
    j.string_ = std::move(value);
    return j;
}

Json Json::array() {
    Json j;
    j.kind_ = Kind::array;
    return j;
}

Json Json::object() {
    Json j;
    j.kind_ = Kind::object;
    return j;
}

// Does not look at kind_. On a value that was not made by array(), the item is stored but dump_to
// never prints it.
void Json::push(Json value) {
    items_.push_back(std::move(value));
}

// Keeps names unique by searching before it adds, so filling an object this way costs a linear
// search per member. As with push, kind_ is not changed: start from object().
void Json::set(const std::string& name, Json value) {
    // A replaced member keeps its place in the order; only a new name goes to the end.
    if (Json* existing = find(name)) {
        *existing = std::move(value);
        return;
    }
    members_.emplace_back(name, std::move(value));
}

// Searches in stored order, and finds nothing when the value is not an object, as members_ is then
// normally empty. The pointer goes into the members_ vector, so adding a member afterwards can
// leave it dangling.
const Json* Json::find(const std::string& name) const {
    for (const Member& m : members_) {
        if (m.first == name) {
            return &m.second;
        }
    }
    return nullptr;
}

Json* Json::find(const std::string& name) {
    for (Member& m : members_) {
        if (m.first == name) {
            return &m.second;
        }
    }
    return nullptr;
}

// Bytes from 0x80 up are copied as they are, which keeps UTF-8 sequences intact; their validity is
// not checked.
std::string json_quote(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, a byte such as 0xC3 would be negative and pass the test for below
        // 0x20, so the comparison uses the unsigned value.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (u < 0x20 || u == 0x7F) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", u);
                    out += escape;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

// Appends this value at the current end of out. The caller has already placed the line break and
// blanks before it; level serves only to indent the children and the closing bracket.
void Json::dump_to(std::string& out, int indent, int level) const {
    // A negative indent writes nothing here, which gives the compact form; an indent of 0 still
    // breaks lines but adds no blanks. With indent 2, a member at level 1 starts after two blanks.
    const auto newline = [&](int at) {
        if (indent >= 0) {
            out += '\n';
            out.append(static_cast<std::size_t>(indent) * static_cast<std::size_t>(at), ' ');
        }
    };
    switch (kind_) {
        case Kind::null:
            out += "null";
            break;
        case Kind::boolean:
            out += bool_ ? "true" : "false";
            break;
        case Kind::integer:
            out += std::to_string(integer_);
            break;
        case Kind::string:
            out += json_quote(string_);
            break;
        case Kind::array:
            // Without this case an empty array would be split over two lines in the pretty form.
            if (items_.empty()) {
                out += "[]";
                break;
            }
            out += '[';
            for (std::size_t i = 0; i < items_.size(); ++i) {
                if (i != 0) {
                    out += ',';
                }
                newline(level + 1);
                items_[i].dump_to(out, indent, level + 1);
            }
            newline(level);
            out += ']';
            break;
        case Kind::object:
            if (members_.empty()) {
                out += "{}";
                break;
            }
            out += '{';
            for (std::size_t i = 0; i < members_.size(); ++i) {
                if (i != 0) {
                    out += ',';
                }
                newline(level + 1);
                out += json_quote(members_[i].first);
                out += indent >= 0 ? ": " : ":";
                members_[i].second.dump_to(out, indent, level + 1);
            }
            newline(level);
            out += '}';
            break;
    }
}

std::string Json::dump(int indent) const {
    std::string out;
    dump_to(out, indent, 0);
    return out;
}

namespace {

// Each reading method starts at at_ and, on success, leaves it just past what it read. On failure
// it returns false after fail() has stored the message, and callers must return at once without
// moving at_, because error() reports that position. One parser reads one document.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    bool document(Json& out) {
        skip_blanks();
        if (!value(out, 0)) {
            return false;
        }
        skip_blanks();
        return at_ == text_.size() || fail("text after the value");
    }

    std::string error() const { return error_ + " at offset " + std::to_string(at_); }

private:
    // Always returns false, so a caller can record the message and leave in one statement.
    bool fail(const char* what) {
        if (error_.empty()) {
            error_ = what;
        }
        return false;
    }

    void skip_blanks() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\n' || text_[at_] == '\r')) {
            ++at_;
        }
    }

    // substr cuts the word short at the end of the text, so "tru" simply compares unequal. What
    // follows the word is left to the caller: "truex" passes here and fails on the x.
    bool literal(std::string_view word) {
        if (text_.substr(at_, word.size()) != word) {
            return fail("unknown word");
        }
        at_ += word.size();
        return true;
    }

    // Expects blanks to be skipped already. Anything that starts no other kind goes to number(),
    // which also rejects stray characters such as the ] in "[1,]".
    bool value(Json& out, int depth) {
        // Bounds the recursion and so the stack. The outermost value has depth 0, so 64 nested
        // arrays are accepted if the innermost is empty, while a number inside it would be at
        // depth 64 and is refused.
        if (depth >= Json::kMaxDepth) {
            return fail("nested too deeply");
        }
        if (at_ >= text_.size()) {
            return fail("a value is missing");
        }
        const char c = text_[at_];
        if (c == '{') {
            return object(out, depth);
        }
        if (c == '[') {
            return array(out, depth);
        }
        if (c == '"') {
            std::string s;
            if (!string(s)) {
                return false;
            }
            out = Json::string(std::move(s));
            return true;
        }
        if (c == 't') {
            out = Json::boolean(true);
            return literal("true");
        }
        if (c == 'f') {
            out = Json::boolean(false);
            return literal("false");
        }
        if (c == 'n') {
            out = Json();
            return literal("null");
        }
        return number(out);
    }

    bool number(Json& out) {
        bool negative = false;
        if (at_ < text_.size() && text_[at_] == '-') {
            negative = true;
            ++at_;
        }
        if (at_ >= text_.size() || text_[at_] < '0' || text_[at_] > '9') {
            return fail("not a value");
        }
        // A lone 0 is fine, and "-0" reads as 0; "01" is refused.
        if (text_[at_] == '0' && at_ + 1 < text_.size() && text_[at_ + 1] >= '0' &&
            text_[at_ + 1] <= '9') {
            return fail("a number with a leading zero");
        }
        // Gathered as a negative number, whose range is the larger one.
        std::int64_t value = 0;
        constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
            const int digit = text_[at_] - '0';
            // Tests before multiplying, since signed overflow is undefined. With
            // -922337203685477580 gathered, a digit 8 gives a limit of the same value and passes,
            // reaching exactly kMin; a digit 9 gives a limit ending in 579 and is refused.
            if (value < (kMin + digit) / 10) {
                return fail("a number too large");
            }
            value = value * 10 - digit;
            ++at_;
        }
        if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E')) {
            return fail("not a whole number");
        }
        // 9223372036854775808 without a sign gathers to kMin, whose negation does not fit in 64
        // bits.
        if (!negative && value == kMin) {
            return fail("a number too large");
        }
        out = Json::integer(negative ? value : -value);
        return true;
    }

    bool hex4(unsigned& out) {
        // at_ never exceeds the size, so the subtraction cannot wrap around.
        if (text_.size() - at_ < 4) {
            return fail("a short \\u escape");
        }
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[at_++];
            unsigned digit = 0;
            if (c >= '0' && c <= '9') {
                digit = static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                digit = static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                digit = static_cast<unsigned>(c - 'A' + 10);
            } else {
                return fail("a bad \\u escape");
            }
            out = out * 16 + digit;
        }
        return true;
    }

    // Splits the code point into groups of six bits behind a lead byte that tells the length: 0xE9
    // becomes C3 A9, and 0x20AC becomes E2 82 AC. Surrogates must be combined or refused before
    // the call, as they are not checked here.
    static void append_utf8(std::string& s, unsigned cp) {
        if (cp < 0x80) {
            s += static_cast<char>(cp);
        } else if (cp < 0x800) {
            s += static_cast<char>(0xC0 | (cp >> 6));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            s += static_cast<char>(0xE0 | (cp >> 12));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            s += static_cast<char>(0xF0 | (cp >> 18));
            s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // Called with at_ on the opening quote. Decoded text is appended to out, so out must be empty
    // on entry.
    bool string(std::string& out) {
        ++at_;  // the opening quote
        for (;;) {
            if (at_ >= text_.size()) {
                return fail("a string without its closing quote");
            }
            const char c = text_[at_++];
            if (c == '"') {
                return true;
            }
            // The cast keeps bytes from 0x80 up, which are negative where char is signed, from
            // being taken for control characters.
            if (static_cast<unsigned char>(c) < 0x20) {
                return fail("a control character in a string");
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size()) {
                return fail("a string without its closing quote");
            }
            const char e = text_[at_++];
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    out += e;
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    unsigned cp = 0;
                    if (!hex4(cp)) {
                        return false;
                    }
                    if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        return fail("a lone low surrogate");
                    }
                    // Characters above 0xFFFF are written as two escapes, a high surrogate and
                    // then a low one; either without the other has no code point and is refused.
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        unsigned low = 0;
                        if (text_.substr(at_, 2) != "\\u") {
                            return fail("a lone high surrogate");
                        }
                        at_ += 2;
                        if (!hex4(low)) {
                            return false;
                        }
                        if (low < 0xDC00 || low > 0xDFFF) {
                            return fail("a lone high surrogate");
                        }
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    append_utf8(out, cp);
                    break;
                }
                default:
                    return fail("an unknown escape");
            }
        }
    }

    bool array(Json& out, int depth) {
        ++at_;
        out = Json::array();
        skip_blanks();
        if (at_ < text_.size() && text_[at_] == ']') {
            ++at_;
            return true;
        }
        // Each round needs a value, so a comma must be followed by another item and a trailing one
        // is refused.
        for (;;) {
            skip_blanks();
            Json item;
            if (!value(item, depth + 1)) {
                return false;
            }
            out.push(std::move(item));
            skip_blanks();
            if (at_ >= text_.size()) {
                return fail("an array without its closing bracket");
            }
            const char c = text_[at_++];
            if (c == ']') {
                return true;
            }
            if (c != ',') {
                return fail("a comma or ] is missing");
            }
        }
    }

    bool object(Json& out, int depth) {
        ++at_;
        out = Json::object();
        // Finds repeated names without searching the member list for each one, which would make a
        // large object's cost grow with the square of its size.
        std::set<std::string> names;
        skip_blanks();
        if (at_ < text_.size() && text_[at_] == '}') {
            ++at_;
            return true;
        }
        for (;;) {
            skip_blanks();
            if (at_ >= text_.size() || text_[at_] != '"') {
                return fail("a member name is missing");
            }
            std::string name;
            if (!string(name)) {
                return false;
            }
            // Inserts a copy, so name is still whole when it is moved into the member below.
            if (!names.insert(name).second) {
                return fail("a member named twice");
            }
            skip_blanks();
            if (at_ >= text_.size() || text_[at_] != ':') {
                return fail("a colon is missing");
            }
            ++at_;
            skip_blanks();
            Json member;
            if (!value(member, depth + 1)) {
                return false;
            }
            // Appends directly instead of through set(), as the name is already known to be new.
            out.members().emplace_back(std::move(name), std::move(member));
            skip_blanks();
            if (at_ >= text_.size()) {
                return fail("an object without its closing brace");
            }
            const char c = text_[at_++];
            if (c == '}') {
                return true;
            }
            if (c != ',') {
                return fail("a comma or } is missing");
            }
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::string error_;
};

}  // namespace

// On success the error text is left untouched.
Json Json::parse(std::string_view text, std::string* error) {
    Parser parser(text);
    Json out;
    if (!parser.document(out)) {
        if (error != nullptr) {
            *error = parser.error();
        }
        // The text "null" also gives a null value, so a caller that must tell it from a failure
        // should pass an empty error string and test whether it was filled.
        return Json();
    }
    return out;
}

}  // namespace tsl::tools
