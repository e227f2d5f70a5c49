// tslctl registry: list, get, set, delete, export and import on the emulated machine's registry
// (both hives), with the values' types. Keys are written HKLM\Path or HKCU\Path (also in full,
// HKEY_LOCAL_MACHINE\Path). In JSON a value is {"name", "type", "value"}: text for sz and
// expand_sz, a number for dword and qword, a list of texts for multi_sz, hex for the other types.
//
// An import file is data: it names keys and typed values, and importing sets exactly those
// values (creating the keys); nothing in it is run or looked up elsewhere. It is checked whole
// before the first value is written, so a file with a mistake changes nothing.
#include <cerrno>
#include <fstream>
#include <iostream>
#include <sstream>

#include "tessaline/platform/registry.h"
#include "tools/common/machine.h"
#include "tools/common/record_fields.h"
#include "tools/tslctl/commands.h"

namespace tsl::tslctl {

using tools::Json;

namespace {

// The limit applies to the text of an import before it is parsed: 16 * 1024 * 1024 is 16777216
// bytes, and an input of exactly that size still passes.
constexpr std::size_t kLargestImport = std::size_t{16} * 1024 * 1024;
// Bounds the recursion of export_key, with the key the export starts from counted as depth 0.
constexpr int kDeepestKey = 64;

// A key as the commands pass it around, filled by parse_key; `hive` stays null until that
// succeeds. text() writes the short hive name whatever the user typed, and parse_key can read the
// result again, which is what lets an exported key name be imported.
struct KeyPath {
    HKEY hive = nullptr;
    std::string hive_name;  // HKLM or HKCU
    std::string path;       // below the hive, backslashes; may be empty
    std::string text() const { return path.empty() ? hive_name : hive_name + "\\" + path; }
};

// Folds only the ASCII letters of `a`, so the result does not depend on the locale; `b` must
// already be in upper case or it can never match.
bool upper_equal(const std::string& a, const char* b) {
    std::string upper;
    for (const char ch : a) {
        upper += (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
    }
    return upper == b;
}

// Splits at the first slash of either kind, then turns forward slashes into backslashes and drops
// those at the end: "hklm/Software/Test/" gives HKLM and "Software\Test". Without a slash the
// whole text is the hive and the path is empty, which means the hive itself. On false `key` is
// left as it was.
bool parse_key(const std::string& text, KeyPath& key) {
    const std::size_t slash = text.find_first_of("\\/");
    const std::string hive = text.substr(0, slash);
    if (upper_equal(hive, "HKLM") || upper_equal(hive, "HKEY_LOCAL_MACHINE")) {
        key.hive = HKEY_LOCAL_MACHINE;
        key.hive_name = "HKLM";
    } else if (upper_equal(hive, "HKCU") || upper_equal(hive, "HKEY_CURRENT_USER")) {
        key.hive = HKEY_CURRENT_USER;
        key.hive_name = "HKCU";
    } else {
        return false;
    }
    key.path.clear();
    if (slash != std::string::npos) {
        for (char ch : text.substr(slash + 1)) {
            key.path += ch == '/' ? '\\' : ch;
        }
        // With trailing separators gone, "HKLM\" and "HKLM" both leave an empty path, so the check
        // in remove() that protects a whole hive covers both spellings.
        while (!key.path.empty() && key.path.back() == '\\') {
            key.path.pop_back();
        }
    }
    return true;
}

// Words a registry result for the messages. The advice about --recursive fits because
// RegDeleteKeyA answers ERROR_ACCESS_DENIED for a key that still has subkeys.
std::string error_text(LONG code) {
    switch (static_cast<DWORD>(code)) {
        case ERROR_FILE_NOT_FOUND:
            return "there is no such key or value";
        case ERROR_ACCESS_DENIED:
            return "access denied (a key with subkeys needs --recursive)";
        // This code has a text of its own only when the registry library is reported missing;
        // otherwise it is shown as a plain number like the codes below.
        case ERROR_MOD_NOT_FOUND:
            if (std::string why = tools::registry_library_missing(); !why.empty()) {
                return why;
            }
            return "registry error " + std::to_string(code);
        default:
            return "registry error " + std::to_string(code);
    }
}

// Owns one registry handle and closes it when it goes out of scope, so the early returns of the
// callers need no cleanup. It can't be copied, since two owners would close the same handle twice.
// Call open() or create() once per object: a second call would overwrite a handle that is still
// open.
class Key {
public:
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() {
        if (handle_ != nullptr) {
            RegCloseKey(handle_);
        }
    }
    LONG open(const KeyPath& key, REGSAM access) {
        return RegOpenKeyExA(key.hive, key.path.c_str(), 0, access, &handle_);
    }
    // Opens the key when it exists already, keeping its values, and otherwise creates it together
    // with the missing keys above it. Setting or importing a value deep in the tree therefore
    // needs no separate step for its parents.
    LONG create(const KeyPath& key) {
        return RegCreateKeyExA(key.hive, key.path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_ALL_ACCESS, nullptr, &handle_, nullptr);
    }
    HKEY get() const { return handle_; }

private:
    HKEY handle_ = nullptr;
};

// The single table of type names, for output and, through type_of, for input. Returns null for a
// type without a name, which callers must check; they fall back to the number.
const char* type_name(DWORD type) {
    switch (type) {
        case REG_NONE:
            return "none";
        case REG_SZ:
            return "sz";
        case REG_EXPAND_SZ:
            return "expand_sz";
        case REG_BINARY:
            return "binary";
        case REG_DWORD:
            return "dword";
        case REG_MULTI_SZ:
            return "multi_sz";
        case REG_QWORD:
            return "qword";
        default:
            return nullptr;
    }
}

// Finds the type by comparing with type_name, so both directions use the same words. A new type
// has to be added to both the switch above and this list, and each type listed here needs a name,
// because a null pointer can't be compared with a string. `type` is untouched on false.
bool type_of(const std::string& name, DWORD& type) {
    for (const DWORD t : {DWORD{REG_NONE}, DWORD{REG_SZ}, DWORD{REG_EXPAND_SZ}, DWORD{REG_BINARY},
                          DWORD{REG_DWORD}, DWORD{REG_MULTI_SZ}, DWORD{REG_QWORD}}) {
        if (name == type_name(t)) {
            type = t;
            return true;
        }
    }
    return false;
}

// Two lower-case digits for each byte, high half first: the bytes 0x1F 0x00 become "1f00".
std::string hex(const std::vector<BYTE>& data) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const BYTE b : data) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// Reads what hex() writes, and also upper-case digits and bytes set apart by spaces or colons:
// "DE:ad 01" gives the three bytes de, ad, 01. An empty text is valid and gives no bytes. On false
// `out` may hold the bytes read so far, so callers must not use it.
bool from_hex(const std::string& text, std::vector<BYTE>& out) {
    const auto digit = [](char ch) {
        return ch >= '0' && ch <= '9'   ? ch - '0'
               : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
               : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                        : -1;
    };
    out.clear();
    std::string digits;
    for (const char ch : text) {
        if (ch != ' ' && ch != ':') {
            digits += ch;
        }
    }
    // Also keeps the loop below within bounds, since it reads two digits at a time.
    if (digits.size() % 2 != 0) {
        return false;
    }
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int high = digit(digits[i]);
        const int low = digit(digits[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        out.push_back(static_cast<BYTE>(high * 16 + low));
    }
    return true;
}

// Registry texts are normally stored with their terminating NUL, which must not appear in the
// output. Data without one is taken whole.
std::string text_of(const std::vector<BYTE>& data) {
    std::string text(data.begin(), data.end());
    const std::size_t nul = text.find('\0');
    return tools::ansi_to_utf8(nul == std::string::npos ? text : text.substr(0, nul));
}

// Turns stored bytes into the JSON form for their type; value_bytes goes the other way. The
// registry does not force data to match its type, so a number of the wrong length leaves the
// switch and is shown as hex: a dword holding only the bytes 01 02 comes out as "0102".
Json value_json(DWORD type, const std::vector<BYTE>& data) {
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ:
            return Json::string(text_of(data));
        case REG_DWORD:
            if (data.size() == 4) {
                // The bytes are little-endian. The highest one is widened before the shift so that
                // it can't land in the sign bit of an int: 00 00 00 80 gives 2147483648, not a
                // negative number.
                return Json::integer(data[0] | data[1] << 8 | data[2] << 16 |
                                     static_cast<std::int64_t>(data[3]) << 24);
            }
            break;
        case REG_QWORD:
            if (data.size() == 8) {
                std::uint64_t v = 0;
                // Starts at the last byte, the most significant one, and shifts it up as the
                // others follow.
                for (int i = 7; i >= 0; --i) {
                    v = v << 8 | data[static_cast<std::size_t>(i)];
                }
                // The JSON integer is a signed 64-bit number, so anything above its maximum is
                // shown as hex instead of turning negative.
                if (v <= 0x7FFFFFFFFFFFFFFFull) {
                    return Json::integer(static_cast<std::int64_t>(v));
                }
            }
            break;
        case REG_MULTI_SZ: {
            Json list = Json::array();
            std::string current;
            // Each NUL closes the text gathered so far, and a NUL with nothing gathered closes the
            // list: the bytes of "a", NUL, "b", NUL, NUL give ["a", "b"].
            for (std::size_t i = 0; i < data.size(); ++i) {
                if (data[i] != 0) {
                    current += static_cast<char>(data[i]);
                } else if (!current.empty()) {
                    list.push(Json::string(tools::ansi_to_utf8(current)));
                    current.clear();
                } else {
                    break;  // the empty string ends the list
                }
            }
            return list;
        }
        default:
            break;
    }
    return Json::string(hex(data));
}

// The bytes of a value given as JSON (from an import) or as text (from the command line).
bool value_bytes(DWORD type, const Json& value, std::vector<BYTE>& out, std::string& error) {
    // Checks the JSON kind against the type before encoding. On false `error` says what was
    // expected and `out` may be partly filled, so it must not be written to the registry.
    out.clear();
    const auto text_bytes = [&](const std::string& utf8, bool terminated) {
        std::string ansi;
        // A NUL inside the text is refused as well, because the stored value would end there when
        // read back, and in a multi_sz it would split one text into two.
        if (!tools::utf8_to_ansi(utf8, ansi) || ansi.find('\0') != std::string::npos) {
            error = "the text does not fit the ANSI code page";
            return false;
        }
        out.insert(out.end(), ansi.begin(), ansi.end());
        if (terminated) {
            out.push_back(0);
        }
        return true;
    };
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ:
            if (!value.is(Json::Kind::string)) {
                error = "expected a text";
                return false;
            }
            return text_bytes(value.as_string(), true);
        case REG_DWORD:
        case REG_QWORD: {
            // The qword limit is the largest signed 64-bit number, as far as a JSON integer
            // reaches.
            const long long high = type == REG_DWORD ? 0xFFFFFFFFll : 0x7FFFFFFFFFFFFFFFll;
            if (!value.is(Json::Kind::integer) || value.as_integer() < 0 ||
                value.as_integer() > high) {
                error = "expected a whole number from 0 to " + std::to_string(high);
                return false;
            }
            auto v = static_cast<std::uint64_t>(value.as_integer());
            // Lowest byte first, four bytes for a dword and eight for a qword: the dword 258 is
            // stored as 02 01 00 00, which value_json puts together again.
            for (int i = 0; i < (type == REG_DWORD ? 4 : 8); ++i) {
                out.push_back(static_cast<BYTE>(v & 0xFF));
                v >>= 8;
            }
            return true;
        }
        case REG_MULTI_SZ:
            if (!value.is(Json::Kind::array)) {
                error = "expected a list of texts";
                return false;
            }
            for (const Json& item : value.items()) {
                // An empty text would be stored as a lone NUL, which is the mark that ends the
                // list, and the texts after it would be lost on reading.
                if (!item.is(Json::Kind::string) || item.as_string().empty()) {
                    error = "expected a list of texts, none of them empty";
                    return false;
                }
                if (!text_bytes(item.as_string(), true)) {
                    return false;
                }
            }
            // The additional NUL that ends the list. An empty list is stored as this one byte and
            // reads back as an empty list.
            out.push_back(0);
            return true;
        default:
            // Serves binary, none and the types known only by number, for which value_json writes
            // hex too.
            if (!value.is(Json::Kind::string) || !from_hex(value.as_string(), out)) {
                error = "expected the bytes in hex";
                return false;
            }
            return true;
    }
}

// One value as the registry holds it: `data` keeps the raw bytes, terminators included, and an
// empty `name` stands for the key's default value.
struct Value {
    std::string name;
    DWORD type = 0;
    std::vector<BYTE> data;
};

// Appends the key's values in enumeration order. Each takes two calls: the enumeration gives name,
// type and size, then a query by name fetches the data into a buffer of that size. The first error
// ends the walk, leaving `values` incomplete.
LONG read_values(HKEY key, std::vector<Value>& values) {
    for (DWORD i = 0;; ++i) {
        // Room for the longest value name the Windows registry allows, 16383 characters, and its
        // terminator.
        char name[16384];
        // The call replaces the capacity with the length of the name found, so this has to be set
        // afresh on each round; otherwise a short name would leave too little room for the next.
        DWORD name_length = sizeof name;
        DWORD type = 0;
        DWORD size = 0;
        LONG r = RegEnumValueA(key, i, name, &name_length, nullptr, &type, nullptr, &size);
        if (static_cast<DWORD>(r) == ERROR_NO_MORE_ITEMS) {
            return ERROR_SUCCESS;
        }
        if (r != ERROR_SUCCESS) {
            return r;
        }
        Value v;
        v.name.assign(name, name_length);
        v.type = type;
        v.data.resize(size);
        r = RegQueryValueExA(key, v.name.c_str(), nullptr, &type, v.data.data(), &size);
        if (r != ERROR_SUCCESS) {
            return r;
        }
        // The query reports how many bytes it really delivered, which can be fewer than the
        // enumeration announced.
        v.data.resize(size);
        values.push_back(std::move(v));
    }
}

// Collects names only, relative to `key`; export_key joins them to the parent's path. The buffer
// holds a key name of 255 characters, the registry's limit, plus the terminator.
LONG read_subkeys(HKEY key, std::vector<std::string>& names) {
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD length = sizeof name;
        const LONG r = RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (static_cast<DWORD>(r) == ERROR_NO_MORE_ITEMS) {
            return ERROR_SUCCESS;
        }
        if (r != ERROR_SUCCESS) {
            return r;
        }
        names.emplace_back(name, length);
    }
}

