#include "ccservice/settings/settings_store.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

#include "tessaline/core/object_file.h"
#include "tessaline/platform/byte_order.h"
#include "tessaline/platform/last_error.h"
#include "tessaline/records/user_settings.h"
#include "tools/common/record_catalog.h"

namespace tsl::ccservice {

struct SettingsStore::Stored {
    explicit Stored(POLICY* r) : record(r) {}
    const PolicyPtr record;
};

namespace {

constexpr DWORD kAggregateType = 128;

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

// A kept record's bytes as an object for the object file store: the file holds exactly the bytes
// that queries answer, without the record being loaded and stored again on the way.
class KeptBytes final : public CBase {
public:
    explicit KeptBytes(const POLICY* record) : record_(record) {
        m_dwRecordType = PolicyGetType(record);
    }
    int Store(POLICY** out) override {
        const DWORD size = PolicyGetSize(record_);
        if (out == nullptr) {
            return static_cast<int>(size);
        }
        *out = static_cast<POLICY*>(std::malloc(size));
        if (*out == nullptr) {
            return 0;
        }
        std::memcpy(*out, record_, size);
        return static_cast<int>(size);
    }

private:
    const POLICY* record_;
};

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
    const tools::RecordKind* kind = tools::find_service_kind(type);
    return kind == nullptr ? std::string() : folder_ + "/" + kind->class_name + ".dat";
}

void SettingsStore::log_kept_aside(const std::string& file, const std::string& aside) {
    std::string text = "settings: " + file;
    text += " is damaged; kept aside as ";
    text += aside;
    text += ", the defaults are answered";
    log_.error(text);
}

bool SettingsStore::has(DWORD type) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return kept_.count(type) != 0;
}

void SettingsStore::sweep_temporaries() {
    // The folder is the service's: a temporary there is an interrupted store's, whatever its age.
    const int removed = object_file::sweep_temporaries((folder_ + "/").c_str(), 0);
    if (removed > 0) {
        log_.info("settings: removed " + std::to_string(removed) +
                  " temporary files of interrupted stores");
    }
}

void SettingsStore::load() {
    std::map<DWORD, StoredPtr> found;
    const auto take = [&found](CBase& record) {
        POLICY* stored = nullptr;
        if (record.Store(&stored) != 0 && stored != nullptr) {
            found[record.m_dwRecordType] = std::make_shared<const Stored>(stored);
        }
    };
    // The members' own files are those of older runs: the aggregate's file, when there is one,
    // holds the members as they were last acknowledged.
    Private::CUserSettings_v1 all;
    const bool aggregate = read_trusted(file_for(kAggregateType), all, "the settings file");
    for (const tools::RecordKind& kind : tools::record_kinds()) {
        if (!kind.setting() || kind.type == kAggregateType || (aggregate && is_member(kind.type))) {
            continue;
        }
        std::unique_ptr<CBase> record = tools::make_record(kind.type);
        const std::string file = file_for(kind.type);
        if (record != nullptr && read_trusted(file, *record, "the settings file")) {
            log_.info(std::string("settings: read ") + kind.class_name + " from " + file);
            take(*record);
        }
    }
    if (aggregate) {
        log_.info("settings: read the aggregate's members from " + file_for(kAggregateType));
        for (CBase* member : members_of(all)) {
            take(*member);
        }
    }
    sweep_temporaries();
    const std::lock_guard<std::mutex> lock(mutex_);
    kept_ = std::move(found);
    members_file_ = aggregate;
    reread_ = true;
}

