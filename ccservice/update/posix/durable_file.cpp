/*
 * Replaces a small file as a whole and reads it back within a size limit. The writer fills a
 * temporary file in the same folder, flushes it, renames it over the target and flushes the
 * folder, in that order; the reader checks the file through open_trusted before it takes any
 * bytes. Both report trouble as text, and the updater uses them for its facts.
 */
#include "ccservice/update/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/common/trusted_file.h"

namespace tsl::ccservice {

namespace {

// "facts" gives ".", "/facts" gives "/", and "/a/b" gives "/a".
std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Reads errno, so it must be called before any cleanup such as unlink, which may change it.
std::string failure(const char* what, const std::string& path) {
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

}  // namespace

std::string write_file_durably(const std::string& path, const std::string& content) {
    const std::string temporary = path + "." + std::to_string(getpid()) + ".tmp";
    ::unlink(temporary.c_str());  // a leftover of an interrupted write of this process id
    // O_EXCL makes the open fail if the name exists again after the unlink, so the file written to
    // is newly made.
    tools::UniqueFd fd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        return failure("cannot make", temporary);
    }
    std::size_t written = 0;
    // One write may take fewer bytes than asked, so the loop goes on from where it stopped.
    while (written < content.size()) {
        const ssize_t n = ::write(fd.get(), content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            std::string why = failure("cannot write", temporary);
            ::unlink(temporary.c_str());
            return why;
        }
        written += static_cast<std::size_t>(n);
    }
    // The content must be on disk before the rename; otherwise a power cut could leave the final
    // name on a file with missing content.
    if (::fsync(fd.get()) != 0) {
        std::string why = failure("cannot flush", temporary);
        ::unlink(temporary.c_str());
        return why;
    }
    fd = tools::UniqueFd();
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        std::string why = failure("cannot rename to", path);
        ::unlink(temporary.c_str());
        return why;
    }
    // The rename changes the folder, so the folder needs a flush of its own for the new name to
    // last.
    const tools::UniqueFd folder(
        ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid() || ::fsync(folder.get()) != 0) {
        return failure("cannot flush the folder of", path);
    }
    return {};
}

bool read_small_file(const std::string& path, std::size_t limit, std::string& out,
                     std::string& why) {
    out.clear();
    why.clear();
    tools::UniqueFd fd;
    struct stat st {};
    const tools::Trust trust = tools::open_trusted(tools::kAnyFolder, path.c_str(), fd, &st);
    // `why` stays empty here, which is how a caller tells a first start from a file that was
    // refused.
    if (trust == tools::Trust::missing) {
        return false;
    }
    if (trust != tools::Trust::ok) {
        why = path + " is not a regular file of the service's own user";
        return false;
    }
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > limit) {
        why = path + " is larger than " + std::to_string(limit) + " bytes";
        return false;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            why = failure("cannot read", path);
            return false;
        }
        if (n == 0) {
            return true;
        }
        // The file may have grown since its size was taken, so the limit is held again while
        // reading. On this refusal `out` keeps the part already read.
        if (out.size() + static_cast<std::size_t>(n) > limit) {
            why = path + " is larger than " + std::to_string(limit) + " bytes";
            return false;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace tsl::ccservice