// A key's subkeys and values.
LONG read_key(const KeyPath& path, std::vector<std::string>& subkeys, std::vector<Value>& values) {
    // The handle is closed on return, so export_key holds no key open while it descends. When this
    // fails the lists may be partly filled, and callers report the error instead of using them.
    Key key;
    LONG r = key.open(path, KEY_READ);
    if (r == ERROR_SUCCESS) {
        r = read_subkeys(key.get(), subkeys);
    }
    if (r == ERROR_SUCCESS) {
        r = read_values(key.get(), values);
    }
    return r;
}

// The JSON form shared by list, get, set and export, and the one import_keys reads. A type without
// a name is written as its number, which the import accepts as well.
Json values_json(const std::vector<Value>& values) {
    Json list = Json::array();
    for (const Value& v : values) {
        Json j = Json::object();
        j.set("name", Json::string(tools::ansi_to_utf8(v.name)));
        const char* type = type_name(v.type);
        j.set("type", type != nullptr ? Json::string(type) : Json::integer(v.type));
        j.set("value", value_json(v.type, v.data));
        list.push(std::move(j));
    }
    return list;
}

// One line of plain output. The value is written as JSON, so a text is in quotes and can be told
// from a number: the text 5 appears as "5", the dword 5 as 5.
std::string value_line(const Value& v) {
    const char* type = type_name(v.type);
    return (v.name.empty() ? std::string("(default)") : tools::ansi_to_utf8(v.name)) + "  " +
           (type != nullptr ? type : "type " + std::to_string(v.type)) + "  " +
           value_json(v.type, v.data).dump();
}

