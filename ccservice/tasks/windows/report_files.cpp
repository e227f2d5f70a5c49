// The reports folder on Windows: files reached by their whole paths in the state folder, whose
// DACL (state_folder.h) keeps everyone else out; a write is flushed (_commit) before the rename
// that replaces the report's file. Windows has no flush of a folder: the rename is made durable
// by the file system's own journal.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "ccservice/tasks/report_store.h"
#include "tools/common/machine.h"
#include "tools/common/trusted_file.h"

namespace tsl::ccservice {
namespace {

std::string reason(int error) {
    return std::strerror(error);
}

// Takes bare file names and joins them to the folder in at(). The methods that return a string
// give an empty one for success and the reason otherwise.
class WindowsReportFiles final : public ReportFiles {
public:
    explicit WindowsReportFiles(std::string folder) : folder_(std::move(folder)) {}

    std::string write(const std::string& name, const void* data, std::size_t size) override {
        const std::string target = at(name);
        // The data goes to a temporary file first, so a failed write leaves the existing report
        // untouched. A leftover from an interrupted write must be unlinked, since _O_EXCL refuses
        // a file that exists.
        const std::string temporary = target + ".tmp";
        ::_unlink(temporary.c_str());
        const int fd = ::_open(temporary.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                               _S_IREAD | _S_IWRITE);
        if (fd < 0) {
            return reason(errno);
        }
        const auto* bytes = static_cast<const char*>(data);
        std::size_t left = size;
        bool ok = true;
        while (left > 0 && ok) {
            // _write returns an int, so its count must stay within that range. Pieces of at most 1
            // GiB do: 2.5 GiB goes out as 1, 1 and 0.5. A short write just continues from where it
            // ended.
            const unsigned chunk = left > (1u << 30) ? (1u << 30) : static_cast<unsigned>(left);
            const int n = ::_write(fd, bytes, chunk);
            ok = n > 0;
            if (ok) {
                bytes += n;
                left -= static_cast<std::size_t>(n);
            }
        }
        ok = ok && ::_commit(fd) == 0;
        // Saved at once, because the close and unlink below can change errno before the reason is
        // built.
        const int error = errno;
        ::_close(fd);
        if (!ok || !tools::replace_file(temporary, target)) {
            ::_unlink(temporary.c_str());
            return ok ? std::string("the file could not be renamed") : reason(error);
        }
        return std::string();
    }

    std::string remove(const std::string& name) override {
        // A file that is already missing counts as removed.
        if (::_unlink(at(name).c_str()) != 0 && errno != ENOENT) {
            return reason(errno);
        }
        return std::string();
    }

    // Lists whatever the folder holds, including ".tmp" and ".damaged" names. A folder that cannot
    // be opened gives an empty list.
    std::vector<std::string> names() override {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(folder_, ec)) {
            out.push_back(e.path().filename().string());
        }
        return out;
    }

    std::string read(const std::string& name, std::size_t max,
                     std::vector<unsigned char>& out) override {
        tools::UniqueFd fd;
        struct stat st {};
        const tools::Trust trust =
            tools::open_trusted(tools::kAnyFolder, at(name).c_str(), fd, &st);
        if (trust != tools::Trust::ok) {
            return tools::describe(trust);
        }
        // Checked before the buffer is allocated, so `max` also bounds the memory used. The
        // negative test must precede the cast to unsigned.
        if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > max) {
            return "larger than a report can be";
        }
        out.assign(static_cast<std::size_t>(st.st_size), 0);
        std::size_t got = 0;
        while (got < out.size()) {
            const int n =
                ::_read(fd.get(), out.data() + got, static_cast<unsigned>(out.size() - got));
            if (n < 0) {
                return reason(errno);
            }
            if (n == 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        // If the file ended before the size stat gave, the unread zero bytes are cut off.
        out.resize(got);
        return std::string();
    }

    // Tries ".damaged", then ".damaged.1" up to ".damaged.999", so earlier copies are kept: with
    // ".damaged" and ".damaged.1" present, the file becomes ".damaged.2". A failed rename is
    // ignored.
    void keep_aside(const std::string& name) override {
        std::string aside = at(name) + ".damaged";
        std::error_code ec;
        for (int n = 1; n < 1000 && std::filesystem::exists(aside, ec); ++n) {
            aside = at(name) + ".damaged." + std::to_string(n);
        }
        std::filesystem::rename(at(name), aside, ec);
    }

private:
    std::string at(const std::string& name) const { return folder_ + "\\" + name; }

    std::string folder_;
};

}  // namespace

std::unique_ptr<ReportFiles> open_report_files(const std::string& folder, std::string& why) {
    std::error_code ec;
    // With the error code given, a missing or unreadable path yields false instead of throwing,
    // and gets the same reason.
    if (!std::filesystem::is_directory(folder, ec)) {
        why = "it is not a folder";
        return nullptr;
    }
    return std::make_unique<WindowsReportFiles>(folder);
}

}  // namespace tsl::ccservice