PutResult SettingsStore::put(POLICY* record) {
    if (record == nullptr) {
        return PutResult::malformed;
    }
    const DWORD type = PolicyGetType(record);
    const tools::RecordKind* kind = tools::find_service_kind(type);
    if (kind == nullptr) {
        return PutResult::unknown_type;
    }
    if (!kind->setting()) {
        return PutResult::not_a_setting;
    }
    if (!well_formed_record(record, type, kind->version)) {
        return PutResult::malformed;
    }
    try {
        // Loaded and stored once: what is kept, answered and written is the record in the form
        // this service's class gives it (an older version upgraded, fields the sender left out at
        // their defaults), and from here on only those bytes travel.
        std::unique_ptr<CBase> fresh = tools::make_record(type);
        if (fresh == nullptr || fresh->Load(record) != 0) {
            return PutResult::malformed;
        }
        std::vector<CBase*> parts{fresh.get()};
        if (type == kAggregateType) {
            auto* all = dynamic_cast<Private::CUserSettings_v1*>(fresh.get());
            if (all == nullptr) {
                return PutResult::malformed;
            }
            const auto members = members_of(*all);
            parts.assign(members.begin(), members.end());
        }
        std::vector<Change> changes;
        for (CBase* part : parts) {
            POLICY* stored = nullptr;
            if (part->Store(&stored) == 0 || stored == nullptr) {
                return PutResult::not_saved;
            }
            changes.push_back({part->m_dwRecordType, std::make_shared<const Stored>(stored)});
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
    const bool ok = ticket->ok;
    lock.unlock();
    if (ok && notice_) {
        notice_(ticket->types);
    }
    return ok ? PutResult::stored : PutResult::not_saved;
}

void SettingsStore::set_change_notice(std::function<void(const std::vector<DWORD>& types)> notice) {
    notice_ = std::move(notice);
}

void SettingsStore::writer() {
    raise_writer_priority();
    for (;;) {
        Round round;
        std::map<DWORD, StoredPtr> before;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            work_.wait(lock, [this] { return stopping_ || !next_.tickets.empty(); });
            if (next_.tickets.empty()) {
                return;
            }
            std::swap(round, next_);
            before = kept_;
            members_current_ = members_current_ && !reread_;
            reread_ = false;
        }
        std::map<DWORD, bool> written;
        try {
            written = write_round(round, before);
        } catch (const std::bad_alloc&) {
            written.clear();  // no type counts as stored: the records kept before stay
            members_current_ = false;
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

// One round: each changed type's file, side by side. The eight members of the aggregate share one
// file, the aggregate's, so a round that changes members writes it once, made of the members'
// new state: all of them change or none, and whatever the round holds costs one file for them.
// The first time it is written the members' own files of older runs are removed.
std::map<DWORD, bool> SettingsStore::write_round(const Round& round,
                                                 const std::map<DWORD, StoredPtr>& before) {
    std::map<DWORD, bool> written;
    bool members = false;
    for (const auto& [type, change] : round.changes) {
        members = members || is_member(type);
    }
    // The aggregate the writer keeps is the members as kept (unless an earlier round broke off):
    // only the members this round changes are loaded into it.
    bool composed = members;
    if (members) {
        if (!members_current_) {
            members_ = std::make_unique<Private::CUserSettings_v1>();
            for (CBase* member : members_of(*members_)) {
                const auto kept = before.find(member->m_dwRecordType);
                composed = composed &&
                           (kept == before.end() || member->Load(kept->second->record.get()) == 0);
            }
        }
        for (CBase* member : members_of(*members_)) {
            const auto change = round.changes.find(member->m_dwRecordType);
            composed = composed && (change == round.changes.end() ||
                                    member->Load(change->second.stored->record.get()) == 0);
        }
        members_current_ = composed;
    }
    std::vector<std::pair<CBase*, DWORD>> files;
    if (composed) {
        files.emplace_back(members_.get(), kAggregateType);
    }
    std::vector<std::unique_ptr<KeptBytes>> others;
    for (const auto& [type, change] : round.changes) {
        if (!is_member(type)) {
            others.push_back(std::make_unique<KeptBytes>(change.stored->record.get()));
            files.emplace_back(others.back().get(), type);
        }
    }
    const std::vector<bool> stored = store_files(files);
    bool members_stored = false;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i].second == kAggregateType) {
            members_stored = stored[i];
        } else {
            written[files[i].second] = stored[i];
        }
    }
    for (const auto& [type, change] : round.changes) {
        if (is_member(type)) {
            written[type] = members_stored;
        }
    }
    // Not stored: the members kept stay as they were, and the next round starts from them.
    members_current_ = members_current_ && members_stored;
    if (members_stored && !members_file_) {
        members_file_ = true;
        for (CBase* member : members_of(*members_)) {
            ::unlink(file_for(member->m_dwRecordType).c_str());
        }
    }
    return written;
}

// Stores each record into the file of its type, side by side (every store flushes the file and
// its folder, and those waits overlap); whether each went.
std::vector<bool> SettingsStore::store_files(const std::vector<std::pair<CBase*, DWORD>>& files) {
    std::vector<char> ok(files.size(), 0);
    std::vector<DWORD> errors(files.size(), 0);
    const auto store = [&](std::size_t i) {
        ok[i] = files[i].first->StoreToFile(file_for(files[i].second).c_str()) == 0 ? 1 : 0;
        errors[i] = ok[i] != 0 ? 0 : GetLastError();  // the last error is the thread's own
    };
    std::vector<std::thread> helpers;
    for (std::size_t i = 1; i < files.size(); ++i) {
        try {
            helpers.emplace_back(store, i);
        } catch (const std::system_error&) {
            store(i);  // no thread to be had: in turn
        }
    }
    if (!files.empty()) {
        store(0);
    }
    for (std::thread& t : helpers) {
        t.join();
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (ok[i] == 0) {
            log_.error("settings: " + file_for(files[i].second) + " could not be written (error " +
                       std::to_string(errors[i]) + "); the record kept before stays");
        }
    }
    return std::vector<bool>(ok.begin(), ok.end());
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
                    member->Load(it->second->record.get());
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
            const DWORD size = PolicyGetSize(kept->record.get());
            auto* copy = static_cast<POLICY*>(std::malloc(size));
            if (copy != nullptr) {
                std::memcpy(copy, kept->record.get(), size);
            }
            return copy;
        }
        if (tools::find_service_kind(type) == nullptr) {
            return nullptr;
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
