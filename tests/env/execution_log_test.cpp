// The execution log: its line format, the file and its fallback when another process holds it,
// debugger output in pieces, lines that never overrun their buffer, and a failing disk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fault_loop.h"
#include "support/scoped_env.h"
#ifdef _WIN32
#include "support/temp_root.h"
#else
#include "support/processes.h"
#endif
#include "tessaline/env/execution_log.h"
#include "tessaline/platform/debug_output.h"
#include "tessaline/platform/file.h"
#include "tessaline/platform/identity.h"
#include "tessaline/platform/thread_id.h"

namespace {

// Pins the layout byte for byte. The thread id is lower-case hex, right-aligned in four places and
// not cut when longer: 0x7 gives three blanks and a 7, while 0x12345 keeps its five digits. Levels
// 1 and 2 have prefixes of their own; 3, 4 and 0 share the [ i ] one.
TEST(LogLine, FormatAndPrefixes) {
    struct Case {
        DWORD thread, level;
        const char* line;
    } cases[] = {
        {0xA3C, 1, "[01/31/24 13:05:09  a3c] \t[ !!! ] : text\r\n"},
        {0x12345, 2, "[01/31/24 13:05:09 12345] \t[ ! ]   : text\r\n"},
        {0x7, 3, "[01/31/24 13:05:09    7] \t[ i ]   : text\r\n"},
        {0xBEEF, 4, "[01/31/24 13:05:09 beef] \t[ i ]   : text\r\n"},
        {0x1, 0, "[01/31/24 13:05:09    1] \t[ i ]   : text\r\n"},
    };
    for (const Case& c : cases) {
        char line[tsl::env::kLogLineRoom];
        const std::size_t length = tsl::env::format_log_line(line, "01/31/24", "13:05:09", c.thread,
                                                             tsl::env::log_prefix(c.level), "text");
        EXPECT_EQ(std::string(line), c.line);
        EXPECT_EQ(length, std::strlen(c.line));
    }
}

TEST(LogLine, LongLinesAreCutAndStillEndTheLine) {
#ifdef _WIN32
    GTEST_SKIP() << "the ANSI code page is the system's own on Windows";
#else
    struct Case {
        UINT page;
        std::string text, date;
    } cases[] = {
        {CP_UTF8, std::string(600, 'x'), "d"},
        {CP_UTF8, std::string(600, 'x'), std::string(300, 'd')},  // a long date format
        {CP_UTF8,
         "\xC3\xA9" + std::string(10, 'x') +
             [] {
                 std::string s;
                 for (int i = 0; i < 300; ++i)
                     s += "\xC3\xA9";
                 return s;
             }(),
         "d"},
        {932,
         "a" +
             [] {
                 std::string s;
                 for (int i = 0; i < 300; ++i)
                     s += "\x95\x5C";
                 return s;
             }(),
         "d"},
    };
    // The identity is shared by the whole process, so it is put back after the loop. The checks
    // inside the loop are EXPECTs rather than ASSERTs, so a mismatch does not return early with a
    // case's code page still set.
    const tsl::platform::WindowsIdentity saved = tsl::platform::windows_identity();
    for (const Case& c : cases) {
        tsl::platform::WindowsIdentity id = saved;
        id.ansi_code_page = c.page;
        tsl::platform::set_windows_identity(id);
        char line[tsl::env::kLogLineRoom + 16];
        // Sixteen spare bytes behind the room the formatter may use are filled with a marker, so a
        // write past the end shows up as a changed byte instead of silent damage.
        std::memset(line, '#', sizeof(line));
        const std::size_t length =
            tsl::env::format_log_line(line, c.date.c_str(), "t", 1, "[ i ]   : ", c.text.c_str());
        EXPECT_LE(length, 511u);
        EXPECT_EQ(line[length], 0);
        EXPECT_EQ(line[tsl::env::kLogLineRoom], '#');  // nothing beyond the buffer
        const std::string text(line, length);
        EXPECT_EQ(text.substr(length - 2), "\r\n");
        // The cut leaves whole characters: the body is what the input starts with.
        const std::string body = text.substr(0, length - 2);
        const std::string full = "[" + c.date + " t    1] \t[ i ]   : " + c.text;
        EXPECT_EQ(full.compare(0, body.size(), body), 0);
        if (c.page == 932) {
            // The text is one single-byte a followed by two-byte characters, so whole characters
            // leave an odd count from the a onwards (1 + 2k). An even count would mean half a
            // character at the end.
            EXPECT_EQ((body.size() - body.find('a')) % 2, 1u) << "a lead byte was cut off";
        } else {
            // 0xC3 is the first byte of the two-byte character in the third case. There the line
            // starts with 22 bytes, and 511 less those and the CR LF leaves 487 for the text; 12
            // go to the first character and the ten x, and the remaining 475 is odd, so a plain
            // byte cut would leave a lone 0xC3.
            EXPECT_NE(static_cast<unsigned char>(body.back()), 0xC3u);
        }
    }
    tsl::platform::set_windows_identity(saved);
#endif
}

#ifndef _WIN32
// Collects what goes to the debugger output while it lives (on Linux, where the library's
// debugger output is its own).
class DebugCapture {
public:
    // Installing a sink hands back the one it replaces, which the destructor restores. Captures
    // therefore have to end in the reverse order of their creation, as scopes do.
    DebugCapture() {
        previous_ =
            tsl::platform::set_debug_sink([this](const char* text) { pieces.emplace_back(text); });
    }
    // The installed sink holds this object's address, so a copy would not receive the pieces, and
    // its destructor would restore the previous sink too early.
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;
    ~DebugCapture() { tsl::platform::set_debug_sink(previous_); }
    std::vector<std::string> pieces;

private:
    tsl::platform::DebugSink previous_;
};
#endif

// Binary mode keeps the CR LF pairs as they are on disk, which lines_of relies on. A file that
// cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Splits at each CR LF and drops the pair. After the loop start is just past the last pair, so
// anything left over is a partial line and fails the check; for "old\r\n" start ends at 5, the
// size of the text. Empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "a line without its CR LF";
    return lines;
}

