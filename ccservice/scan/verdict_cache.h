// Which files were found clean, so that a file unchanged since is not judged again. Shared by the
// on-demand scans and the real-time protection. A file is known clean only under the key it was
// found clean with: its device, inode, change time in nanoseconds and size, the engine's bases
// generation and the digest of the engine's options (engine.h). Bounded: past its capacity the
// entries used least recently go. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tsl::ccservice::scan {

struct FileKey {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t change_ns = 0;  // st_ctim, in nanoseconds since 1970
    std::uint64_t size = 0;
    std::uint64_t bases_generation = 0;
    std::uint64_t options_digest = 0;
    bool operator==(const FileKey&) const = default;
};

class VerdictCache {
public:
    explicit VerdictCache(std::size_t capacity = kDefaultCapacity);
    ~VerdictCache();
    VerdictCache(const VerdictCache&) = delete;
    VerdictCache& operator=(const VerdictCache&) = delete;

    static constexpr std::size_t kDefaultCapacity = 1 << 20;

    bool known_clean(const FileKey& key);
    void remember_clean(const FileKey& key);
    void clear();  // after an update of the bases, or when asked
    std::size_t size() const;

private:
    struct State;
    State* state_;
};

}  // namespace tsl::ccservice::scan