// Without a key it names the two hives without opening either. With one it shows the direct
// subkeys and the values, and does not descend; in plain output a subkey is marked by a trailing
// backslash.
int list(Context& c, const Args& args) {
    if (args.empty()) {
        if (c.json()) {
            Json hives = Json::array();
            hives.push(Json::string("HKLM"));
            hives.push(Json::string("HKCU"));
            Json j = Json::object();
            j.set("subkeys", std::move(hives));
            c.print(j);
        } else {
            c.out() << "HKLM\nHKCU\n";
        }
        return kOk;
    }
    KeyPath path;
    if (!parse_key(args[0], path)) {
        return c.usage("'" + args[0] + "' is not a key (HKLM\\... or HKCU\\...)");
    }
    std::vector<std::string> subkeys;
    std::vector<Value> values;
    if (const LONG r = read_key(path, subkeys, values); r != ERROR_SUCCESS) {
        return c.fail(kFailed, path.text() + ": " + error_text(r));
    }
    if (c.json()) {
        Json j = Json::object();
        j.set("key", Json::string(tools::ansi_to_utf8(path.text())));
        Json keys = Json::array();
        for (const std::string& s : subkeys) {
            keys.push(Json::string(tools::ansi_to_utf8(s)));
        }
        j.set("subkeys", std::move(keys));
        j.set("values", values_json(values));
        c.print(j);
        return kOk;
    }
    for (const std::string& s : subkeys) {
        c.out() << tools::ansi_to_utf8(s) << "\\\n";
    }
    for (const Value& v : values) {
        c.out() << value_line(v) << "\n";
    }
    return kOk;
}

