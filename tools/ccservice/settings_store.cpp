#include "tools/ccservice/settings_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "tessaline/core/byte_order.h"
#include "tessaline/records/user_settings.h"
#include "tools/common/record_catalog.h"

namespace tsl::ccservice {

struct SettingsStore::Stored {
    explicit Stored(POLICY* r) : record(r) {}
    Stored(const Stored&) = delete;
    Stored& operator=(const Stored&) = delete;
    ~Stored() { PolicyFree(record); }
    POLICY* record;
};

namespace {

constexpr DWORD kAggregateType = 128;
constexpr char kDamaged[] = ".damaged";

std::array<CBase*, 8> members_of(Private::CUserSettings_v1& all) {
    return {&all.RTPSettings,      &all.UpdaterSettings,   &all.UpdaterGUISettings,
            &all.ODSSettings,      &all.GUISettings,       &all.SelectObjects,
            &all.ScheduleSettings, &all.QuarantineSettings};
}

bool is_member(DWORD type) {
    static const std::array<DWORD, 8> kTypes = [] {
        Private::CUserSettings_v1 all;
        std::array<DWORD, 8> types{};
        const auto members = members_of(all);
        for (std::size_t i = 0; i < members.size(); ++i) {
            types[i] = members[i]->m_dwRecordType;
        }
        return types;
    }();
    for (const DWORD t : kTypes) {
        if (t == type) {
            return true;
        }
    }
    return false;
}

// One record into another of the same type, through the stored record.
bool copy_record(CBase& from, CBase& to) {
    POLICY* stored = nullptr;
    if (from.Store(&stored) == 0 || stored == nullptr) {
        return false;
    }
    const bool ok = to.Load(stored) == 0;
    PolicyFree(stored);
    return ok;
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Flushes the folder, so that a rename or removal in it is on disk.
bool flush_folder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

const char* describe(PutResult result) {
    switch (result) {
        case PutResult::stored:
            return "stored";
        case PutResult::not_saved:
            return "refused: the policy file could not be written, the record kept before stays";
        case PutResult::unknown_type:
            return "refused: a record type the service does not know";
        case PutResult::not_a_setting:
            return "refused: not a settings record";
        case PutResult::malformed:
            return "refused: not a well-formed record of its type";
    }
    return "?";
}

bool well_formed_record(POLICY* record, DWORD type, DWORD max_version) {
    if (record == nullptr || PolicyGetSize(record) < POLICY_MIN_SIZE ||
        PolicyGetType(record) != type) {
        return false;
    }
    POLICY_ENTRY* base = PolicyFindEntry(record, 1001);
    if (base == nullptr || policy::nested_record(base) == nullptr) {
        return false;
    }
    POLICY_ENTRY* data = PolicyFindEntry(record, 1002);
    if (data == nullptr || PolicyEntryLength(data) < 8) {
        return false;
    }
    const BYTE* bytes = PolicyEntryData(data);
    const DWORD version = load_le32(bytes + 4);
    return load_le32(bytes) == type && version >= 1 && version <= max_version;
}

SettingsStore::SettingsStore(std::string folder, ServiceLog& log)
    : folder_(std::move(folder)), log_(log), writer_([this] { writer(); }) {}

SettingsStore::~SettingsStore() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    writer_.join();
}

std::string SettingsStore::file_for(DWORD type) const {
    const tools::RecordKind* kind = tools::find_record_kind(type);
    return kind == nullptr ? std::string() : folder_ + "/" + kind->class_name + ".dat";
}

std::string SettingsStore::journal_file() const {
    return folder_ + "/CUserSettings_v1.journal";
}

bool SettingsStore::has(DWORD type) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return kept_.count(type) != 0;
}

bool SettingsStore::read_trusted(const std::string& file, CBase& into, const char* what) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) {
            log_.warning(std::string("settings: ") + what + " " + file +
                         (errno == ELOOP ? " is a symbolic link" : " cannot be opened") +
                         "; ignored, the defaults are answered");
        }
        return false;
    }
    struct stat st {};
    std::string untrusted;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        untrusted = " is not a regular file";
    } else if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
        untrusted = " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    }
    bool loaded = false;
    if (untrusted.empty()) {
        // Load what was checked: the descriptor's own file, not the name looked up again.
        const std::string opened = "/proc/self/fd/" + std::to_string(fd);
        loaded = into.LoadFromFile(opened.c_str()) == 0;
    }
    ::close(fd);
    if (!untrusted.empty()) {
        log_.warning(std::string("settings: ") + what + " " + file + untrusted +
                     "; ignored, the defaults are answered");
        return false;
    }
    if (!loaded) {
        keep_aside(file);
    }
    return loaded;
}

