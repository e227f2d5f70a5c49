// The verdict cache: every part of the key matters, the least recently used keys go first past
// the capacity (through long runs of evictions), and many threads may use it at once.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "ccservice/scan/verdict_cache.h"

namespace {

using tsl::ccservice::scan::FileKey;
using tsl::ccservice::scan::VerdictCache;

FileKey key(std::uint64_t n) {
    return FileKey{7, n, static_cast<std::int64_t>(n) * 1000, n % 17, 3, 0x1234};
}

TEST(VerdictCache, KnowsAFileOnlyUnderTheWholeKey) {
    VerdictCache cache(16);
    const FileKey base = key(42);
    cache.remember_clean(base);
    EXPECT_TRUE(cache.known_clean(base));
    const std::vector<std::function<void(FileKey&)>> changes = {
        [](FileKey& k) { ++k.device; },           [](FileKey& k) { ++k.inode; },
        [](FileKey& k) { ++k.change_ns; },        [](FileKey& k) { ++k.size; },
        [](FileKey& k) { ++k.bases_generation; }, [](FileKey& k) { ++k.options_digest; }};
    for (std::size_t i = 0; i < changes.size(); ++i) {
        FileKey other = base;
        changes[i](other);
        EXPECT_FALSE(cache.known_clean(other)) << "field " << i;
    }
    cache.clear();
    EXPECT_FALSE(cache.known_clean(base));
    EXPECT_EQ(cache.size(), 0u);
}

TEST(VerdictCache, DropsTheLeastRecentlyUsedPastItsCapacity) {
    VerdictCache cache(3);
    cache.remember_clean(key(1));
    cache.remember_clean(key(2));
    cache.remember_clean(key(3));
    EXPECT_TRUE(cache.known_clean(key(1)));  // 1 is now the most recent
    cache.remember_clean(key(4));            // 2 goes
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_FALSE(cache.known_clean(key(2)));
    EXPECT_TRUE(cache.known_clean(key(1)));
    EXPECT_TRUE(cache.known_clean(key(3)));
    EXPECT_TRUE(cache.known_clean(key(4)));
    cache.remember_clean(key(3));  // remembering again refreshes: 1 is the oldest now
    cache.remember_clean(key(5));
    EXPECT_FALSE(cache.known_clean(key(1)));
    EXPECT_EQ(cache.size(), 3u);
}

// Many evictions over a table whose probe runs overlap: exactly the newest keys stay findable.
TEST(VerdictCache, StaysExactThroughManyEvictions) {
    constexpr std::uint64_t kCapacity = 100;
    VerdictCache cache(kCapacity);
    for (std::uint64_t n = 0; n < 20000; ++n) {
        cache.remember_clean(key(n));
    }
    EXPECT_EQ(cache.size(), kCapacity);
    for (std::uint64_t n = 0; n < 20000; ++n) {
        EXPECT_EQ(cache.known_clean(key(n)), n >= 20000 - kCapacity) << n;
    }
}

TEST(VerdictCache, TakesManyThreadsAtOnce) {
    VerdictCache cache(64);
    std::vector<std::thread> threads;
    for (std::uint64_t t = 0; t < 4; ++t) {
        threads.emplace_back([&cache, t] {
            for (std::uint64_t n = 0; n < 5000; ++n) {
                cache.remember_clean(key(t * 100000 + n % 200));
                cache.known_clean(key((t + 1) % 4 * 100000 + n % 200));
                if (n == 2500 && t == 0) {
                    cache.clear();
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_LE(cache.size(), 64u);
    cache.remember_clean(key(999999));
    EXPECT_TRUE(cache.known_clean(key(999999)));
}

}  // namespace