// Asks twice, first for type and size with no buffer, then for the data. An empty value name reads
// the key's default value. A missing key and a missing value end in the same message, as both
// steps share `r`.
int get(Context& c, const Args& args) {
    KeyPath path;
    if (args.size() != 2 || !parse_key(args[0], path)) {
        return c.usage("'get' takes a key (HKLM\\... or HKCU\\...) and a value name");
    }
    Key key;
    std::string name;
    if (!tools::utf8_to_ansi(args[1], name)) {
        return c.usage("the value name does not fit the ANSI code page");
    }
    Value v;
    v.name = name;
    DWORD size = 0;
    LONG r = key.open(path, KEY_QUERY_VALUE);
    if (r == ERROR_SUCCESS) {
        r = RegQueryValueExA(key.get(), name.c_str(), nullptr, &v.type, nullptr, &size);
    }
    if (r == ERROR_SUCCESS) {
        v.data.resize(size);
        r = RegQueryValueExA(key.get(), name.c_str(), nullptr, &v.type, v.data.data(), &size);
        v.data.resize(size);
    }
    if (r != ERROR_SUCCESS) {
        return c.fail(kFailed, path.text() + " " + args[1] + ": " + error_text(r));
    }
    if (c.json()) {
        // The list lives until the end of the statement, so its only element can be handed on
        // directly.
        c.print(values_json({v}).items()[0]);
    } else {
        c.out() << value_line(v) << "\n";
    }
    return kOk;
}