void SettingsStore::keep_aside(const std::string& file) {
    for (int n = 0; n < 1000; ++n) {
        const std::string aside = file + kDamaged + (n == 0 ? "" : "." + std::to_string(n));
        if (::link(file.c_str(), aside.c_str()) == 0) {
            ::unlink(file.c_str());
            flush_folder(folder_);
            log_.error("settings: " + file + " is damaged; kept aside as " + aside +
                       ", the defaults are answered");
            return;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    log_.error("settings: " + file + " is damaged and could not be kept aside (" +
               std::strerror(errno) + "); the defaults are answered");
}

void SettingsStore::sweep_temporaries() {
    DIR* dir = ::opendir(folder_.c_str());
    if (dir == nullptr) {
        return;
    }
    std::vector<std::string> ours;
    for (const tools::RecordKind& kind : tools::record_kinds()) {
        if (kind.setting) {
            ours.push_back(std::string(kind.class_name) + ".dat.");
        }
    }
    ours.push_back("CUserSettings_v1.journal.");
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        bool match = false;
        for (const std::string& prefix : ours) {
            match = match || (name.compare(0, prefix.size(), prefix) == 0 &&
                              name.size() > prefix.size() + 4 && ends_with(name, ".tmp"));
        }
        struct stat st {};
        if (match && ::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            ::unlinkat(::dirfd(dir), name.c_str(), 0) == 0) {
            ++removed;
        }
    }
    ::closedir(dir);
    if (removed > 0) {
        log_.info("settings: removed " + std::to_string(removed) +
                  " temporary files of interrupted stores");
    }
}

void SettingsStore::load() {
    std::map<DWORD, StoredPtr> found;
    for (const tools::RecordKind& kind : tools::record_kinds()) {
        if (!kind.setting || kind.type == kAggregateType) {
            continue;
        }
        std::unique_ptr<CBase> record = tools::make_record(kind.type);
        const std::string file = file_for(kind.type);
        if (record == nullptr || !read_trusted(file, *record, "the settings file")) {
            continue;
        }
        POLICY* stored = nullptr;
        if (record->Store(&stored) != 0 && stored != nullptr) {
            log_.info(std::string("settings: read ") + kind.class_name + " from " + file);
            found[kind.type] = std::make_shared<const Stored>(stored);
        }
    }
    // An aggregate's journal that was not finished holds the members as they were acknowledged.
    Private::CUserSettings_v1 all;
    const bool journal = read_trusted(journal_file(), all, "the aggregate's journal");
    bool finished = true;
    if (journal) {
        log_.info("settings: finishing the aggregate's journal " + journal_file());
        for (CBase* member : members_of(all)) {
            POLICY* stored = nullptr;
            if (member->Store(&stored) != 0 && stored != nullptr) {
                found[member->m_dwRecordType] = std::make_shared<const Stored>(stored);
            }
            finished =
                member->StoreToFile(file_for(member->m_dwRecordType).c_str()) == 0 && finished;
        }
        finished = finished && remove_journal();
    }
    sweep_temporaries();
    const std::lock_guard<std::mutex> lock(mutex_);
    kept_ = std::move(found);
    journal_open_ = journal && !finished;
}

bool SettingsStore::remove_journal() {
    if (::unlink(journal_file().c_str()) != 0 && errno != ENOENT) {
        return false;
    }
    return flush_folder(folder_);
}

PutResult SettingsStore::put(POLICY* record) {
    if (record == nullptr) {
        return PutResult::malformed;
    }
    const DWORD type = PolicyGetType(record);
    const tools::RecordKind* kind = tools::find_record_kind(type);
    if (kind == nullptr) {
        return PutResult::unknown_type;
    }
    if (!kind->setting) {
        return PutResult::not_a_setting;
    }
    if (!well_formed_record(record, type, kind->version)) {
        return PutResult::malformed;
    }
    std::unique_ptr<CBase> fresh = tools::make_record(type);
    if (fresh == nullptr || fresh->Load(record) != 0) {
        return PutResult::malformed;
    }
    try {
        std::vector<Change> changes;
        std::vector<std::unique_ptr<CBase>> records;
        if (type == kAggregateType) {
            auto* all = dynamic_cast<Private::CUserSettings_v1*>(fresh.get());
            if (all == nullptr) {
                return PutResult::malformed;
            }
            for (CBase* member : members_of(*all)) {
                std::unique_ptr<CBase> copy = tools::make_record(member->m_dwRecordType);
                if (copy == nullptr || !copy_record(*member, *copy)) {
                    return PutResult::not_saved;
                }
                records.push_back(std::move(copy));
            }
        } else {
            records.push_back(std::move(fresh));
        }
        for (std::unique_ptr<CBase>& r : records) {
            POLICY* stored = nullptr;
            if (r->Store(&stored) == 0 || stored == nullptr) {
                return PutResult::not_saved;
            }
            auto bytes = std::make_shared<const Stored>(stored);
            const DWORD t = r->m_dwRecordType;
            changes.push_back({t, std::shared_ptr<CBase>(std::move(r)), std::move(bytes)});
        }
        return submit(std::move(changes), type == kAggregateType);
    } catch (const std::bad_alloc&) {
        return PutResult::not_saved;
    }
}

PutResult SettingsStore::submit(std::vector<Change> changes, bool as_aggregate) {
    auto ticket = std::make_shared<Ticket>();
    for (const Change& c : changes) {
        ticket->types.push_back(c.type);
    }
    std::unique_lock<std::mutex> lock(mutex_);
    for (Change& c : changes) {
        next_.changes.insert_or_assign(c.type, std::move(c));  // the newest of a type wins
    }
    next_.as_aggregate = next_.as_aggregate || as_aggregate;
    next_.tickets.push_back(ticket);
    work_.notify_one();
    written_.wait(lock, [&] { return ticket->done; });
    return ticket->ok ? PutResult::stored : PutResult::not_saved;
}

void SettingsStore::writer() {
    for (;;) {
        Round round;
        std::map<DWORD, StoredPtr> before;
        bool journal_open = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            work_.wait(lock, [this] { return stopping_ || !next_.tickets.empty(); });
            if (next_.tickets.empty()) {
                return;
            }
            std::swap(round, next_);
            before = kept_;
            journal_open = journal_open_;
        }
        std::map<DWORD, bool> written;
        bool members_in_journal = false;
        try {
            bool members = false;
            for (const auto& [type, change] : round.changes) {
                members = members || is_member(type);
            }
            if (members && (round.as_aggregate || journal_open)) {
                // Through the journal: all eight members or none.
                std::map<DWORD, Change> state;
                for (const auto& [type, stored] : before) {
                    if (is_member(type)) {
                        state.insert_or_assign(type, Change{type, nullptr, stored});
                    }
                }
                for (const auto& [type, change] : round.changes) {
                    if (is_member(type)) {
                        state.insert_or_assign(type, change);
                    }
                }
                members_in_journal = true;
                const bool ok = write_aggregate(state);
                for (const auto& [type, change] : round.changes) {
                    if (is_member(type)) {
                        written[type] = ok;
                    }
                }
            }
            for (const auto& [type, change] : round.changes) {
                if (!members_in_journal || !is_member(type)) {
                    written[type] = change.record->StoreToFile(file_for(type).c_str()) == 0;
                }
            }
        } catch (const std::bad_alloc&) {
            written.clear();
        }
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            for (const auto& [type, change] : round.changes) {
                if (written[type]) {
                    kept_[type] = change.stored;
                }
            }
            for (const auto& ticket : round.tickets) {
                ticket->ok = true;
                for (const DWORD type : ticket->types) {
                    ticket->ok = ticket->ok && written[type];
                }
                ticket->done = true;
            }
        }
        written_.notify_all();
    }
}

