// tslctl inspect: what object files, object images and raw records hold (tools/common/
// examiner.h), without a service. Exit status 1 when a file cannot be read or does not hold
// together.
#include <cerrno>
#include <fstream>
#include <iterator>

#include "tools/common/examiner.h"
#include "tools/tslctl/commands.h"

namespace tsl::tslctl {

using tools::Json;

namespace {

// read_file() holds a whole file in memory, so this bounds what one argument can take: 268435456
// bytes.
constexpr std::size_t kLargestFile = std::size_t{256} * 1024 * 1024;

// Opens the file at its end so that tellg() gives the size, checks that size before any memory is
// taken, then goes back to the start and reads everything in one call. An empty file gives no
// bytes and true. On false, error holds the cause, ready to follow the file's name in a message.
bool read_file(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) {
        error = system_error(errno);
        return false;
    }
    const std::streamoff size = file.tellg();
    if (size < 0 || static_cast<std::size_t>(size) > kLargestFile) {
        error = size < 0 ? "not a file that can be read" : "larger than 256 MiB";
        return false;
    }
    file.seekg(0);
    bytes.resize(static_cast<std::size_t>(size));
    if (!file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
        error = "reading failed";
        return false;
    }
    return true;
}

}  // namespace

// Settles all usage errors first, then goes through the files in order and keeps going after a bad
// one, so every argument gets its item. status only moves from kOk to kFailed, and one good file
// after a bad one does not clear it.
int inspect_command(Context& c, Args& args) {
    std::string as = "guess";
    bool as_given = false;
    if (!take_value(args, "--as", as, as_given)) {
        return c.usage("--as needs file, image or record");
    }
    if (const std::string* stray = stray_option(args)) {
        return c.usage("unknown option " + *stray);
    }
    tools::InputForm form = tools::InputForm::guess;
    if (as == "file") {
        form = tools::InputForm::object_file;
    } else if (as == "image") {
        form = tools::InputForm::object_image;
    } else if (as == "record") {
        // "guess" is the default but not a value to type: without --as it falls through here,
        // while "--as guess" ends in the usage error.
        form = tools::InputForm::record;
    } else if (as_given) {
        return c.usage("--as takes file, image or record");
    }
    if (args.empty()) {
        return c.usage("'inspect' needs at least one file");
    }
    // Each name as the file calls take it; the messages and the JSON keep it as it was given.
    std::vector<std::string> files(args.size());
    // All names are converted before the first file is read, so a name that does not fit the code
    // page stops the command before it has shown any result.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (const int s = c.file_argument(args[i], files[i]); s != kOk) {
            return s;
        }
    }
    int status = kOk;
    Json all = Json::array();
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& path = args[i];
        std::vector<std::uint8_t> bytes;
        std::string error;
        if (!read_file(files[i], bytes, error)) {
            status = c.fail(kFailed,
                            std::string("cannot read ").append(path).append(": ").append(error));
            // A file that could not be read still gets an item, with "error" in place of the
            // inspection's members.
            Json j = Json::object();
            j.set("file", Json::string(path));
            j.set("error", Json::string(error));
            all.push(std::move(j));
            continue;
        }
        Json doc = tools::inspect_bytes(bytes, form);
        if (!doc.find("whole")->as_bool()) {
            status = kFailed;
        }
        if (!c.json()) {
            c.out() << path << ": " << tools::inspection_text(doc);
        }
        // Built anew so that "file" comes first; the members are moved out of doc, which is not
        // used after this.
        Json named = Json::object();
        named.set("file", Json::string(path));
        for (Json::Member& m : doc.members()) {
            named.set(m.first, std::move(m.second));
        }
        all.push(std::move(named));
    }
    // Handed over for finish() to print under --json; the text form was already written file by
    // file.
    c.set_items(std::move(all));
    return status;
}

}  // namespace tsl::tslctl