// Creates the key if needed, then writes the value, replacing one of the same name whatever its
// type was. The handle is opened and closed for each value, so an import can move between keys
// freely.
LONG set_value(const KeyPath& path, const std::string& name, DWORD type,
               const std::vector<BYTE>& data) {
    Key key;
    const LONG r = key.create(path);
    if (r != ERROR_SUCCESS) {
        return r;
    }
    return RegSetValueExA(key.get(), name.c_str(), 0, type, data.data(),
                          static_cast<DWORD>(data.size()));
}

// Everything is converted and checked before the registry is touched, so a refused argument does
// not even create the key.
int set(Context& c, const Args& args) {
    KeyPath path;
    DWORD type = 0;
    if (args.size() != 4 || !parse_key(args[0], path)) {
        return c.usage("'set' takes a key, a value name, a type and a value");
    }
    if (!type_of(args[2], type)) {
        return c.usage("'" + args[2] +
                       "' is no type: sz, expand_sz, dword, qword, multi_sz, "
                       "binary or none");
    }
    std::string name;
    if (!tools::utf8_to_ansi(args[1], name)) {
        return c.usage("the value name does not fit the ANSI code page");
    }
    // A number or a list is written as JSON; a text as it is.
    Json value = Json::string(args[3]);
    // The same argument means different things by type: 42 stays a text for sz but has to become a
    // number for dword, and a multi_sz is given as a JSON list such as ["a","b"]. Binary data
    // stays a text, which value_bytes reads as hex.
    if (type == REG_DWORD || type == REG_QWORD || type == REG_MULTI_SZ) {
        std::string error;
        value = Json::parse(args[3], &error);
    }
    std::vector<BYTE> data;
    std::string error;
    if (!value_bytes(type, value, data, error)) {
        return c.usage(args[2] + " value '" + args[3] + "': " + error);
    }
    if (const LONG r = set_value(path, name, type, data); r != ERROR_SUCCESS) {
        return c.fail(kFailed, path.text() + " " + args[1] + ": " + error_text(r));
    }
    if (c.json()) {
        // Printed from the bytes that were written, not from the argument, so the output has the
        // form a later get would show: binary given as "DE AD" comes back as "dead".
        Value v{name, type, data};
        c.print(values_json({v}).items()[0]);
    } else {
        c.done("set " + path.text() + " " + args[1]);
    }
    return kOk;
}

