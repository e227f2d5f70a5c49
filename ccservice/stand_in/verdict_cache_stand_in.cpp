// Stands in for the verdict cache (scan/verdict_cache.cpp) until the scan room has it, so that the
// service links: a cache that knows no file. ccservice/CMakeLists.txt builds it only while that
// file is missing.
#include "ccservice/scan/verdict_cache.h"

namespace tsl::ccservice::scan {

struct VerdictCache::State {};

VerdictCache::VerdictCache(std::size_t) : state_(new State) {}
VerdictCache::~VerdictCache() {
    delete state_;
}
bool VerdictCache::known_clean(const FileKey&) {
    return false;
}
void VerdictCache::remember_clean(const FileKey&) {}
void VerdictCache::clear() {}
std::size_t VerdictCache::size() const {
    return 0;
}

}  // namespace tsl::ccservice::scan
