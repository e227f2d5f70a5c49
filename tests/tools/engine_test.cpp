// The scanning engine: what the service says to clamd and reads from it, and the real daemon with
// the tests' own signatures (EICAR, MD5 and body signatures) on samples the tests make: verdicts,
// archives on and off, the size limit, a daemon killed under a scan, missing and bad bases,
// reloads, cancellation, an engine on another's socket, and what stopping leaves.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ccservice/scan/clamd_engine.h"
#include "ccservice/scan/clamd_protocol.h"
#include "ccservice/system/service_log.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tsl::ccservice::MemoryLog;
using namespace tsl::ccservice::scan;
using Clock = std::chrono::steady_clock;

// ---- What is said to clamd and read from it ------------------------------------------------

TEST(ClamdProtocol, ReadsScanRepliesAsOutsideInput) {
    struct Case {
        std::string reply;
        Verdict::Kind kind;
        std::string detail;  // expected detail, or a part of it for failures
    };
    // A limit reply ends in FOUND just as a detection does, yet it has to come out as failed: the
    // file was not judged, so it is neither clean nor infected. The rows after the memory error
    // are near misses: a lower-case ok, no fd prefix, a descriptor that is no number, two spaces
    // that leave an empty name, a name with a space or a control character, and one of 300
    // letters. Loosening the parser for any of them turns garbage into a verdict.
    const std::vector<Case> cases = {
        {"fd[9]: OK", Verdict::Kind::clean, ""},
        {"fd[12]: Win.Test.EICAR_HDB-1 FOUND", Verdict::Kind::detected, "Win.Test.EICAR_HDB-1"},
        {"fd[9]: Heuristics.Limits.Exceeded.MaxFileSize FOUND", Verdict::Kind::failed,
         "exceeds the engine's limit MaxFileSize"},
        {"fd[9]: Heuristics.Limits.Exceeded FOUND", Verdict::Kind::failed, "limit"},
        {"fd[9]: Can't allocate memory ERROR", Verdict::Kind::failed, "Can't allocate memory"},
        {"fd[9]: ok", Verdict::Kind::failed, "not understood"},
        {"OK", Verdict::Kind::failed, "not understood"},
        {"fd[x]: OK", Verdict::Kind::failed, "not understood"},
        {"fd[9]:  FOUND", Verdict::Kind::failed, "not understood"},
        {"fd[9]: two words FOUND", Verdict::Kind::failed, "not understood"},
        {"fd[9]: Name\x01 FOUND", Verdict::Kind::failed, "not understood"},
        {"fd[9]: " + std::string(300, 'N') + " FOUND", Verdict::Kind::failed, "not understood"},
        {"COMMAND READ TIMED OUT", Verdict::Kind::failed, "COMMAND READ TIMED OUT"},
        {"", Verdict::Kind::failed, "empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        const Verdict verdict = parse_scan_reply(c.reply);
        EXPECT_EQ(verdict.kind, c.kind);
        // Failures are matched by a part of their wording, so the sentence around it may change.
        // Clean and detected details are compared whole, as callers receive the signature name
        // itself.
        if (c.kind == Verdict::Kind::failed) {
            EXPECT_NE(verdict.detail.find(c.detail), std::string::npos) << verdict.detail;
            // Matters for the row with the control character: the detail may describe the reply
            // but must not carry that raw byte onward.
            EXPECT_EQ(verdict.detail.find('\x01'), std::string::npos);
        } else {
            EXPECT_EQ(verdict.detail, c.detail);
        }
    }
}

TEST(ClamdProtocol, WritesTheOptionsIntoTheConfigurationAndNoForeignPath) {
    ClamdConfig config;
    config.socket = "/run/e/clamd-1.sock";
    config.bases = "/var/lib/bases";
    config.temporary = "/run/e/tmp";
    config.threads = 3;
    config.options.archives = false;
    config.options.heuristics = true;
    // Comes out as MaxFileSize 2047M below, so the value asked for is capped rather than refused
    // or passed on.
    config.options.max_file_mib = 5000;  // more than the daemon takes
    std::string why;
    const std::string text = clamd_config(config, why);
    // Each expected line is searched with a newline on both sides, so it has to stand whole:
    // "MaxThreads 3" is not satisfied by "MaxThreads 30". The leading newline also means that none
    // of these can be the very first line of the text.
    for (const char* line :
         {"\nLocalSocket /run/e/clamd-1.sock\n", "\nLocalSocketMode 600\n",
          "\nDatabaseDirectory /var/lib/bases\n", "\nTemporaryDirectory /run/e/tmp\n",
          "\nMaxThreads 3\n", "\nSelfCheck 0\n", "\nForeground yes\n", "\nScanArchive no\n",
          "\nScanMail yes\n", "\nScanPE yes\n", "\nHeuristicAlerts yes\n",
          "\nAlertExceedsMax yes\n", "\nMaxFileSize 2047M\n", "\nMaxScanSize 4095M\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    // The daemon is to be reached by its local socket alone, so no TCP listener may be configured.
    EXPECT_EQ(text.find("TCPSocket"), std::string::npos);
    EXPECT_EQ(text.find("User "), std::string::npos);

    // A path goes into a line-based configuration, so a newline in it would begin a directive of
    // its own, as the TCPSocket one here. A relative path, a carriage return and an empty path are
    // refused as well. Refusal means an empty text and a reason; the reason is cleared in each
    // round so that the one before cannot satisfy the check.
    for (const char* bad : {"relative/bases", "/bases\nTCPSocket 3310", "/bases\r", ""}) {
        ClamdConfig other = config;
        other.bases = bad;
        why.clear();
        EXPECT_TRUE(clamd_config(other, why).empty()) << bad;
        EXPECT_NE(why.find("absolute"), std::string::npos);
    }
}

TEST(ClamdProtocol, ReadsVersionsAndDatabaseHeaders) {
    // The three parts are split at the slashes: program, bases number, date. The date is read as
    // UTC: 4 January 2027 is day 20822 since 1970, and 20822 * 86400 + 8 * 3600 = 1799049600. With
    // no bases part the number is 0, and an unreadable date gives 0 as well.
    BasesVersion version = parse_version("ClamAV 1.4.6/27123/Mon Jan  4 08:00:00 2027");
    EXPECT_EQ(version.bases, 27123u);
    EXPECT_EQ(version.date, 1799049600);
    version = parse_version("ClamAV 1.4.6");
    EXPECT_EQ(version.text, "ClamAV 1.4.6");
    EXPECT_EQ(version.bases, 0u);
    EXPECT_EQ(parse_version("ClamAV 1.4.6/27123/garbage").date, 0);

    DatabaseHeader header;
    std::string text =
        "ClamAV-VDB:04 Jan 2027 08-00 +0000:27123:2075810:90:"
        "0123456789abcdef0123456789abcdef:sig:builder:1799049600";
    // The header is a block of 512 bytes, with spaces filling what the fields leave over.
    text.resize(512, ' ');
    ASSERT_TRUE(parse_database_header(text, header));
    EXPECT_EQ(header.version, 27123u);
    EXPECT_EQ(header.signatures, 2075810u);
    EXPECT_EQ(header.time, 1799049600);
    // In turn: too few fields, another word at the start, a version above the 32-bit maximum of
    // 4294967295, and nothing at all.
    for (const std::string& bad :
         {std::string("ClamAV-VDB:a:b:c"), std::string("XlamAV-VDB:x:1:2:3:4:5:6:7"),
          std::string("ClamAV-VDB:x:1:99999999999:3:4:5:6:7"), std::string()}) {
        EXPECT_FALSE(parse_database_header(bad, header)) << bad;
    }
    // The engine counts a folder as having bases by such names, so companion files like
    // freshclam.dat or an ignore list must not pass for signatures. The text kinds are a narrower
    // set: .hdb belongs to it, the packed .cld does not.
    EXPECT_TRUE(is_database_name("main.cvd"));
    EXPECT_TRUE(is_database_name("own.ndb"));
    EXPECT_FALSE(is_database_name("freshclam.dat"));
    EXPECT_FALSE(is_database_name("local.ign2"));
    EXPECT_TRUE(is_text_database_name("x.hdb"));
    EXPECT_FALSE(is_text_database_name("daily.cld"));
}

TEST(EngineOptions, DigestIsStableAndCoversEveryField) {
    const EngineOptions base;
    // The same in every run: verdicts cached under it stay valid across restarts.
    EXPECT_EQ(base.digest(), EngineOptions{}.digest());
    // Pins the value itself, which the comparison above cannot do, since both its sides would move
    // together. A changed default or another way of mixing the fields fails here, and would also
    // leave verdicts stored under the old digest unfound.
    EXPECT_EQ(base.digest(), 0xdc2b64511b3a8aacULL);
    // Each entry moves one field off its default. If a default ever becomes the value used here,
    // the digest equals the base one and the loop fails, so the entry has to change with it. A new
    // option needs an entry of its own.
    const std::vector<std::function<void(EngineOptions&)>> changes = {
        [](EngineOptions& o) { o.archives = false; },
        [](EngineOptions& o) { o.mail = false; },
        [](EngineOptions& o) { o.documents = false; },
        [](EngineOptions& o) { o.executables = false; },
        [](EngineOptions& o) { o.heuristics = true; },
        [](EngineOptions& o) { o.max_file_mib = 101; },
        [](EngineOptions& o) { o.max_recursion = 17; },
    };
    std::vector<std::uint64_t> seen = {base.digest()};
    for (const auto& change : changes) {
        EngineOptions options;
        change(options);
        const std::uint64_t digest = options.digest();
        // Compared with all digests so far, not just the default one, so two different options
        // cannot share a digest either.
        EXPECT_EQ(std::find(seen.begin(), seen.end(), digest), seen.end());
        seen.push_back(digest);
    }
}

TEST(UnavailableEngine, FailsEveryScanWithTheReason) {
    // Scan, reload and status all have to give the same words, so the reason reaches the caller
    // whichever way it asks. The descriptor passed plays no part in the result.
    const auto engine = unavailable_engine("no engine here");
    EXPECT_EQ(engine->scan(0, {}).kind, Verdict::Kind::failed);
    EXPECT_EQ(engine->scan(0, {}).detail, "no engine here");
    std::string why;
    EXPECT_FALSE(engine->reload(why));
    EXPECT_EQ(why, "no engine here");
    EXPECT_FALSE(engine->status().ready);
    EXPECT_EQ(engine->status().error, "no engine here");
}

// ---- The real daemon -----------------------------------------------------------------------

const std::string kEicar =
    R"(X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*)";

// Decides whether the daemon tests run or are skipped. The fixed path is tried first because
// /usr/sbin is often not in an ordinary user's PATH. An unset PATH is treated as an empty one, and
// empty entries are passed over.
bool clamd_installed() {
    if (::access("/usr/sbin/clamd", X_OK) == 0) {
        return true;
    }
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (!folder.empty() && ::access((folder + "/clamd").c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

// Gives two lower-case digits per byte, high half first, so 'E' (0x45) becomes "45". Both the body
// signatures and the MD5 text are built with it.
std::string hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const char byte : bytes) {
        // Plain char may be signed; without the cast a byte from 0x80 up would give a negative
        // index into the digits.
        const auto c = static_cast<unsigned char>(byte);
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 15]);
    }
    return out;
}

// MD5 (RFC 1321), for the tests' own .hdb signatures.
std::string md5(const std::string& message) {
    // The constants are the whole part of |sin(i + 1)| * 2^32, with i + 1 in radians. They are
    // computed on the first call and kept. The sine of a whole number above 0 stays below 1 in
    // size, so the product fits 32 bits.
    static const std::array<std::uint32_t, 64> k = [] {
        std::array<std::uint32_t, 64> t{};
        for (std::size_t i = 0; i < 64; ++i) {
            t[i] = static_cast<std::uint32_t>(std::fabs(std::sin(static_cast<double>(i) + 1.0)) *
                                              4294967296.0);
        }
        return t;
    }();
    static const int r[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                              5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                              4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                              6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    // Padding brings the data to whole blocks of 64 bytes: a byte 0x80, zeros up to 56 within the
    // block, then the length in bits as 8 bytes, lowest first. A message of 30 bytes gets 0x80 and
    // 25 zeros, which makes 56, then the length 240: one block of 64.
    std::string data = message;
    const std::uint64_t bits = static_cast<std::uint64_t>(message.size()) * 8;
    data.push_back(static_cast<char>(0x80));
    while (data.size() % 64 != 56) {
        data.push_back('\0');
    }
    for (int i = 0; i < 8; ++i) {
        data.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));
    }
    std::uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    for (std::size_t chunk = 0; chunk < data.size(); chunk += 64) {
        std::uint32_t w[16];
        for (std::size_t i = 0; i < 16; ++i) {
            // Words are read lowest byte first, whatever the machine's own order. The inner cast
            // to unsigned char keeps a byte from 0x80 up from being sign-extended over the other
            // bytes of the word.
            w[i] = 0;
            for (std::size_t b = 0; b < 4; ++b) {
                w[i] |=
                    static_cast<std::uint32_t>(static_cast<unsigned char>(data[chunk + i * 4 + b]))
                    << (8 * b);
            }
        }
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
        for (std::size_t i = 0; i < 64; ++i) {
            std::uint32_t f = 0;
            std::size_t g = 0;
            // Four rounds of 16 steps, each with its own mixing function and its own order of
            // visiting the 16 words. At i = 16, for example, g = 81 % 16 = 1, and at i = 32 it is
            // 101 % 16 = 5.
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            const std::uint32_t t = d;
            d = c;
            c = b;
            const std::uint32_t x = a + f + k[i] + w[g];
            // A rotation to the left. The amounts in r lie between 4 and 23, so neither shift is
            // ever 0 or 32; a shift by 32 would be undefined for this type. The sums are meant to
            // wrap at 32 bits, which unsigned arithmetic guarantees.
            b = b + ((x << r[i]) | (x >> (32 - r[i])));
            a = t;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
    }
    std::string digest;
    // The four state words are also written lowest byte first, giving 16 bytes and so 32 hex
    // digits.
    for (const std::uint32_t v : h) {
        for (int i = 0; i < 4; ++i) {
            digest.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
        }
    }
    return hex(digest);
}

// The CRC-32 that zip uses, worked out bit by bit with no table. Subtracting the low bit from 0
// gives a mask of all ones or all zeros, so the polynomial is applied only when the bit shifted
// out was 1. Empty data gives 0, as the starting value is inverted at the end.
std::uint32_t crc32(const std::string& data) {
    std::uint32_t crc = 0xffffffffU;
    for (const char byte : data) {
        crc ^= static_cast<unsigned char>(byte);
        for (int i = 0; i < 8; ++i) {
            crc = (crc >> 1) ^ (0xedb88320U & (0U - (crc & 1U)));
        }
    }
    return ~crc;
}

// A zip archive holding `content` as `name`, stored (not compressed).
std::string stored_zip(const std::string& name, const std::string& content) {
    // Zip numbers are stored lowest byte first, so 0x04034b50 is written as 50 4b 03 04.
    auto u16 = [](std::string& s, std::uint32_t v) {
        s.push_back(static_cast<char>(v & 0xff));
        s.push_back(static_cast<char>((v >> 8) & 0xff));
    };
    auto u32 = [&](std::string& s, std::uint32_t v) {
        u16(s, v & 0xffff);
        u16(s, v >> 16);
    };
    const std::uint32_t crc = crc32(content);
    const auto size = static_cast<std::uint32_t>(content.size());
    // Three parts follow one another: a local header of 30 bytes with name and content, a
    // directory entry of 46 bytes with the name again, and an end record of 22 bytes. For
    // "inner.bin" (9 bytes) holding 30 bytes, the directory starts at 30 + 9 + 30 = 69 and is 46 +
    // 9 = 55 bytes long, so the whole archive has 146 bytes.
    std::string zip;
    u32(zip, 0x04034b50);
    u16(zip, 10);
    u16(zip, 0);
    u16(zip, 0);  // stored
    u16(zip, 0);
    u16(zip, 0);
    u32(zip, crc);
    // Packed and unpacked size are the same number because the content is stored as it is.
    u32(zip, size);
    u32(zip, size);
    u16(zip, static_cast<std::uint32_t>(name.size()));
    u16(zip, 0);
    zip += name + content;
    // Has to be taken before the directory is written: the end record points the reader to this
    // offset, and the directory's length is measured from it.
    const auto central = static_cast<std::uint32_t>(zip.size());
    u32(zip, 0x02014b50);
    u16(zip, 20);
    u16(zip, 10);
    u16(zip, 0);
    u16(zip, 0);
    u16(zip, 0);
    u16(zip, 0);
    u32(zip, crc);
    u32(zip, size);
    u32(zip, size);
    u16(zip, static_cast<std::uint32_t>(name.size()));
    u16(zip, 0);
    u16(zip, 0);
    u16(zip, 0);
    u16(zip, 0);
    u32(zip, 0);
    // Offset of the local header, which is 0 because the archive starts with it.
    u32(zip, 0);
    zip += name;
    const auto central_size = static_cast<std::uint32_t>(zip.size()) - central;
    u32(zip, 0x06054b50);
    u16(zip, 0);
    u16(zip, 0);
    // The number of entries, once for this disk and once for the whole archive.
    u16(zip, 1);
    u16(zip, 1);
    u32(zip, central_size);
    u32(zip, central);
    u16(zip, 0);
    return zip;
}

// The same size and seed give the same bytes in every run, so a failure can be repeated. Bytes are
// filled 8 at a time, and a remainder of size % 8 would stay zero; the sizes used here are
// multiples of 8.
std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint64_t v = rng();
        std::memcpy(&bytes[i], &v, 8);
    }
    return bytes;
}

