// The verdict cache: the keys in one array, linked in order of use, and an open-addressed table
// (linear probing) of indices into it. A key costs its 48 bytes, two 4-byte links and, with the
// table kept at most half full, 8 bytes of table: about 64 bytes, so the default capacity of 2^20
// keys holds at most 64 MiB, and only as much as has been remembered.
#include "ccservice/scan/verdict_cache.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <vector>

namespace tsl::ccservice::scan {

namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h;
}

std::uint64_t hash_of(const FileKey& key) {
    std::uint64_t h = 0;
    h = mix(h, key.device);
    h = mix(h, key.inode);
    h = mix(h, static_cast<std::uint64_t>(key.change_ns));
    h = mix(h, key.size);
    h = mix(h, key.bases_generation);
    h = mix(h, key.options_digest);
    return h;
}

struct Entry {
    FileKey key;
    std::uint32_t newer = kNone;  // towards the most recently used
    std::uint32_t older = kNone;
};

}  // namespace

struct VerdictCache::State {
    explicit State(std::size_t cap)
        : capacity(std::clamp<std::size_t>(cap, 1, std::numeric_limits<std::uint32_t>::max() / 4)) {
    }

    std::size_t capacity;
    mutable std::mutex mutex;
    std::vector<Entry> entries;
    std::vector<std::uint32_t> slots;  // index into entries, kNone when free; size a power of 2
    std::uint32_t newest = kNone;
    std::uint32_t oldest = kNone;

    std::size_t mask() const { return slots.size() - 1; }
    std::size_t home_of(const FileKey& key) const {
        return static_cast<std::size_t>(hash_of(key) & mask());
    }

    // The slot holding `key`, or the free slot where it would go.
    std::size_t find_slot(const FileKey& key) const {
        std::size_t i = home_of(key);
        while (slots[i] != kNone && !(entries[slots[i]].key == key)) {
            i = (i + 1) & mask();
        }
        return i;
    }

    void unlink(std::uint32_t e) {
        Entry& entry = entries[e];
        if (entry.newer != kNone) {
            entries[entry.newer].older = entry.older;
        } else {
            newest = entry.older;
        }
        if (entry.older != kNone) {
            entries[entry.older].newer = entry.newer;
        } else {
            oldest = entry.newer;
        }
        entry.newer = entry.older = kNone;
    }

    void link_newest(std::uint32_t e) {
        entries[e].older = newest;
        entries[e].newer = kNone;
        if (newest != kNone) {
            entries[newest].newer = e;
        }
        newest = e;
        if (oldest == kNone) {
            oldest = e;
        }
    }

    // Empties slot `hole` and shifts later members of its probe run back (no tombstones).
    void erase_slot(std::size_t hole) {
        slots[hole] = kNone;
        std::size_t i = (hole + 1) & mask();
        while (slots[i] != kNone) {
            const std::size_t home = home_of(entries[slots[i]].key);
            // Move slots[i] into the hole unless its home lies cyclically in (hole, i].
            const bool stays = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
            if (!stays) {
                slots[hole] = slots[i];
                slots[i] = kNone;
                hole = i;
            }
            i = (i + 1) & mask();
        }
    }

    void grow_table() {
        std::size_t want = 16;
        while (want < entries.size() * 2 + 2) {
            want *= 2;
        }
        if (want <= slots.size()) {
            return;
        }
        slots.assign(want, kNone);
        for (std::uint32_t e = 0; e < entries.size(); ++e) {
            slots[find_slot(entries[e].key)] = e;
        }
    }
};

VerdictCache::VerdictCache(std::size_t capacity) : state_(new State(capacity)) {}

VerdictCache::~VerdictCache() {
    delete state_;
}

bool VerdictCache::known_clean(const FileKey& key) {
    std::lock_guard lock(state_->mutex);
    if (state_->entries.empty()) {
        return false;
    }
    const std::uint32_t e = state_->slots[state_->find_slot(key)];
    if (e == kNone) {
        return false;
    }
    state_->unlink(e);
    state_->link_newest(e);
    return true;
}

void VerdictCache::remember_clean(const FileKey& key) {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    if (!s.entries.empty()) {
        const std::uint32_t e = s.slots[s.find_slot(key)];
        if (e != kNone) {
            s.unlink(e);
            s.link_newest(e);
            return;
        }
    }
    std::uint32_t e;
    if (s.entries.size() < s.capacity) {
        e = static_cast<std::uint32_t>(s.entries.size());
        s.entries.push_back(Entry{key});
        s.grow_table();
    } else {
        // Full: the least recently used entry takes the new key.
        e = s.oldest;
        s.erase_slot(s.find_slot(s.entries[e].key));
        s.unlink(e);
        s.entries[e].key = key;
    }
    s.slots[s.find_slot(key)] = e;
    s.link_newest(e);
}

void VerdictCache::clear() {
    std::lock_guard lock(state_->mutex);
    state_->entries.clear();
    state_->entries.shrink_to_fit();
    state_->slots.clear();
    state_->slots.shrink_to_fit();
    state_->newest = state_->oldest = kNone;
}

std::size_t VerdictCache::size() const {
    std::lock_guard lock(state_->mutex);
    return state_->entries.size();
}

}  // namespace tsl::ccservice::scan
