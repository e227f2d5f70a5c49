/*
 * Splits a path into drive, directory, name and extension in one forward scan by whole characters,
 * then copies each piece, cut to its buffer's size.
 */
#include "tessaline/platform/split_path.h"

#include <cstring>

#include "tessaline/platform/mbcs.h"

namespace {

// Copies text[0, length) into out (room bytes with its NUL), cut on a whole character.
void put(char* out, std::size_t room, const char* text, std::size_t length) {
    if (out == nullptr) {
        return;
    }
    const std::size_t n = tsl::platform::mbs_fit(text, length, room - 1);
    std::memcpy(out, text, n);
    out[n] = 0;
}

}  // namespace

void _splitpath(const char* path, char* drive, char* dir, char* fname, char* ext) {
    if (path == nullptr) {
        path = "";
    }
    const char* p = path;
    if (p[0] != 0 && p[1] == ':') {
        put(drive, _MAX_DRIVE, p, 2);
        p += 2;
    } else {
        put(drive, _MAX_DRIVE, p, 0);
    }
    const char* name = p;
    const char* dot = nullptr;
    for (const char* c = p; *c != 0; c = tsl::platform::mbs_next(c)) {
        // A separator or dot counts only as a single-byte character, since a double-byte one may
        // contain the same byte value.
        const bool single = tsl::platform::mbs_next(c) == c + 1;
        if (single && (*c == '\\' || *c == '/')) {
            name = c + 1;
            // Forgets dots in folder names: "C:\a.b\c" has no extension, while "C:\a.b\c.txt"
            // gives "C:", "\a.b\", "c" and ".txt".
            dot = nullptr;
        } else if (single && *c == '.') {
            dot = c;
        }
    }
    const char* end = name + std::strlen(name);
    put(dir, _MAX_DIR, p, static_cast<std::size_t>(name - p));
    const char* stem_end = dot != nullptr ? dot : end;
    put(fname, _MAX_FNAME, name, static_cast<std::size_t>(stem_end - name));
    put(ext, _MAX_EXT, stem_end, static_cast<std::size_t>(end - stem_end));
}
