// The reports folder on POSIX systems: opened for each operation without following a link and
// checked to be the service's own (so that it costs the service no descriptor between writes: its
// descriptors are counted against its connections), and every file reached relative to it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ccservice/tasks/report_store.h"
#include "tools/common/trusted_file.h"

namespace tsl::ccservice {
namespace {

using tools::UniqueFd;

std::string reason(int error) {
    return std::strerror(error);
}

// The folder, when it is a folder of the service's user (or root) that no one else may write.
UniqueFd open_folder(const std::string& folder, std::string& why) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link; O_CLOEXEC
    // keeps the descriptor out of programs the process executes.
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        why = reason(errno);
        return fd;
    }
    struct stat st {};
    // Checked on the open descriptor, so that the folder examined is the one the caller goes on to
    // use. The mask 022 is the write bits of group and others: mode 0755 passes, 0775 does not.
    if (::fstat(fd.get(), &st) != 0 || !tools::trusted_owner(st.st_uid) ||
        (st.st_mode & 022) != 0) {
        why = "it is not the service's own folder";
        return UniqueFd();
    }
    return fd;
}

// Holds just the path; the methods open the folder anew and have closed it by the time they
// return. Those that return a string give the reason for a failure, empty meaning success.
class PosixReportFiles final : public ReportFiles {
public:
    explicit PosixReportFiles(std::string folder) : path_(std::move(folder)) {}

    std::string write(const std::string& name, const void* data, std::size_t size) override {
        std::string why;
        const UniqueFd folder = open_folder(path_, why);
        if (!folder.valid()) {
            return why;
        }
        // The data goes to a temporary file, is flushed and then renamed over `name`, so a reader
        // finds the old contents or the new, not a part. A leftover of a write that was cut off is
        // removed first, since O_EXCL would fail on it.
        const std::string temporary = name + ".tmp";
        ::unlinkat(folder.get(), temporary.c_str(), 0);
        UniqueFd fd(::openat(folder.get(), temporary.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid()) {
            return reason(errno);
        }
        const auto* at = static_cast<const unsigned char*>(data);
        std::size_t left = size;
        while (left > 0) {
            const ssize_t n = ::write(fd.get(), at, left);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                // A short write is not an error, the loop goes on from where it stopped; a return
                // of 0 sets no errno and is reported as EIO.
                const int error = n < 0 ? errno : EIO;
                ::unlinkat(folder.get(), temporary.c_str(), 0);
                return reason(error);
            }
            at += n;
            left -= static_cast<std::size_t>(n);
        }
        if (::fsync(fd.get()) != 0 ||
            ::renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) != 0) {
            // Kept before unlinkat, which may set errno itself.
            const int error = errno;
            ::unlinkat(folder.get(), temporary.c_str(), 0);
            return reason(error);
        }
        // The new file already stands under its name here; flushing the folder makes the rename
        // itself outlast a crash.
        if (::fsync(folder.get()) != 0) {
            return "the folder could not be flushed: " + reason(errno);
        }
        return std::string();
    }

    std::string remove(const std::string& name) override {
        std::string why;
        const UniqueFd folder = open_folder(path_, why);
        if (!folder.valid()) {
            return why;
        }
        // A file already gone counts as removed.
        if (::unlinkat(folder.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
            return reason(errno);
        }
        ::fsync(folder.get());
        return std::string();
    }

    std::vector<std::string> names() override {
        std::vector<std::string> out;
        std::string why;
        UniqueFd folder = open_folder(path_, why);
        // A folder that cannot be opened gives an empty list, as the result has no room for a
        // reason.
        if (!folder.valid()) {
            return out;
        }
        // Until this succeeds the descriptor is still closed by `folder`; afterwards closedir does
        // it, and release() prevents a second close.
        DIR* dir = ::fdopendir(folder.get());
        if (dir == nullptr) {
            return out;
        }
        folder.release();  // the stream's now
        while (const dirent* e = ::readdir(dir)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
                out.emplace_back(e->d_name);
            }
        }
        ::closedir(dir);
        return out;
    }

    std::string read(const std::string& name, std::size_t max,
                     std::vector<unsigned char>& out) override {
        std::string why;
        const UniqueFd folder = open_folder(path_, why);
        if (!folder.valid()) {
            return why;
        }
        UniqueFd fd;
        struct stat st {};
        const tools::Trust trust = tools::open_trusted(folder.get(), name.c_str(), fd, &st);
        if (trust != tools::Trust::ok) {
            return tools::describe(trust);
        }
        // Checked before the buffer is sized, so that a huge file cannot make the service allocate
        // its length.
        if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > max) {
            return "larger than a report can be";
        }
        out.assign(static_cast<std::size_t>(st.st_size), 0);
        std::size_t got = 0;
        while (got < out.size()) {
            const ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                return reason(errno);
            }
            if (n == 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        // The file may have shrunk since its size was taken: the bytes not read are cut off.
        out.resize(got);
        return std::string();
    }

    void keep_aside(const std::string& name) override {
        std::string why;
        const UniqueFd folder = open_folder(path_, why);
        if (!folder.valid()) {
            return;
        }
        std::string aside = name + ".damaged";
        // Looks for a free name, "7.report.damaged", then "7.report.damaged.1" and so on, so that
        // earlier damaged files are kept. The search is bounded: with the names up to .998 taken,
        // .999 is used without a look.
        for (int n = 1; n < 1000; ++n) {
            struct stat st {};
            if (::fstatat(folder.get(), aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
                errno == ENOENT) {
                break;
            }
            aside = name + ".damaged." + std::to_string(n);
        }
        ::renameat(folder.get(), name.c_str(), folder.get(), aside.c_str());
        ::fsync(folder.get());
    }

private:
    std::string path_;
};

}  // namespace

std::unique_ptr<ReportFiles> open_report_files(const std::string& folder, std::string& why) {
    // The descriptor of this check is closed at once; later operations check the folder again.
    if (!open_folder(folder, why).valid()) {
        return nullptr;
    }
    return std::make_unique<PosixReportFiles>(folder);
}

}  // namespace tsl::ccservice