// With two arguments it deletes one value, with one the key itself. `recursive` matters only for a
// key.
int remove(Context& c, const Args& args, bool recursive) {
    KeyPath path;
    if (args.empty() || args.size() > 2 || !parse_key(args[0], path)) {
        return c.usage("'delete' takes a key and, for one value, its name");
    }
    // Only the deletion of the key is barred; a value directly under a hive can still be deleted
    // by name.
    if (args.size() == 1 && path.path.empty()) {
        return c.usage("a whole hive is not deleted");
    }
    LONG r = ERROR_SUCCESS;
    if (args.size() == 2) {
        std::string name;
        Key key;
        if (!tools::utf8_to_ansi(args[1], name)) {
            return c.usage("the value name does not fit the ANSI code page");
        }
        // Opens and does not create, so deleting a value from a missing key reports an error and
        // leaves no new key behind.
        r = key.open(path, KEY_SET_VALUE);
        if (r == ERROR_SUCCESS) {
            r = RegDeleteValueA(key.get(), name.c_str());
        }
    } else {
        // RegDeleteTreeA removes the key with everything below it, while RegDeleteKeyA refuses a
        // key that has subkeys, so losing a whole tree takes an explicit --recursive.
        r = recursive ? RegDeleteTreeA(path.hive, path.path.c_str())
                      : RegDeleteKeyA(path.hive, path.path.c_str());
    }
    if (r != ERROR_SUCCESS) {
        return c.fail(kFailed,
                      path.text() + (args.size() == 2 ? " " + args[1] : "") + ": " + error_text(r));
    }
    if (c.json()) {
        Json j = Json::object();
        j.set("deleted", Json::string(path.text() + (args.size() == 2 ? " " + args[1] : "")));
        c.print(j);
    } else {
        c.done("deleted " + path.text() + (args.size() == 2 ? " " + args[1] : ""));
    }
    return kOk;
}

// Appends the key, then its subkeys depth first, to one flat list in which each entry carries its
// full path. The first error is passed up through all levels and ends the export.
LONG export_key(const KeyPath& path, Json& keys, int depth) {
    std::vector<std::string> subkeys;
    std::vector<Value> values;
    if (const LONG r = read_key(path, subkeys, values); r != ERROR_SUCCESS) {
        return r;
    }
    // A key without values is listed only when it has no subkeys either. Otherwise its subkeys'
    // entries imply it, since importing them creates the parents: an empty A with a subkey B that
    // has values yields just the entry for A\B.
    if (!values.empty() || subkeys.empty()) {
        Json j = Json::object();
        j.set("key", Json::string(tools::ansi_to_utf8(path.text())));
        j.set("values", values_json(values));
        keys.push(std::move(j));
    }
    for (const std::string& s : subkeys) {
        // A key at depth 64 is still exported itself, but the walk does not go below it.
        if (depth >= kDeepestKey) {
            break;
        }
        KeyPath child = path;
        // Directly under a hive there is no parent path, and joining would put a backslash in
        // front of the name.
        child.path = path.path.empty() ? s : path.path + "\\" + s;
        if (const LONG e = export_key(child, keys, depth + 1); e != ERROR_SUCCESS) {
            return e;
        }
    }
    return ERROR_SUCCESS;
}

