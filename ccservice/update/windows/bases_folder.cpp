// Windows: the engine runs on POSIX systems only, and so do its bases folder and its updates.
#include "ccservice/update/bases_folder.h"

namespace tsl::ccservice::update {

namespace {
// Shared by the operations below that report failure as text, so callers get the same reason from
// each.
constexpr char kUnavailable[] = "the engine's bases are not available on this system";
}

BasesFolder::BasesFolder(std::string folder) : folder_(std::move(folder)) {}
std::string BasesFolder::open() {
    return kUnavailable;
}
std::string BasesFolder::current() const {
    // Only composes the path; nothing here creates or checks it.
    return folder_ + "\\current";
}
std::string BasesFolder::target() const {
    return {};
}
// Agrees with the empty target() and the empty list from generations(): no generation exists.
std::uint64_t BasesFolder::current_generation() const {
    return 0;
}
std::vector<std::uint64_t> BasesFolder::generations() const {
    return {};
}
std::string BasesFolder::generation_name(std::uint64_t n) {
    return "gen-" + std::to_string(n);
}
// Both output arguments stay untouched, so a caller must look at the returned text before using
// them.
std::string BasesFolder::begin_generation(std::uint64_t&, std::string&) {
    return kUnavailable;
}
std::string BasesFolder::finish_generation(std::uint64_t) {
    return kUnavailable;
}
// Nothing to remove, since begin_generation never makes a generation.
void BasesFolder::remove_generation(std::uint64_t) {}
std::string BasesFolder::point_at(const std::string&) {
    return kUnavailable;
}
void BasesFolder::prune() {}

BasesChoice choose_bases(BasesFolder&, const BasesOrigins& origins, ServiceLog&) {
    BasesChoice choice;
    // Only an explicit request for bases is an error; without one the default choice is returned
    // with no error set by this function.
    if (!origins.given.empty()) {
        choice.error = std::string("--bases: ") + kUnavailable;
    }
    return choice;
}

// Refuses every folder, and leaves the output string unwritten.
std::string check_trusted_folder(const std::string&, bool, bool, std::string*) {
    return kUnavailable;
}

bool holds_databases(const std::string&) {
    return false;
}

}  // namespace tsl::ccservice::update
