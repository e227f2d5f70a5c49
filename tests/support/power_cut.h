// Power cuts replayed at every point of an operation (Linux). kill -9 keeps what the page cache
// holds; a power cut keeps only what was made durable. The operation runs once on a folder tree
// with the fault seam's recorder armed (fault_seam.h): before each write, flush, rename, link and
// folder flush the tree is snapshot, and what that call makes durable is noted. Then, for every
// point (before the 1st call, the 2nd, ..., and after the operation returned), the tree is rebuilt
// in place as a cut there may leave it, and a check looks at it (typically a store started
// again on it).
//
// The model, as the usual crash-state studies of file systems have it:
// - a file's content is what its last flush saw; writes since may be missing, all of them or only
//   the last one; a new file never flushed is empty;
// - a name made or removed in a folder (a file's creation, a rename, a link, a removal, a folder
//   made in it) lasts only once that folder was flushed; a rename is one step on both sides
//   (either name, never both or neither), and lasts once either of its folders was flushed;
// - what was on disk before the operation, and what was made durable before the cut, stays.
// Bounded to the extremes: at each point the names are all old (only the durable ones) or all
// new, and the data of every file is as last flushed, all but its last write, or all written
// (six states at most, the same ones counted once). A file with two names is rebuilt with two
// names. Every file seen is held open while recording, so that no inode number is reused and
// taken for another file. What the tree held when record() began counts as durable.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tessaline/platform/fault_seam.h"

namespace tsl::test {

class PowerCut {
public:
    using Key = tsl::platform::faults::FileIdentity;
    using Event = tsl::platform::faults::FileEvent;

    struct Cut {
        std::size_t point = 0;   // calls made before the cut
        std::size_t points = 0;  // calls the operation made
        std::string call;        // the call the cut came before
        std::string names;
        std::string data;
        std::string probe;                              // what the probe gave at that point
        bool after() const { return point == points; }  // the operation had returned
        std::string describe() const {
            std::ostringstream out;
            out << "cut " << point << " of " << points << " (before " << call << "): " << names
                << ", " << data;
            return out.str();
        }
    };

    // `roots`: the folder trees the operation changes (absolute paths, none inside another),
    // rebuilt in place by replay().
    explicit PowerCut(std::string root) : roots_{std::move(root)} {}
    explicit PowerCut(std::vector<std::string> roots) : roots_(std::move(roots)) {}
    PowerCut(const PowerCut&) = delete;
    PowerCut& operator=(const PowerCut&) = delete;
    ~PowerCut() {
        tsl::platform::faults::stop_recording_file_calls();
        release();
    }

    // Runs `operation` with the recorder armed. `probe`, when given, is called at every point on
    // the thread about to make the call (and once after the operation), and what it gives is
    // handed to the check with the cut: what a query showed at that moment.
    void record(const std::function<void()>& operation,
                const std::function<std::string()>& probe = {}) {
        points_.clear();
        pending_.clear();
        before_last_write_.clear();
        const Tree start = snapshot();
        durable_names_ = start.entries;
        durable_data_ = start.contents;
        seen_ = start.contents;
        probe_ = probe;
        tsl::platform::faults::record_file_calls([this](const Event& event) { observe(event); });
        operation();
        tsl::platform::faults::stop_recording_file_calls();
        add_point(snapshot(), "the operation's return");
        release();
    }

    std::size_t points() const { return points_.size(); }

    // For every point and every state a cut there may leave, rebuilds the tree and calls
    // `check(cut)`. Returns how many states were checked.
    std::size_t replay(const std::function<void(const Cut&)>& check) {
        std::size_t states = 0;
        for (std::size_t i = 0; i < points_.size(); ++i) {
            std::set<std::string> done;
            for (const bool new_names : {false, true}) {
                for (const Data data : {Data::synced, Data::all_but_last, Data::all}) {
                    const Layout layout = lay_out(points_[i], new_names, data);
                    if (!done.insert(serialise(layout)).second) {
                        continue;
                    }
                    rebuild(layout);
                    Cut cut;
                    cut.point = i;
                    cut.points = points_.size() - 1;
                    cut.call = points_[i].call;
                    cut.names = new_names ? "new names" : "only durable names";
                    cut.data = data == Data::synced         ? "flushed data"
                               : data == Data::all_but_last ? "all writes but the last"
                                                            : "every write";
                    cut.probe = points_[i].probe;
                    check(cut);
                    ++states;
                }
            }
        }
        return states;
    }

private:
    enum class Data { synced, all_but_last, all };
    using Names = std::map<std::string, Key>;
    struct Tree {
        std::map<std::string, Key> folders;  // by path
        std::map<Key, mode_t> folder_modes;
        std::map<Key, Names> entries;  // a folder's regular files and folders
        std::map<Key, std::string> contents;
        std::map<Key, mode_t> modes;
    };
    struct Point {
        Tree now;
        std::map<Key, Names> durable_names;
        std::map<Key, std::string> durable_data;
        std::map<Key, std::string> before_last_write;
        std::map<Key, std::string> seen;  // the latest content of every file seen so far
        std::map<Key, mode_t> modes;
        std::string call;
        std::string probe;
    };
    struct Move {
        Key from_folder;
        std::string from;
        Key to_folder;
        std::string to;
        Key file;
        bool link;
    };
    struct File {
        std::string content;
        mode_t mode = 0600;
        std::string link_to;  // another name of the same file, written before it
    };
    struct Layout {
        std::map<std::string, mode_t> folders;
        std::map<std::string, File> files;
    };