// The time may hold blanks where the system's format has them ("9:40:36 PM").
const std::regex kLine(
    R"(\[\S+ .+? ( {0,3})([0-9a-f]+)\] \t(\[ i \]   : |\[ ! \]   : |\[ !!! \] : )(.*))");

// Gives each test a fresh root and the same log file under two names: host_ for reading it
// directly and path_ for handing to the log.
class LogFiles : public ::testing::Test {
protected:
    void SetUp() override {
        host_ = root_.host_path("trace.log");
        std::error_code error;
        std::filesystem::create_directories(root_.host_path(""), error);
        // The error of create_directories is ignored, and it also returns false when the folder
        // exists already, so the state of the folder is checked instead.
        ASSERT_TRUE(std::filesystem::is_directory(root_.host_path("")));
        path_ = windows_path_.c_str();
    }

    tsl::test::TempRoot root_;
    tsl::test::ScopedEnv locale_{"LC_ALL", "C"};  // dates and times without blanks
    std::string host_;
    // Built from root_, so it has to be declared after it; members are initialised in the order of
    // their declaration.
    std::string windows_path_ = root_.windows_path("trace.log");  // C:\trace.log
    // Points into windows_path_, so that string must not change while a test uses the pointer.
    const char* path_ = nullptr;
};

// The last argument of Initialize decides what happens to an existing file: with 1 the old line
// stays and the new one follows it, with 0 the file starts empty.
TEST_F(LogFiles, TruncatedOrAppended) {
    std::ofstream(host_, std::ios::binary) << "old\r\n";
    {
        // The inner scope ends this log before the file is read and before the next log opens it.
        CProgramExecutionLog log;
        EXPECT_EQ(log.Initialize(path_, 0, 0, 1), 1);
        log.Write("kept", 1);
    }
    auto lines = lines_of(read_file(host_));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "old");
    std::smatch m;
    // Group 1 of the pattern is the padding, 2 the thread id in hex, 3 the level's prefix and 4
    // the text. The match refers to the characters of the line, so the line has to outlive it.
    ASSERT_TRUE(std::regex_match(lines[1], m, kLine)) << lines[1];
    EXPECT_GE(m[1].length() + m[2].length(), 4);  // padded to four characters
    EXPECT_EQ(std::stoul(m[2], nullptr, 16), GetCurrentThreadId());
    EXPECT_EQ(m[3], "[ !!! ] : ");
    EXPECT_EQ(m[4], "kept");
    {
        CProgramExecutionLog log;
        log.Initialize(path_, 0, 0, 0);
        // WriteDWORD and WriteStr take the level last, but WriteFormat takes it right after the
        // format, ahead of the variable arguments. The 2 here is the level and gives [ ! ]; the 7
        // is the value.
        log.WriteDWORD("%u items", 7, 2);
        log.WriteDWORD("%lx", 0xDEADBEEFu, 4);
        log.WriteStr("folder: %s", "C:\\x\\", 3);
        log.WriteFormat("%s=%d", 4, "a", -5);
    }
    lines = lines_of(read_file(host_));
    ASSERT_EQ(lines.size(), 4u);
    const char* texts[] = {"[ ! ]   : 7 items", "[ i ]   : deadbeef", "[ i ]   : folder: C:\\x\\",
                           "[ i ]   : a=-5"};
    for (std::size_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(std::regex_match(lines[i], m, kLine)) << lines[i];
        EXPECT_EQ(m[3].str() + m[4].str(), texts[i]);
    }
}

