// What the updater does the same on every system: its sources and its facts file.
#include "ccservice/update/updater.h"

#include <charconv>

#include "ccservice/update/durable_file.h"
#include "tessaline/records/settings_updater.h"

namespace tsl::ccservice::update {

namespace {

constexpr std::size_t kTextLimit = 1024;

// One line of text: control characters become spaces, and it is cut to a bound.
std::string one_line(const std::string& text) {
    // The limit counts bytes, not characters.
    std::string out = text.substr(0, kTextLimit);
    for (char& c : out) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8
        // text would turn into spaces.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = ' ';
        }
    }
    return out;
}

// All or nothing: "12x", an empty value or one too large for the type leaves `out` as it was, so
// the caller's default stands.
template <typename Number>
void read_number(std::string_view text, Number& out) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc() && end == text.data() + text.size()) {
        out = value;
    }
}

}  // namespace

std::vector<std::string> configured_update_sources() {
    const Private::CUserSettingsUpdater_v1 settings;
    return settings.UpdateSources;
}

// One "key value" line per fact, with the keys parse_facts looks for; a key changed here must
// change there too. The two texts go through one_line because a line break inside an error would
// start a new line that could be read back as another fact. `running` is left out.
std::string format_facts(const UpdateFacts& facts) {
    return "last_attempt " + std::to_string(facts.last_attempt) + "\nlast_success " +
           std::to_string(facts.last_success) + "\nbases_date " + std::to_string(facts.bases_date) +
           "\nsignatures " + std::to_string(facts.signatures) + "\nsource " +
           one_line(facts.source) + "\nlast_error " + one_line(facts.last_error) + "\n";
}

// Starts from the defaults, so a missing key reads as 0 or empty, and an unknown key is passed
// over. The texts are bounded again here, since the file may hold something format_facts did not
// write.
UpdateFacts parse_facts(const std::string& text) {
    UpdateFacts facts;
    each_key_value(text, [&facts](std::string_view key, std::string_view value) {
        if (key == "last_attempt") {
            read_number(value, facts.last_attempt);
        } else if (key == "last_success") {
            read_number(value, facts.last_success);
        } else if (key == "bases_date") {
            read_number(value, facts.bases_date);
        } else if (key == "signatures") {
            read_number(value, facts.signatures);
        } else if (key == "source") {
            facts.source = one_line(std::string(value));
        } else if (key == "last_error") {
            facts.last_error = one_line(std::string(value));
        }
    });
    return facts;
}

}  // namespace tsl::ccservice::update