// Without arguments both hives are exported. The document is printed only after each root has been
// read, so a failure never leaves half a document on the output.
int export_keys(Context& c, const Args& args) {
    std::vector<KeyPath> roots;
    if (args.empty()) {
        KeyPath machine;
        KeyPath user;
        parse_key("HKLM", machine);
        parse_key("HKCU", user);
        roots = {machine, user};
    }
    for (const std::string& a : args) {
        KeyPath path;
        if (!parse_key(a, path)) {
            return c.usage("'" + a + "' is not a key (HKLM\\... or HKCU\\...)");
        }
        roots.push_back(path);
    }
    Json keys = Json::array();
    for (const KeyPath& root : roots) {
        if (const LONG r = export_key(root, keys, 0); r != ERROR_SUCCESS) {
            return c.fail(kFailed, root.text() + ": " + error_text(r));
        }
    }
    Json doc = Json::object();
    doc.set("registry", std::move(keys));
    c.print(doc);  // JSON with or without --json: it is what 'import' reads
    return kOk;
}

// Works in two passes: the first turns the document into a list of ready writes and returns on any
// mistake, the second touches the registry. New checks belong in the first pass, or a bad entry
// would be found after earlier ones had been written.
int import_keys(Context& c, const Args& args) {
    if (args.size() != 1) {
        return c.usage("'import' takes one file ('-' for standard input)");
    }
    std::string text;
    {
        std::stringstream read;
        std::string name;
        if (const int s = c.file_argument(args[0], name); s != kOk) {
            return s;
        }
        if (args[0] == "-") {
            read << std::cin.rdbuf();
        } else {
            // Binary mode hands the bytes to the parser unchanged on every platform.
            std::ifstream file(name, std::ios::binary);
            if (!file) {
                return c.fail(kFailed, "cannot read " + args[0] + ": " + system_error(errno));
            }
            read << file.rdbuf();
        }
        text = read.str();
    }
    if (text.size() > kLargestImport) {
        return c.fail(kUsage, args[0] + ": larger than an export can be");
    }
    std::string error;
    const Json doc = Json::parse(text, &error);
    const Json* keys = doc.is(Json::Kind::object) ? doc.find("registry") : nullptr;
    // `error` is empty once this check has passed, and value_bytes uses it again below for its own
    // message.
    if (!error.empty() || keys == nullptr || !keys->is(Json::Kind::array)) {
        return c.fail(kUsage, args[0] + ": not a registry export (" +
                                  (error.empty() ? "no \"registry\" list" : error) + ")");
    }
    // A value that has passed the checks, with its key and its final bytes, so the second pass
    // needs nothing more from the document.
    struct Write {
        KeyPath key;
        std::string name;
        DWORD type;
        std::vector<BYTE> data;
    };
    std::vector<Write> writes;
    std::vector<KeyPath> empty_keys;
    for (std::size_t k = 0; k < keys->items().size(); ++k) {
        const Json& entry = keys->items()[k];
        // Keys are counted from 1 in the messages: the first entry of the file is "key 1".
        const std::string where = args[0] + ": key " + std::to_string(k + 1);
        const Json* name = entry.is(Json::Kind::object) ? entry.find("key") : nullptr;
        const Json* values = entry.is(Json::Kind::object) ? entry.find("values") : nullptr;
        KeyPath path;
        std::string ansi;
        if (name == nullptr || !name->is(Json::Kind::string) ||
            !tools::utf8_to_ansi(name->as_string(), ansi) || !parse_key(ansi, path)) {
            return c.fail(kUsage, where + ": \"key\" must name a key under HKLM or HKCU");
        }
        if (values == nullptr || !values->is(Json::Kind::array)) {
            return c.fail(kUsage, where + ": \"values\" must be a list");
        }
        // Keys with values are created by set_value when these are written; a key without any
        // would be lost if it were not remembered here.
        if (values->items().empty()) {
            empty_keys.push_back(path);
        }
        for (const Json& v : values->items()) {
            const Json* vn = v.is(Json::Kind::object) ? v.find("name") : nullptr;
            const Json* vt = v.is(Json::Kind::object) ? v.find("type") : nullptr;
            const Json* vv = v.is(Json::Kind::object) ? v.find("value") : nullptr;
            Write w{path, "", 0, {}};
            if (vn == nullptr || !vn->is(Json::Kind::string) ||
                !tools::utf8_to_ansi(vn->as_string(), w.name)) {
                return c.fail(kUsage, where + ": a value without a \"name\" text");
            }
            if (vt == nullptr || vv == nullptr) {
                return c.fail(kUsage, where + " " + vn->as_string() + ": \"type\" and \"value\"");
            }
            // A type given as text must be a known name; a number only has to fit in a DWORD. This
            // lets types without a name make the round trip, and the number 4 is treated exactly
            // like "dword".
            if (vt->is(Json::Kind::string) ? !type_of(vt->as_string(), w.type)
                                           : !vt->is(Json::Kind::integer) || vt->as_integer() < 0 ||
                                                 vt->as_integer() > 0xFFFFFFFFll) {
                return c.fail(kUsage, where + " " + vn->as_string() + ": unknown type");
            }
            if (vt->is(Json::Kind::integer)) {
                w.type = static_cast<DWORD>(vt->as_integer());
            }
            // Encoding is part of the check: a number out of range or faulty hex is found here,
            // before anything is written.
            if (!value_bytes(w.type, *vv, w.data, error)) {
                return c.fail(kUsage, std::string(where)
                                          .append(" ")
                                          .append(vn->as_string())
                                          .append(": ")
                                          .append(error));
            }
            writes.push_back(std::move(w));
        }
    }
    // From here on the registry changes. An error now comes from the registry, not the file, and
    // ends the import with the earlier writes still in place.
    for (const KeyPath& path : empty_keys) {
        Key key;
        // An empty path is the hive itself, which needs no creating.
        if (!path.path.empty()) {
            if (const LONG r = key.create(path); r != ERROR_SUCCESS) {
                return c.fail(kFailed, path.text() + ": " + error_text(r));
            }
        }
    }
    for (const Write& w : writes) {
        if (const LONG r = set_value(w.key, w.name, w.type, w.data); r != ERROR_SUCCESS) {
            return c.fail(kFailed, w.key.text() + " " + w.name + ": " + error_text(r));
        }
    }
    if (c.json()) {
        Json j = Json::object();
        // Counts values only, so a file that lists nothing but empty keys reports 0 although it
        // may have created some.
        j.set("imported", Json::integer(static_cast<std::int64_t>(writes.size())));
        c.print(j);
    } else {
        c.done("imported " + std::to_string(writes.size()) + " value(s)");
    }
    return kOk;
}

}  // namespace

