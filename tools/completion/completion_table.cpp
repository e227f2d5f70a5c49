// Writes tslctl's bash completion: the script template (argument 1) with the settings types and
// each type's fields filled in from the record catalog, so the completion always offers what
// tslctl takes. Run at build time; the result (argument 2) is installed.
//
// Placeholders: @ALL_TYPES@ (every kind, as 'settings describe' takes them), @TYPES@ (the types
// 'settings get' takes), @SETTING_TYPES@ (the types 'settings set' takes) and @FIELD_CASES@ (one
// case arm per type: its alias, class name and number, then its field paths).
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tools/common/record_catalog.h"
#include "tools/common/record_fields.h"

namespace {

void replace(std::string& text, const std::string& placeholder, const std::string& value) {
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: tslctl_completion TEMPLATE OUTPUT\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string script = buffer.str();
    if (!in || script.empty()) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 1;
    }

    std::string all_types;
    std::string types;
    std::string setting_types;
    std::string cases;
    for (const tsl::tools::RecordKind& kind : tsl::tools::record_kinds()) {
        all_types += std::string(all_types.empty() ? "" : " ") + kind.alias;
        if (kind.answered()) {
            types += std::string(types.empty() ? "" : " ") + kind.alias;
        }
        if (kind.setting()) {
            setting_types += std::string(setting_types.empty() ? "" : " ") + kind.alias;
        }
        std::string fields;
        if (const auto record = kind.make()) {
            for (const std::string& line :
                 tsl::tools::flatten_fields(tsl::tools::record_to_json(*record))) {
                fields += (fields.empty() ? "" : " ") + line.substr(0, line.find(" = "));
            }
        }
        // A type number names the kind the tools keep for it (the newest schedule), so only that
        // kind's arm holds it.
        cases.append("        ").append(kind.alias).append("|").append(kind.class_name);
        if (tsl::tools::find_record_kind(kind.type) == &kind) {
            cases.append("|").append(std::to_string(kind.type));
        }
        cases.append(") echo \"").append(fields).append("\" ;;\n");
    }
    replace(script, "@ALL_TYPES@", all_types);
    replace(script, "@TYPES@", types);
    replace(script, "@SETTING_TYPES@", setting_types);
    replace(script, "@FIELD_CASES@", cases);

    std::ofstream out(argv[2]);
    out << script;
    return out.good() ? 0 : 1;
}