TEST_F(LogFiles, ASecondWriterFallsBackToTheSecondFile) {
#ifdef _WIN32
    GTEST_SKIP() << "the second writer is a Linux helper process";
#else
    // This log stays open while the helper runs; that is what keeps the helper out of the first
    // file.
    CProgramExecutionLog log;
    log.Initialize(path_, 0, 0, 1);
    log.Write("first process", 4);
    ASSERT_EQ(
        tsl::test::run_helper("env_helper", {"log", path_, "1", "second process"}, root_.path()),
        0);
    log.Write("first process again", 4);

    const auto first = lines_of(read_file(host_));
    // The fallback's name is the log's own path with .2 added.
    const auto second = lines_of(read_file(host_ + ".2"));
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 1u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(second[0], m, kLine)) << second[0];
    EXPECT_EQ(m[4], "second process");
    // Differs from this thread's id, so the line really came from the helper.
    EXPECT_NE(std::stoul(m[2], nullptr, 16), GetCurrentThreadId());
    ASSERT_TRUE(std::regex_match(first[1], m, kLine));
    EXPECT_EQ(m[4], "first process again");

    // A second Initialize lets the first file go: another writer can have it now.
    log.Initialize((std::string(path_) + ".other").c_str(), 0, 0, 0);
    ASSERT_EQ(tsl::test::run_helper("env_helper", {"log", path_, "1", "third"}, root_.path()), 0);
    // Two lines from this process and one from the helper: it got the first file itself and added
    // to it without emptying it.
    EXPECT_EQ(lines_of(read_file(host_)).size(), 3u);
#endif
}

// Each line is one write and one flush. Failing any of them, once or for good, costs at most the
// line whose write failed (and, for good, every later one); the file never holds part of a line.
TEST_F(LogFiles, AFailingDiskCostsWholeLinesOnly) {
#ifdef _WIN32
    GTEST_SKIP() << "the file calls are the system's, outside the fault seam";
#else
    const std::vector<std::string> texts = {"one", "two", "three"};
    using tsl::test::faults::Fault;
    for (const Fault fault : {Fault::io_error, Fault::no_space, Fault::short_write}) {
        for (const bool persists : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "fault " << static_cast<int>(fault)
                                              << (persists ? " for good" : " once"));
            // Repeats the run with the fault placed at the nth file call and then compares the
            // file with what that n should have cost.
            tsl::test::for_each_file_fault(
                {.fault = fault, .persists = persists},
                [&] {
                    CProgramExecutionLog log;
                    // Starting with an emptied file in each round keeps the lines of earlier
                    // rounds out of the comparison.
                    log.Initialize(path_, 0, 0, 0);
                    for (const std::string& text : texts) {
                        log.Write(text.c_str(), 4);
                    }
                    return 0;
                },
                [&](std::uint64_t n, bool struck, int) {
                    SCOPED_TRACE(n);
                    // Calls go write, flush, write, flush ...: the nth belongs to line k.
                    const std::size_t k = (n + 1) / 2;
                    const bool on_write = n % 2 == 1;
                    std::vector<std::string> expected = texts;
                    if (struck && persists) {
                        // With a lasting fault the lines before k survive, and line k too if only
                        // its flush failed, since its bytes were already written. For n = 3 just
                        // "one" is left, for n = 4 "one" and "two".
                        expected.resize(on_write ? k - 1 : k);
                    } else if (struck && on_write && fault != Fault::short_write) {
                        // A single failed write loses its own line and no other: n = 3 leaves
                        // "one" and "three". A single failed flush loses nothing, and neither does
                        // a single short write, whose remaining bytes are expected to follow.
                        expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(k - 1));
                    }
                    std::vector<std::string> found;
                    // lines_of also reports an unfinished line at the end, so a fragment left by a
                    // short write fails here even if the whole lines match.
                    for (const std::string& line : lines_of(read_file(host_))) {
                        std::smatch m;
                        EXPECT_TRUE(std::regex_match(line, m, kLine)) << line;
                        found.push_back(m[4]);
                    }
                    EXPECT_EQ(found, expected);
                });
        }
    }