    static Key key_of(const struct stat& st) {
        return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    }

    static std::string read_file(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    static std::string joined(const std::string& folder, const std::string& name) {
        if (folder.empty()) {
            return name;
        }
        std::string out = folder;
        out += '/';
        out += name;
        return out;
    }

    // A path as the labels show it: from its root's own name on.
    std::string shown(const std::string& path) const {
        for (const std::string& root : roots_) {
            if (path.compare(0, root.size(), root) == 0 &&
                (path.size() == root.size() || path[root.size()] == '/')) {
                return std::filesystem::path(root).filename().string() + path.substr(root.size());
            }
        }
        return path;
    }

    void walk(const std::string& path, Tree& tree) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            return;
        }
        const Key folder = key_of(st);
        tree.folders[path] = folder;
        tree.folder_modes[folder] = st.st_mode & 07777;
        Names& names = tree.entries[folder];
        DIR* dir = ::opendir(path.c_str());
        if (dir == nullptr) {
            return;
        }
        std::vector<std::string> children;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                children.push_back(name);
            }
        }
        ::closedir(dir);
        for (const std::string& name : children) {
            const std::string child = joined(path, name);
            struct stat cs {};
            if (::lstat(child.c_str(), &cs) != 0) {
                continue;
            }
            if (S_ISDIR(cs.st_mode)) {
                names[name] = key_of(cs);
                walk(child, tree);
            } else if (S_ISREG(cs.st_mode)) {
                const Key file = key_of(cs);
                names[name] = file;
                tree.contents[file] = read_file(child);
                tree.modes[file] = cs.st_mode & 07777;
                if (held_.count(file) == 0) {
                    held_[file] = ::open(child.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
                }
            }
        }
    }

    Tree snapshot() {
        Tree tree;
        for (const std::string& root : roots_) {
            walk(root, tree);
        }
        return tree;
    }

    void release() {
        for (const auto& [file, fd] : held_) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        held_.clear();
    }

    std::string name_in(const Tree& tree, const Key& file) const {
        for (const auto& [path, folder] : tree.folders) {
            if (folder == file) {
                return shown(path) + "/";
            }
            const auto names = tree.entries.find(folder);
            if (names == tree.entries.end()) {
                continue;
            }
            for (const auto& [name, key] : names->second) {
                if (key == file) {
                    return shown(joined(path, name));
                }
            }
        }
        return "a file outside the tree";
    }

    std::string describe(const Event& event, const Tree& tree) const {
        namespace faults = tsl::platform::faults;
        switch (event.call) {
            case faults::kWrite:
                return "a write of " + std::to_string(event.size) + " bytes to " +
                       name_in(tree, event.file);
            case faults::kFlush:
                return "the flush of " + name_in(tree, event.file);
            case faults::kFolderFlush:
                return "the flush of the folder " + name_in(tree, event.file);
            case faults::kRename:
                return std::string(event.link ? "a link of " : "a rename of ") + event.from +
                       " to " + event.to;
        }
        return "?";
    }

    void add_point(Tree now, std::string call) {
        for (const auto& [file, content] : now.contents) {
            seen_[file] = content;
            modes_[file] = now.modes[file];
        }
        Point point;
        point.now = std::move(now);
        point.durable_names = durable_names_;
        point.durable_data = durable_data_;
        point.before_last_write = before_last_write_;
        point.seen = seen_;
        point.modes = modes_;
        point.call = std::move(call);
        point.probe = probe_ ? probe_() : std::string();
        points_.push_back(std::move(point));
    }

    // The content of the file the event's descriptor is open on, as it is now.
    std::string content_now(const Tree& tree, const Event& event) const {
        if (const auto found = tree.contents.find(event.file); found != tree.contents.end()) {
            return found->second;
        }
        return read_file("/proc/self/fd/" + std::to_string(event.fd));
    }

    void observe(const Event& event) {
        namespace faults = tsl::platform::faults;
        Tree now = snapshot();
        add_point(now, describe(event, now));
        // What the call, once made, makes durable: noted for the points after it.
        switch (event.call) {
            case faults::kWrite:
                before_last_write_[event.file] = content_now(now, event);
                break;
            case faults::kFlush:
                durable_data_[event.file] = content_now(now, event);
                before_last_write_.erase(event.file);
                break;
            case faults::kFolderFlush:
                settle(event.file, now);
                break;
            case faults::kRename:
                pending_.push_back({event.from_folder, event.from, event.to_folder, event.to,
                                    event.file, event.link});
                break;
        }
    }

    // A flushed folder's names are durable as they are now, and so is every rename into it or
    // out of it, on its other side too.
    void settle(const Key& folder, const Tree& now) {
        const auto names = now.entries.find(folder);
        durable_names_[folder] = names == now.entries.end() ? Names() : names->second;
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (it->from_folder != folder && it->to_folder != folder) {
                ++it;
                continue;
            }
            if (!it->link && it->from_folder != folder) {
                Names& from = durable_names_[it->from_folder];
                if (const auto old = from.find(it->from);
                    old != from.end() && old->second == it->file) {
                    from.erase(old);
                }
            }
            if (it->to_folder != folder) {
                durable_names_[it->to_folder][it->to] = it->file;
            }
            it = pending_.erase(it);
        }
    }

    Layout lay_out(const Point& point, bool new_names, Data data) const {
        const auto current = [&](const Key& file) {
            const auto found = point.seen.find(file);
            return found == point.seen.end() ? std::string() : found->second;
        };
        const auto content = [&](const Key& file) {
            if (data == Data::all) {
                return current(file);
            }
            if (data == Data::all_but_last) {
                const auto before = point.before_last_write.find(file);
                if (before != point.before_last_write.end()) {
                    return before->second;
                }
            }
            const auto durable = point.durable_data.find(file);
            return durable == point.durable_data.end() ? std::string() : durable->second;
        };
        Layout layout;
        std::map<Key, std::string> written;
        const auto& all = new_names ? point.now.entries : point.durable_names;
        // From the root down, through the folders whose names the chosen state holds.
        const std::function<void(const Key&, const std::string&)> lay = [&](const Key& folder,
                                                                            const std::string& at) {
            const auto mode = point.now.folder_modes.find(folder);
            layout.folders[at] = mode == point.now.folder_modes.end() ? 0700 : mode->second;
            const auto names = all.find(folder);
            if (names == all.end()) {
                return;
            }
            for (const auto& [name, key] : names->second) {
                const std::string path = joined(at, name);
                if (point.now.folder_modes.count(key) != 0) {
                    lay(key, path);
                    continue;
                }
                File f;
                if (const auto first = written.find(key); first != written.end()) {
                    f.link_to = first->second;
                } else {
                    written[key] = path;
                    f.content = content(key);
                    const auto file_mode = point.modes.find(key);
                    f.mode = file_mode == point.modes.end() ? 0600 : file_mode->second;
                }
                layout.files[path] = std::move(f);
            }
        };
        for (const std::string& root : roots_) {
            if (const auto found = point.now.folders.find(root); found != point.now.folders.end()) {
                lay(found->second, root);
            }
        }
        return layout;
    }

    static std::string serialise(const Layout& layout) {
        std::string out;
        for (const auto& [path, mode] : layout.folders) {
            out.append(path).append("/\0").append(std::to_string(mode)).push_back('\0');
        }
        for (const auto& [path, file] : layout.files) {
            out.append(path).push_back('\0');
            if (file.link_to.empty()) {
                out.append("=").append(file.content);
            } else {
                out.append("@").append(file.link_to);
            }
            out.push_back('\0');
            out.append(std::to_string(file.mode)).push_back('\0');
        }
        return out;
    }

    void rebuild(const Layout& layout) const {
        for (const std::string& root : roots_) {
            std::filesystem::remove_all(root);
        }
        for (const auto& [path, mode] : layout.folders) {  // a folder before those in it
            if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
                throw std::runtime_error("power cut: cannot make " + path);
            }
        }
        for (const auto& [path, file] : layout.files) {
            if (!file.link_to.empty()) {
                if (::link(file.link_to.c_str(), path.c_str()) != 0) {
                    throw std::runtime_error("power cut: cannot link " + path);
                }
                continue;
            }
            std::ofstream(path, std::ios::binary) << file.content;
            ::chmod(path.c_str(), file.mode);
        }
        for (const auto& [path, mode] : layout.folders) {
            ::chmod(path.c_str(), mode);
        }
    }

    const std::vector<std::string> roots_;
    std::vector<Point> points_;
    std::map<Key, Names> durable_names_;
    std::map<Key, std::string> durable_data_;
    std::map<Key, std::string> before_last_write_;
    std::map<Key, std::string> seen_;
    std::map<Key, mode_t> modes_;
    std::vector<Move> pending_;
    std::map<Key, int> held_;
    std::function<std::string()> probe_;
};

}  // namespace tsl::test