// Looks every 20 ms and tells whether the condition came true in time. The condition is tried
// before the clock, so it runs at least once even with a deadline already past. A condition that
// itself blocks can overrun the deadline.
bool wait_for(const std::function<bool()>& condition, Clock::duration deadline = 60s) {
    const auto until = Clock::now() + deadline;
    while (!condition()) {
        if (Clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// One command to a daemon's socket, its reply up to the NUL (empty on failure).
std::string ask(const std::string& socket, const std::string& command) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
    std::string reply;
    // The size plus 1 sends the string's closing NUL too, which is how commands with the z prefix
    // end. MSG_NOSIGNAL turns a daemon that has hung up into an error here instead of a SIGPIPE
    // that would end the test program.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::send(fd, command.c_str(), command.size() + 1, MSG_NOSIGNAL) ==
            static_cast<ssize_t>(command.size() + 1)) {
        char buffer[4096];
        ssize_t got = 0;
        // Reads until the daemon closes the connection, since a reply may arrive in several
        // pieces.
        while ((got = ::recv(fd, buffer, sizeof(buffer), 0)) > 0) {
            reply.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    // Without a NUL, find gives npos and the whole reply is returned.
    return reply.substr(0, reply.find('\0'));
}

// The clamd processes this test program started (its children).
std::vector<pid_t> clamd_children() {
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    while (const dirent* entry = ::readdir(proc)) {
        // Names in /proc that are not numbers give 0 and are passed over.
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) {
            continue;
        }
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The program name stands in parentheses and may hold some itself, so the fields after it
        // are counted from the last one. A process that ended since the folder was listed leaves
        // an empty text, which is skipped here as well.
        const auto close = text.rfind(')');
        if (close == std::string::npos || text.find("(clamd)") == std::string::npos) {
            continue;
        }
        // Skips the parenthesis and the space: from "123 (clamd) S 77 ..." the state S and the
        // parent 77 are read.
        std::istringstream rest(text.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        // getpid() is asked at the time of the call, so in a forked child this lists the child's
        // own daemons. Zombies are left out: they have ended and merely wait to be reaped.
        if (parent == ::getpid() && state != 'Z') {
            found.push_back(pid);
        }
    }
    ::closedir(proc);
    return found;
}

// Goes by the extension alone, so an ordinary file named .sock would count too.
std::vector<std::string> sockets_in(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".sock") {
            found.push_back(entry.path().string());
        }
    }
    return found;
}

// Gives each test a temporary root of its own with bases and samples, and at most one engine held
// by the fixture. The engine's folder is not created here; that is left to the engine, whose
// rights on it are checked. Tests start an engine, write samples and scan them by path.
class ClamdEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!clamd_installed()) {
            GTEST_SKIP() << "clamd is not installed (Debian: clamav-daemon)";
        }
        fs::create_directories(bases_);
        fs::create_directories(samples_);
        // The tests' own signatures: EICAR and a body signature (.ndb), a whole file (.hdb).
        write(bases_ + "/own.ndb",
              "Test.Eicar:0:*:" + hex(kEicar) + "\n" + "Test.Body:0:*:" + hex(kBody) + "\n");
        // An .hdb line holds the MD5, the size and the name, so it matches a file only as a whole.
        write(bases_ + "/own.hdb",
              md5(kWhole) + ":" + std::to_string(kWhole.size()) + ":Test.Whole\n");
    }

    void TearDown() override {
        // The engine goes first, so that its daemon has stopped before the folders under it are
        // removed. This also runs after a skipped SetUp, where the engine was never started.
        engine_.reset();
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    static void write(const std::string& path, const std::string& content) {
        // The temporary stream is closed at the end of the statement, so the content is in the
        // file before a daemon is asked to read it.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    }

    std::string sample(const std::string& name, const std::string& content) {
        std::string path = samples_ + "/" + name;
        write(path, content);
        return path;
    }

    ClamdSettings settings() const {
        ClamdSettings s;
        s.folder = folder_;
        s.bases = bases_;
        s.threads = 4;
        return s;
    }

    // Returns without waiting for the daemon; the outcome shows in status(). The new engine is
    // started before the assignment drops an earlier one, so reset engine_ first when both would
    // use the same folder. The reference is valid only until engine_ is replaced or reset.
    Engine& start(const ClamdSettings& s) {
        engine_ = start_clamd_engine(s, log_);
        return *engine_;
    }

    // Uses EXPECT because a function that returns a value cannot use ASSERT. After a failed start
    // the test therefore goes on and its later checks fail too; the first message carries the
    // engine's own error.
    Engine& start_ready() {
        Engine& engine = start(settings());
        EXPECT_TRUE(wait_for([&] { return engine.status().ready; })) << engine.status().error;
        return engine;
    }

    // The descriptor stays the caller's: it is opened and closed here around the scan. The default
    // token has no source behind it and so never asks for a stop.
    Verdict scan_path(const std::string& path, std::stop_token cancel = {}) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0) << path;
        Verdict verdict = engine_->scan(fd, std::move(cancel));
        ::close(fd);
        return verdict;
    }

    const std::string kBody = "the tests' own body signature: 0123456789";
    const std::string kWhole = "a file known by its MD5 alone\n";
    // The folders below are built from root_, and members are initialised in the order of
    // declaration, so it has to stay above them. Likewise log_ stands before engine_, so the
    // engine is destroyed before the log it was given.
    const std::string root_ = tsl::test::make_temp_folder("tsl-engine");
    const std::string folder_ = root_ + "/engine";
    const std::string bases_ = root_ + "/bases";
    const std::string samples_ = root_ + "/samples";
    MemoryLog log_;
    std::unique_ptr<Engine> engine_;
};