#endif
}

TEST_F(LogFiles, DebugOutputInPiecesOf255) {
#ifdef _WIN32
    GTEST_SKIP() << "the debugger output is the system's on Windows";
#else
    // Declared before the log, so it is destroyed after it and the sink stays in place for the
    // log's whole life.
    DebugCapture capture;
    CProgramExecutionLog log;
    // There is no file here; the third argument, 1, turns on the debugger output.
    log.Initialize(nullptr, 0, 1, 0);
    struct Case {
        std::size_t line_length;
        std::vector<std::size_t> pieces;
    } cases[] = {
        {100, {100}},
        {510, {255, 255, 0}},  // a multiple of 255: the last piece is empty
        {511, {255, 255, 1}},  // the longest line there is
    };
    for (const Case& c : cases) {
        capture.pieces.clear();
        // The length of a line with an empty text, on this thread, now.
        log.Write("", 4);
        ASSERT_EQ(capture.pieces.size(), 1u);
        // The fixed part varies with the date, the time and the width of the thread id, so it is
        // measured for each case. If it is 38 bytes, 62 x make a line of exactly 100.
        const std::size_t empty_line = capture.pieces[0].size();
        capture.pieces.clear();
        log.Write(std::string(c.line_length - empty_line, 'x').c_str(), 4);
        std::vector<std::size_t> sizes;
        std::string joined;
        for (const auto& p : capture.pieces) {
            sizes.push_back(p.size());
            joined += p;
        }
        // A piece shorter than 255 marks the end of a line, which is why 510 bytes need an empty
        // third piece. At 511 the third piece is the LF alone, parted from its CR.
        EXPECT_EQ(sizes, c.pieces) << c.line_length;
        EXPECT_EQ(joined.size(), c.line_length);
        EXPECT_EQ(joined.substr(joined.size() - 2), "\r\n");
    }
    // Longer texts are cut to the longest line; the message buffer of WriteStr likewise.
    capture.pieces.clear();
    log.WriteStr("%s", std::string(5000, 'y').c_str(), 4);
    std::size_t total = 0;
    for (const auto& p : capture.pieces)
        total += p.size();
    EXPECT_EQ(total, 511u);
#endif
}

// With neither a file nor the debugger output chosen, the calls still report success, so callers
// need not ask whether logging is on.
TEST_F(LogFiles, ADisabledLogWritesNothing) {
#ifdef _WIN32
    GTEST_SKIP() << "the debugger output is the system's on Windows";
#else
    DebugCapture capture;
    CProgramExecutionLog log;
    EXPECT_EQ(log.Initialize("", 0, 0, 0), 1);
    log.Write("nothing", 1);
    log.WriteFormat("%d", 1, 5);
    EXPECT_EQ(log.PutStringToFile("nothing", "x"), 1);
    EXPECT_TRUE(capture.pieces.empty());
    EXPECT_EQ(GetFileAttributesA(path_), INVALID_FILE_ATTRIBUTES);
#endif
}

TEST_F(LogFiles, ThreadsWriteWholeLines) {
    CProgramExecutionLog log;
    log.Initialize(path_, 0, 0, 0);
    constexpr int kThreads = 4;
    constexpr int kLines = 50;
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        // The log is shared by reference and outlives the threads because they are joined below; t
        // is copied because the loop goes on changing it.
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kLines; ++i) {
                log.WriteFormat("thread %d line %d", 4, t, i);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    std::map<unsigned long, int> per_thread;
    const auto lines = lines_of(read_file(host_));
    // A lost or merged line changes this count, and two lines mixed together fail the pattern
    // below.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    for (const auto& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, kLine)) << line;
        ++per_thread[std::stoul(m[2], nullptr, 16)];
    }
    // One key per thread: a line carries the id of the thread that wrote it, not of the one that
    // opened the log.
    EXPECT_EQ(per_thread.size(), static_cast<std::size_t>(kThreads));
}

}  // namespace
