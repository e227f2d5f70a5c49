// A small JSON value for the tools: what tslctl prints with --json and reads back for
// "settings set --json". Text is UTF-8. Numbers are integers only (every field the tools show is
// one); a number with a fraction or an exponent is refused rather than rounded. Objects keep their
// members in the order they were added or read, and a repeated member name is refused.
//
// The reader takes any text from outside: it never reads past the text, and it refuses nesting
// deeper than kMaxDepth, so a hostile document costs no more than its own length.
//
// A value owns its members. One thread at a time per value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tsl::tools {

class Json {
public:
    enum class Kind { null, boolean, integer, string, array, object };
    using Member = std::pair<std::string, Json>;

    static constexpr int kMaxDepth = 64;

    Json() = default;
    static Json boolean(bool value);
    static Json integer(std::int64_t value);
    static Json string(std::string value);
    static Json array();
    static Json object();

    Kind kind() const { return kind_; }
    bool is(Kind k) const { return kind_ == k; }
    bool as_bool() const { return bool_; }
    std::int64_t as_integer() const { return integer_; }
    const std::string& as_string() const { return string_; }
    const std::vector<Json>& items() const { return items_; }
    std::vector<Json>& items() { return items_; }
    const std::vector<Member>& members() const { return members_; }
    std::vector<Member>& members() { return members_; }

    // Arrays: appends. Objects: sets the member (replacing one of the same name).
    void push(Json value);
    void set(const std::string& name, Json value);
    // The member of that name, or none.
    const Json* find(const std::string& name) const;
    Json* find(const std::string& name);

    // Compact with indent < 0, else pretty-printed with that many blanks per level.
    std::string dump(int indent = -1) const;

    // Parses a whole document (blanks around it allowed). On failure the result is null and
    // `error` (when given) says what and where.
    static Json parse(std::string_view text, std::string* error = nullptr);

private:
    void dump_to(std::string& out, int indent, int level) const;

    Kind kind_ = Kind::null;
    bool bool_ = false;
    std::int64_t integer_ = 0;
    std::string string_;
    std::vector<Json> items_;
    std::vector<Member> members_;
};

// The text as a JSON string literal, quotes included.
std::string json_quote(std::string_view text);

}  // namespace tsl::tools
