// tslctl folders: the product's application folders as its processes work them out for this
// machine root and emulated identity (tessaline/env/app_data_folders.h), each with where it comes
// from and whether it exists. Working them out creates the folders the product creates, as every
// product process does on its first use of them.
#include <filesystem>

#include "tessaline/env/app_data_folders.h"
#include "tessaline/platform/identity.h"
#include "tools/common/machine.h"
#include "tools/common/record_fields.h"
#include "tools/tslctl/commands.h"

namespace tsl::tslctl {

using tools::Json;

// Takes the paths from the product's own folder object and works out each "from" text here, mostly
// by comparing a path with the one a fallback would give. These texts therefore mirror the rules
// of that object and have to change along with them.
int folders_command(Context& c, Args& args) {
    if (!args.empty()) {
        return c.usage("'folders' takes no arguments");
    }
    const platform::WindowsIdentity id = tools::machine_identity();
    const CAppDataFolders& f = AppDataFolders();
    const std::string& main = f.MainAppFolder();
    // Picks the wording where the same fallback has two causes: Windows 9x, or an NT system that
    // lacks the shell folder.
    const bool nine_x = id.platform_id != VER_PLATFORM_WIN32_NT;
    // path is a reference, so a row shows the string the folder object gives, while from owns its
    // text because some of the sources are put together at run time.
    struct Row {
        const char* name;
        const std::string& path;
        std::string from;
    };
    // Main equal to the start folder means that the common application data was not used; nine_x
    // then says why.
    const std::string main_from =
        main == f.StartFolder() && !main.empty()
            ? "the start folder (" +
                  std::string(nine_x ? "Windows 9x" : "no common application data") + ")"
            : "common application data + Tessaline\\5.0\\";
    const std::string bases_from = f.BasesFolder() == main + "Bases\\"
                                       ? "main + Bases\\ (the registry names no folder)"
                                       : "the registry: string Folder of component 0x100";
    // On Windows 9x the 9x wording is chosen whatever the path is. On NT, a path equal to main
    // means that there are no common documents.
    const std::string common_from = f.CommonDocumentsFolder() == main && !nine_x
                                        ? "the main folder (no common documents)"
                                    : nine_x ? "the main folder (Windows 9x)"
                                             : "the shell's common documents";
    const std::string updates_from = f.UpdatesFolder() == main + "Updates\\"
                                         ? "main + Updates\\ (no common documents)"
                                         : "common documents + Tessaline Updates\\";
    const Row rows[] = {
        {"StartFolder", f.StartFolder(), "the folder of this process's executable"},
        {"MainAppFolder", main, main_from},
        {"QuarantineFolder", f.QuarantineFolder(), "main + Quarantine\\"},
        {"PolicyFolder", f.PolicyFolder(), "main + Policy\\"},
        {"ReportsFolder", f.ReportsFolder(), "main + Reports\\"},
        {"SfdbFolder", f.SfdbFolder(), "the main folder"},
        {"BasesFolder", f.BasesFolder(), bases_from},
        {"PersonalDocumentsFolder", f.PersonalDocumentsFolder(),
         f.PersonalDocumentsFolder().empty() ? "none: the shell folders are absent"
                                             : "the shell's documents of the user"},
        {"CommonDocumentsFolder", f.CommonDocumentsFolder(), common_from},
        {"UpdatesFolder", f.UpdatesFolder(), updates_from},
    };
    // For example: Windows NT 5.1.2600 "Service Pack 2", code page 1252. The quotes stay even when
    // the service pack is empty, and the last part appears only when the shell-folder module is
    // absent.
    const std::string identity = std::string(nine_x ? "Windows 9x " : "Windows NT ") +
                                 std::to_string(id.major) + "." + std::to_string(id.minor) + "." +
                                 std::to_string(id.build) + " \"" + id.service_pack +
                                 "\", code page " + std::to_string(id.ansi_code_page) +
                                 (id.shell_folder_module ? "" : ", no shell-folder module");
    Json list = Json::array();
    for (const Row& r : rows) {
        // An empty path stays empty instead of being mapped to a host folder, so a folder that
        // does not exist for this identity counts as absent.
        const std::string host = r.path.empty() ? std::string() : host_folder(r.path);
        std::error_code error;
        // The overload with an error code does not throw: a folder that cannot be looked at counts
        // as missing and the listing goes on. A plain file of that name counts as missing as well.
        const bool exists = !host.empty() && std::filesystem::is_directory(host, error);
        if (c.json()) {
            Json j = Json::object();
            j.set("name", Json::string(r.name));
            // The product's paths are in the ANSI code page, while JSON and the text output are
            // UTF-8.
            j.set("path", Json::string(tools::ansi_to_utf8(r.path)));
            j.set("host_path", Json::string(host));
            j.set("from", Json::string(r.from));
            j.set("exists", Json::boolean(exists));
            list.push(std::move(j));
        } else {
            std::string line = r.name;
            // Pads the name to the column where the path starts; the "from" line below is indented
            // by the same 25. The longest name, PersonalDocumentsFolder, has 23 characters. A name
            // over 25 would be cut, so both numbers would have to grow for it.
            line.resize(25, ' ');
            c.out() << line << (r.path.empty() ? "(none)" : tools::ansi_to_utf8(r.path))
                    << (exists || r.path.empty() ? "" : "  (missing)") << "\n"
                    << std::string(25, ' ') << "from " << r.from << "\n";
        }
    }
    if (c.json()) {
        Json j = Json::object();
        j.set("root", Json::string(tools::machine_root()));
        j.set("identity", Json::string(identity));
        j.set("folders", std::move(list));
        c.print(j);
    } else {
        c.out() << "for the machine under " << tools::machine_root() << ", " << identity << "\n";
    }
    return kOk;
}

}  // namespace tsl::tslctl