TEST_F(ClamdEngineTest, JudgesFilesByTheTestsOwnSignatures) {
    Engine& engine = start_ready();
    const EngineStatus status = engine.status();
    EXPECT_TRUE(status.error.empty());
    EXPECT_GE(status.bases_generation, 1u);
    // Two lines in own.ndb and one in own.hdb.
    EXPECT_EQ(status.signatures, 3u);
    EXPECT_NE(status.version.find("ClamAV"), std::string::npos) << status.version;
    EXPECT_EQ(engine.concurrency(), 4u);

    struct Case {
        std::string name;
        std::string content;
        Verdict::Kind kind;
        std::string signature;
    };
    // One byte added to the whole-file sample changes both its size and its MD5, so it has to be
    // clean. The body signature is written with the offset *, so it is found behind 100000 other
    // bytes.
    const std::vector<Case> cases = {
        {"eicar.com", kEicar, Verdict::Kind::detected, "Test.Eicar"},
        {"clean.txt", "nothing to see here\n", Verdict::Kind::clean, ""},
        {"empty", "", Verdict::Kind::clean, ""},
        {"whole.bin", kWhole, Verdict::Kind::detected, "Test.Whole"},
        {"whole-and-more.bin", kWhole + "x", Verdict::Kind::clean, ""},
        {"body.bin", random_bytes(100000, 1) + kBody + random_bytes(1000, 2),
         Verdict::Kind::detected, "Test.Body"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Verdict verdict = scan_path(sample(c.name, c.content));
        EXPECT_EQ(verdict.kind, c.kind) << verdict.detail;
        if (c.kind == Verdict::Kind::detected) {
            // Checks only that the name begins this way, because clamd adds a suffix to the names
            // of signatures that are not official.
            EXPECT_EQ(verdict.detail.rfind(c.signature, 0), 0u) << verdict.detail;
        }
    }

    // The file is judged from its start wherever the caller's descriptor stands, and many at once.
    const std::string eicar = samples_ + "/eicar.com";
    const int fd = ::open(eicar.c_str(), O_RDONLY | O_CLOEXEC);
    // Puts the offset at the end, where a plain read would return nothing and the file would look
    // empty, hence clean.
    ASSERT_EQ(::lseek(fd, 0, SEEK_END), static_cast<off_t>(kEicar.size()));
    EXPECT_EQ(engine.scan(fd, {}).kind, Verdict::Kind::detected);
    std::vector<std::thread> threads;
    threads.reserve(8);
    // Eight threads against an engine set up for four, all on one descriptor and so on one shared
    // file offset. A scan that moved this offset could spoil another's reading; 8 * 5 = 40 right
    // verdicts are required.
    std::atomic<int> right{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            for (int n = 0; n < 5; ++n) {
                right += engine.scan(fd, {}).kind == Verdict::Kind::detected ? 1 : 0;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(right.load(), 40);
    ::close(fd);

    // What is not a regular file is not handed over.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    EXPECT_EQ(engine.scan(pipe_fds[0], {}).kind, Verdict::Kind::failed);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);

    // Stopping the engine stops its daemon and removes its socket.
    const std::vector<pid_t> daemons = clamd_children();
    ASSERT_EQ(daemons.size(), 1u);
    ASSERT_EQ(sockets_in(folder_).size(), 1u);
    struct stat st {};
    ASSERT_EQ(::stat(sockets_in(folder_)[0].c_str(), &st), 0);
    // Only the owner may talk to the daemon or enter its folder.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The checks that follow do not wait, so the daemon has to be gone by the time the destructor
    // returns. Signal 0 sends nothing and only asks whether the process exists. A zombie would
    // still answer, so the -1 shows that the daemon was reaped too, which clamd_children cannot
    // tell.
    engine_.reset();
    EXPECT_TRUE(clamd_children().empty());
    EXPECT_EQ(::kill(daemons[0], 0), -1);
    EXPECT_TRUE(sockets_in(folder_).empty());
}

TEST_F(ClamdEngineTest, OptionsChangeWhatIsLookedIntoAndLimitsAreNoCleanVerdict) {
    Engine& engine = start_ready();
    // The signature matches the inner file as a whole and not the archive's own bytes, so a
    // detection proves that the archive was opened.
    const std::string zip = sample("sample.zip", stored_zip("inner.bin", kWhole));
    EXPECT_EQ(scan_path(zip).kind, Verdict::Kind::detected);

    EngineOptions no_archives;
    no_archives.archives = false;
    const std::uint64_t generation = engine.status().bases_generation;
    engine.configure(no_archives);
    EXPECT_EQ(engine.status().options, no_archives);
    EXPECT_TRUE(engine.status().ready);
    // The generation moves although the bases are the same: verdicts reached under the old options
    // must not count for the new ones.
    EXPECT_NE(engine.status().bases_generation, generation);
    EXPECT_EQ(scan_path(zip).kind, Verdict::Kind::clean);
    // The daemon that judged by the old options is gone once it has nothing in flight.
    EXPECT_TRUE(wait_for([&] { return clamd_children().size() == 1; }));

    // A file larger than the limit is not looked into: that is no verdict of clean.
    EngineOptions small;
    small.max_file_mib = 1;
    engine.configure(small);
    EXPECT_EQ(engine.status().options, small);
    // 2 MiB and a signature at the end, against a limit of 1 MiB. The infected part is there, but
    // the daemon does not look, so the only honest answer is a failure that names the limit.
    const std::string large = sample("large.bin", random_bytes(2 << 20, 3) + kEicar);
    const Verdict verdict = scan_path(large);
    EXPECT_EQ(verdict.kind, Verdict::Kind::failed);
    EXPECT_NE(verdict.detail.find("limit"), std::string::npos) << verdict.detail;
    // These options start from the defaults, so archives are looked into again, and the small
    // archive is well under the limit.
    EXPECT_EQ(scan_path(zip).kind, Verdict::Kind::detected);
    EXPECT_TRUE(log_.contains("new options"));

    // Options that cannot be put in force (the bases went away meanwhile) leave the daemon
    // running as it was.
    fs::rename(bases_, root_ + "/away");
    // Other options mean another daemon, which would have to load the bases anew. With the folder
    // gone that fails, so the status must keep showing the options really in force, not the ones
    // asked for.
    engine.configure(EngineOptions{});
    EXPECT_EQ(engine.status().options, small);
    EXPECT_TRUE(engine.status().ready);
    EXPECT_TRUE(log_.contains("could not start with the new options: no signature databases"));
    EXPECT_EQ(scan_path(zip).kind, Verdict::Kind::detected);
}

TEST_F(ClamdEngineTest, DaemonKilledUnderAScanIsRestartedAndTheFileJudgedAgain) {
    Engine& engine = start_ready();
    const std::uint64_t generation = engine.status().bases_generation;
    // Big enough that the daemon takes a while over it.
    const std::string path = sample("big.bin", random_bytes(80 << 20, 4) + kEicar);
    Verdict verdict;
    std::thread scan([&] { verdict = scan_path(path); });
    const std::string socket = sockets_in(folder_).at(0);
    // The daemon's statistics name the command it is working on, so FILDES shows that the scan has
    // reached it. Only then does the kill test anything; a scan already finished would give the
    // same verdict without any restart.
    const bool in_flight =
        wait_for([&] { return ask(socket, "zSTATS").find("FILDES") != std::string::npos; }, 30s);
    const std::vector<pid_t> daemons = clamd_children();
    ASSERT_EQ(daemons.size(), 1u);
    ASSERT_EQ(::kill(daemons[0], SIGKILL), 0);
    scan.join();
    ASSERT_TRUE(in_flight) << "the scan was over before the daemon was killed";
    // The caller made a single call: the engine noticed the dead daemon, started another and gave
    // it the file again. The verdict is read only after the join, which is what makes it visible
    // to this thread.
    EXPECT_EQ(verdict.kind, Verdict::Kind::detected) << verdict.detail;
    EXPECT_EQ(verdict.detail.rfind("Test.Eicar", 0), 0u);
    EXPECT_TRUE(engine.status().ready);
    EXPECT_NE(engine.status().bases_generation, generation);
    EXPECT_TRUE(log_.contains("clamd ended (signal 9"));
    const std::vector<pid_t> now = clamd_children();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(now[0], daemons[0]);
}

TEST_F(ClamdEngineTest, MissingOrBadBasesAreNamedAndScansFailAtOnce) {
    struct Case {
        std::string what;
        std::function<void(ClamdSettings&)> setup;
        std::string error;
    };
    const std::string empty = root_ + "/empty";
    const std::string bad = root_ + "/bad";
    fs::create_directories(empty);
    fs::create_directories(bad);
    write(bad + "/broken.ndb", "not a signature\n");
    // Each row spoils one setting. The expected errors name the folder, the file or the program at
    // fault, and the first also says what to do about it.
    const std::vector<Case> cases = {
        {"no bases", [&](ClamdSettings& s) { s.bases = empty; },
         "no signature databases in " + empty + ": give --bases DIR or run an update"},
        {"a missing folder", [&](ClamdSettings& s) { s.bases = root_ + "/none"; },
         "no signature databases in " + root_ + "/none"},
        {"a bad database", [&](ClamdSettings& s) { s.bases = bad; },
         "clamd: Can't load " + bad + "/broken.ndb: Malformed database"},
        {"no program", [&](ClamdSettings& s) { s.program = root_ + "/no-clamd"; },
         "is not there or cannot be run"},
    };
    const std::string clean = sample("clean.txt", "clean\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClamdSettings s = settings();
        c.setup(s);
        Engine& engine = start(s);
        // A starting engine reports its start as an error too, so an error alone is not yet the
        // outcome.
        ASSERT_TRUE(wait_for([&] {
            return !engine.status().error.empty() &&
                   engine.status().error != "the engine is starting";
        }));
        const EngineStatus status = engine.status();
        EXPECT_FALSE(status.ready);
        EXPECT_NE(status.error.find(c.error), std::string::npos) << status.error;
        // Once the start has failed, a scan must say so at once and in the same words as the
        // status, not wait for an engine that is not coming.
        const auto before = Clock::now();
        const Verdict verdict = scan_path(clean);
        EXPECT_LT(Clock::now() - before, 1s);
        EXPECT_EQ(verdict.kind, Verdict::Kind::failed);
        EXPECT_EQ(verdict.detail, status.error);
        // The next round uses the same folder, and start() would otherwise run the new engine
        // beside this one.
        engine_.reset();
    }

    // Once the bases are there, a reload starts the engine on them.
    ClamdSettings s = settings();
    s.bases = empty;
    Engine& engine = start(s);
    ASSERT_TRUE(wait_for([&] {
        return !engine.status().error.empty() && engine.status().error != "the engine is starting";
    }));
    fs::copy_file(bases_ + "/own.ndb", empty + "/own.ndb");
    std::string why;
    // No daemon is running at this point, so the reload has to start one. It returns when the
    // engine is usable: the status is checked straight away, without waiting.
    ASSERT_TRUE(engine.reload(why)) << why;
    EXPECT_TRUE(engine.status().ready);
    EXPECT_EQ(scan_path(sample("eicar", kEicar)).kind, Verdict::Kind::detected);
}

TEST_F(ClamdEngineTest, ReloadPutsNewBasesInForceAndKeepsTheOldOnesOnFailure) {
    Engine& engine = start_ready();
    const std::string fresh = sample("fresh.bin", "a sample the first bases do not know\n");
    EXPECT_EQ(scan_path(fresh).kind, Verdict::Kind::clean);
    const std::uint64_t first = engine.status().bases_generation;
    const std::vector<pid_t> daemons = clamd_children();

    // The signature is a piece of the sample's own text, so the same file changes from clean to
    // detected.
    write(bases_ + "/added.ndb", "Test.Fresh:0:*:" + hex("first bases do not know") + "\n");
    std::string why;
    ASSERT_TRUE(engine.reload(why)) << why;
    const EngineStatus status = engine.status();
    EXPECT_NE(status.bases_generation, first);
    // The three signatures from SetUp and the one just added.
    EXPECT_EQ(status.signatures, 4u);
    const Verdict verdict = scan_path(fresh);
    EXPECT_EQ(verdict.kind, Verdict::Kind::detected);
    EXPECT_EQ(verdict.detail.rfind("Test.Fresh", 0), 0u);

    // A bad database fails the reload; the daemon goes on with the bases it had.
    write(bases_ + "/broken.ndb", "not a signature\n");
    const std::uint64_t second = engine.status().bases_generation;
    EXPECT_FALSE(engine.reload(why));
    EXPECT_NE(why.find("broken.ndb: Malformed database"), std::string::npos) << why;
    EXPECT_EQ(engine.status().bases_generation, second);
    EXPECT_TRUE(engine.status().ready);
    EXPECT_EQ(scan_path(fresh).kind, Verdict::Kind::detected);
    // The list was taken before the first reload, so neither the successful nor the failed one
    // replaced the process. New bases are loaded by the running daemon, whereas new options bring
    // a new one.
    EXPECT_EQ(clamd_children(), daemons);
}

TEST_F(ClamdEngineTest, CancelReturnsPromptly) {
    // While the engine starts, and while it judges a file.
    ClamdSettings s = settings();
    // Not start_ready(): the first round needs the engine while it is still starting.
    Engine& engine = start(s);
    const std::string path = sample("big.bin", random_bytes(80 << 20, 5));
    for (const bool ready : {false, true}) {
        SCOPED_TRACE(ready ? "judging" : "starting");
        if (ready) {
            ASSERT_TRUE(wait_for([&] { return engine.status().ready; }));
        }
        // A new source for each round, since one that has been asked to stop stays so.
        std::stop_source stop;
        Verdict verdict;
        Clock::time_point returned;
        // The time of return is taken in the scanning thread, so a delay in waking from join()
        // does not count against the engine.
        std::thread scan([&] {
            verdict = scan_path(path, stop.get_token());
            returned = Clock::now();
        });
        if (ready) {
            const std::string socket = sockets_in(folder_).at(0);
            wait_for([&] { return ask(socket, "zSTATS").find("FILDES") != std::string::npos; },
                     10s);
        } else {
            // Gives the thread time to enter the scan, so that the stop meets a call already
            // waiting for the engine.
            std::this_thread::sleep_for(50ms);
        }
        const auto asked = Clock::now();
        stop.request_stop();
        scan.join();
        // The sample holds no signature, so a scan that ran to its end would say clean; only one
        // cut short gives this verdict.
        EXPECT_EQ(verdict.kind, Verdict::Kind::cancelled);
        EXPECT_LT(returned - asked, 1s);
    }
    std::stop_source stopped;
    stopped.request_stop();
    // A stop asked for before the call has to win even though the engine is ready.
    EXPECT_EQ(scan_path(path, stopped.get_token()).kind, Verdict::Kind::cancelled);
}

TEST_F(ClamdEngineTest, DaemonEndsWithAServiceKilledHardAndItsLeftoversGoAtTheNextStart) {
    // The "service" is a child of this test, which takes in the daemon orphaned by its death.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t service = ::fork();
    ASSERT_GE(service, 0);
    if (service == 0) {
        ::close(report[0]);
        MemoryLog log;
        const auto engine = start_clamd_engine(settings(), log);
        wait_for([&] { return engine->status().ready; });
        const std::vector<pid_t> daemons = clamd_children();
        // 0 stands for anything but exactly one daemon and makes the check for a positive pid fail
        // in the parent, where a failure can be reported.
        const pid_t daemon = daemons.size() == 1 ? daemons[0] : 0;
        [[maybe_unused]] const ssize_t written = ::write(report[1], &daemon, sizeof(daemon));
        // The child must never return into the test framework or run destructors: stopping the
        // engine in order would hide what is tested. Only SIGKILL ends it.
        for (;;) {
            ::pause();
        }
    }
    ::close(report[1]);
    pid_t daemon = 0;
    // Blocks until the child reports. The parent has closed its own writing end, so if the child
    // dies first the read returns 0 instead of hanging.
    const ssize_t got = ::read(report[0], &daemon, sizeof(daemon));
    ::close(report[0]);
    ::kill(service, SIGKILL);
    int status = 0;
    ::waitpid(service, &status, 0);
    // Checked only after the child has been killed and reaped, so a failure here does not leave it
    // paused for good.
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof(daemon)));
    ASSERT_GT(daemon, 0);
    // Both asks and reaps: with WNOHANG the result is 0 while the daemon runs and its pid once it
    // has ended.
    const bool ended = wait_for([&] { return ::waitpid(daemon, &status, WNOHANG) == daemon; });
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    // A daemon that did not end by itself is removed before the assertion leaves the test, so it
    // does not stay behind.
    if (!ended) {
        ::kill(daemon, SIGKILL);
        ::waitpid(daemon, &status, 0);
    }
    ASSERT_TRUE(ended) << "clamd outlived the service";

    // The next start clears what was left: a socket, a configuration, temporary files.
    write(folder_ + "/clamd-1.sock", "stale");
    write(folder_ + "/tmp/clamav-left.tmp", "left");
    Engine& engine = start_ready();
    EXPECT_EQ(scan_path(sample("eicar", kEicar)).kind, Verdict::Kind::detected);
    EXPECT_FALSE(fs::exists(folder_ + "/tmp/clamav-left.tmp"));
    // The leftover was an ordinary file of the same name, so finding a socket proves that it was
    // replaced.
    EXPECT_TRUE(fs::is_socket(folder_ + "/clamd-1.sock"));  // the new daemon's own
    (void)engine;
}

TEST_F(ClamdEngineTest, UsesARunningDaemonByItsSocketAndStartsNone) {
    Engine& own = start_ready();
    const std::string socket = sockets_in(folder_).at(0);
    ClamdSettings s;
    // Neither a folder nor bases are given: the engine only connects to the daemon the fixture's
    // engine runs, and the count of one child below shows that it started none. Being local, it is
    // also destroyed before TearDown stops that daemon.
    s.system_socket = socket;
    s.threads = 2;
    const auto attached = start_clamd_engine(s, log_);
    ASSERT_TRUE(wait_for([&] { return attached->status().ready; })) << attached->status().error;
    EXPECT_EQ(clamd_children().size(), 1u);
    const std::string eicar = sample("eicar", kEicar);
    const int fd = ::open(eicar.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(attached->scan(fd, {}).kind, Verdict::Kind::detected);
    ::close(fd);
    (void)own;

    // With a socket named, a missing one is an error to report, not a reason to start a daemon
    // instead.
    s.system_socket = root_ + "/no.sock";
    const auto missing = start_clamd_engine(s, log_);
    ASSERT_TRUE(wait_for([&] {
        return !missing->status().error.empty() &&
               missing->status().error != "the engine is starting";
    }));
    EXPECT_NE(missing->status().error.find("no socket " + root_ + "/no.sock"), std::string::npos)
        << missing->status().error;
    const int other = ::open(eicar.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(missing->scan(other, {}).kind, Verdict::Kind::failed);
    ::close(other);
}

}  // namespace