// Writes the journal of the members' new state, then each member's file, then removes the
// journal. True once the journal is on disk: from then on the change survives a crash, and a
// journal left behind is finished by the next round of members or the next start.
bool SettingsStore::write_aggregate(const std::map<DWORD, Change>& state) {
    Private::CUserSettings_v1 all;
    for (CBase* member : members_of(all)) {
        const auto it = state.find(member->m_dwRecordType);
        if (it != state.end() && member->Load(it->second.stored->record) != 0) {
            return false;
        }
    }
    if (all.StoreToFile(journal_file().c_str()) != 0) {
        return false;
    }
    bool finished = true;
    for (CBase* member : members_of(all)) {
        finished = member->StoreToFile(file_for(member->m_dwRecordType).c_str()) == 0 && finished;
    }
    finished = finished && remove_journal();
    if (!finished) {
        log_.warning("settings: a member file could not be written; the aggregate's journal " +
                     journal_file() + " keeps the settings until it can be");
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    journal_open_ = !finished;
    return true;
}

POLICY* SettingsStore::get(DWORD type) {
    try {
        if (type == kAggregateType) {
            std::map<DWORD, StoredPtr> kept;
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                kept = kept_;
            }
            std::unique_ptr<CBase> record = tools::make_record(type);
            auto* all = dynamic_cast<Private::CUserSettings_v1*>(record.get());
            if (all == nullptr) {
                return nullptr;
            }
            for (CBase* member : members_of(*all)) {
                if (const auto it = kept.find(member->m_dwRecordType); it != kept.end()) {
                    member->Load(it->second->record);
                }
            }
            POLICY* out = nullptr;
            return all->Store(&out) == 0 ? nullptr : out;
        }
        StoredPtr kept;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (const auto it = kept_.find(type); it != kept_.end()) {
                kept = it->second;
            }
        }
        if (kept != nullptr) {
            const DWORD size = PolicyGetSize(kept->record);
            auto* copy = static_cast<POLICY*>(std::malloc(size));
            if (copy != nullptr) {
                std::memcpy(copy, kept->record, size);
            }
            return copy;
        }
        std::unique_ptr<CBase> defaults = tools::make_record(type);
        POLICY* out = nullptr;
        if (defaults == nullptr || defaults->Store(&out) == 0) {
            return nullptr;
        }
        return out;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace tsl::ccservice
