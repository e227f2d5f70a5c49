// Quarantines a file and restores it: the service moves the file into its quarantine folder and
// puts it back where it was. The quarantine requests get no reply, so the example sends a query
// after each (the service answers one connection's requests in order) and then reads the
// reference service's quarantine index, an object file in the quarantine folder, to see what the
// service really did: the file being gone says nothing about where it went.
//
// Usage: tsl-example-quarantine FILE   (an absolute path of a regular file; it is put back)
#include <tessaline/tessaline.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The index of the reference service: a record of type 0x54510001 whose entries 1002 are the
// items, each a nested record of type 0x54510002 with the item's id (entry 1) and the path the
// client named (entry 2). docs/formats.md has the whole layout.
class QuarantineIndex : public CBase {
public:
    struct Item {
        DWORD id;
        std::string named_path;
    };

    QuarantineIndex() { m_dwRecordType = 0x54510001u; }

    // Called by LoadFromFile once the file's type, expansion and checksum check out.
    int Load(POLICY* record) override {
        items.clear();
        for (POLICY_ENTRY* entry = PolicyFirstEntry(record); entry != nullptr;
             entry = PolicyNextEntry(record, entry)) {
            if (PolicyEntryId(entry) == 1002) {
                add_item(entry);
            }
        }
        return 0;
    }

    const Item* find(DWORD id) const {
        for (const Item& item : items) {
            if (item.id == id) {
                return &item;
            }
        }
        return nullptr;
    }

    std::vector<Item> items;

private:
    void add_item(POLICY_ENTRY* entry) {
        auto* item = reinterpret_cast<POLICY*>(PolicyEntryData(entry));
        const DWORD length = PolicyEntryLength(entry);
        // A nested record is taken only when it lies wholly inside its entry.
        if (length < 28 || PolicyGetSize(item) < 28 || PolicyGetSize(item) > length ||
            PolicyGetType(item) != 0x54510002u) {
            return;
        }
        Item found{0, {}};
        for (POLICY_ENTRY* field = PolicyFirstEntry(item); field != nullptr;
             field = PolicyNextEntry(item, field)) {
            const BYTE* data = PolicyEntryData(field);
            const DWORD size = PolicyEntryLength(field);
            if (PolicyEntryId(field) == 1 && size >= 4) {
                found.id = 0;
                for (int at = 3; at >= 0; --at) {  // little-endian
                    found.id = found.id << 8 | data[at];
                }
            } else if (PolicyEntryId(field) == 2) {
                const std::string text(reinterpret_cast<const char*>(data), size);
                found.named_path = text.substr(0, text.find('\0'));  // up to its NUL
            }
        }
        items.push_back(found);
    }
};

// The index as it is now; empty when the quarantine has none yet (nothing was ever quarantined).
QuarantineIndex read_index() {
    QuarantineIndex index;
    const std::string file = AppDataFolders().QuarantineFolder() + "QMng.idx";
    if (index.LoadFromFile(file.c_str()) != 0) {
        index.items.clear();
    }
    return index;
}

// Any query: when its answer arrives, the requests sent before it have been handled.
bool in_step(CInterfaceCCServiceIPCServer& service) {
    Private::CCTaskStateInfo_v1 info;
    return service.GetTaskState("CCT_FullScan", info, 5000) == 1;
}

bool regular_file(const char* path) {
    struct stat info {};
    return ::lstat(path, &info) == 0 && S_ISREG(info.st_mode);
}

// Runs the example; returns the cause of a failure, or an empty text when everything worked.
std::string quarantine_and_restore(CInterfaceCCServiceIPCServer& service, const char* file) {
    DWORD highest = 0;
    for (const QuarantineIndex::Item& item : read_index().items) {
        highest = item.id > highest ? item.id : highest;
    }
    if (!service.AddFilesToQuarantine({file}, false, 5000) || !in_step(service)) {
        return "the connection to the service broke";
    }
    // The new item: a higher id than any before, listed under the path this program named.
    DWORD id = 0;
    for (const QuarantineIndex::Item& item : read_index().items) {
        if (item.id > highest && item.named_path == file) {
            id = item.id;
        }
    }
    if (id == 0) {
        return std::string("the service refused to quarantine ") + file +
               " (outside its --quarantine-scope, or a failure its log tells)";
    }
    std::printf("quarantined %s as item %u\n", file, id);

    if (!service.RestoreFromQuarantine({static_cast<int>(id)}, {}, 5000) || !in_step(service)) {
        return "the connection to the service broke";
    }
    if (read_index().find(id) != nullptr || !regular_file(file)) {
        return std::string("the service did not restore ") + file +
               " (a file now stands there, or its folder is gone; see its log)";
    }
    std::printf("restored %s\n", file);
    return std::string();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] != '/') {
        std::fprintf(stderr, "usage: %s ABSOLUTE-PATH-OF-A-FILE\n", argv[0]);
        return 2;
    }
    const char* file = argv[1];
    // What the program can tell itself, it tells before it asks the service.
    if (!regular_file(file)) {
        std::fprintf(stderr, "cannot quarantine %s: it is not a regular file (or not there)\n",
                     file);
        return 1;
    }
    CInterfaceCCServiceIPCServer service;
    if (service.ReconnectToServicePart(5000) != 1) {
        std::fprintf(stderr,
                     "no control-centre service answers under this TESSALINE_ROOT "
                     "(start tsl-ccservice)\n");
        return 1;
    }
    const std::string failure = quarantine_and_restore(service, file);
    service.Disconnect();
    if (!failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        return 1;
    }
    return 0;
}