// Takes the verb and the options off the arguments, so that each command sees only its positional
// ones. Options are judged before the verb, which means an unknown verb with a stray option is
// told about the option.
int registry_command(Context& c, Args& args) {
    if (args.empty()) {
        return c.usage("'registry' needs list, get, set, delete, export or import");
    }
    const std::string verb = args[0];
    args.erase(args.begin());
    const bool recursive = take_flag(args, "--recursive");
    if (recursive && verb != "delete") {
        return c.usage("--recursive belongs to 'delete'");
    }
    if (const std::string* stray = stray_option(args); stray != nullptr && *stray != "--") {
        return c.usage("unknown option " + *stray);
    }
    if (verb == "list") {
        // Checked here because list() looks at the first argument only; the other commands check
        // their arguments themselves.
        return args.size() <= 1 ? list(c, args) : c.usage("'list' takes one key");
    }
    if (verb == "get") {
        return get(c, args);
    }
    if (verb == "set") {
        return set(c, args);
    }
    if (verb == "delete") {
        return remove(c, args, recursive);
    }
    if (verb == "export") {
        return export_keys(c, args);
    }
    if (verb == "import") {
        return import_keys(c, args);
    }
    return c.usage(unknown_word("registry command", verb,
                                {"list", "get", "set", "delete", "export", "import"}));
}

}  // namespace tsl::tslctl
