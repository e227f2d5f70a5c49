// The argument and environment arrays of a program started with posix_spawn.
#pragma once

#include <string>
#include <vector>

namespace tsl::test {

// The texts' pointers, then a null. Valid while the texts are neither changed nor moved.
inline std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (std::string& t : texts) {
        out.push_back(t.data());
    }
    out.push_back(nullptr);
    return out;
}

}  // namespace tsl::test
