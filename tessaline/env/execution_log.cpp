#include "tessaline/env/execution_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "tessaline/platform/date_format.h"
#include "tessaline/platform/debug_output.h"
#include "tessaline/platform/file.h"
#include "tessaline/platform/local_time.h"
#include "tessaline/platform/mbcs.h"
#include "tessaline/platform/thread_id.h"

namespace {

// Appends pieces to a fixed buffer, cutting the first piece that does not fit on a whole
// character; nothing after a cut piece goes in.
class LineBuilder {
public:
    LineBuilder(char* out, std::size_t room) : out_(out), room_(room) {}
    void append(const char* text) {
        if (full_) {
            return;
        }
        const std::size_t length = std::strlen(text);
        const std::size_t fits = tsl::platform::mbs_fit(text, length, room_ - length_);
        std::memcpy(out_ + length_, text, fits);
        length_ += fits;
        full_ = fits < length;
    }
    std::size_t length() const { return length_; }

private:
    char* out_;
    std::size_t room_;
    std::size_t length_ = 0;
    bool full_ = false;
};

// The message buffer after vsnprintf: its text, cut on a whole character when it was too long.
void finish_message(char* message, int formatted) {
    if (formatted < 0) {
        message[0] = 0;
        return;
    }
    const auto wanted = static_cast<std::size_t>(formatted);
    if (wanted >= tsl::env::kLogMessageRoom) {
        message[tsl::platform::mbs_fit(message, wanted, tsl::env::kLogMessageRoom - 1)] = 0;
    }
}

}  // namespace

namespace tsl::env {

const char* log_prefix(DWORD level) {
    switch (level) {
        case 1:
            return "[ !!! ] : ";
        case 2:
            return "[ ! ]   : ";
        default:
            return "[ i ]   : ";
    }
}

std::size_t format_log_line(char* line, const char* date, const char* time, DWORD thread,
                            const char* prefix, const char* text) {
    char thread_text[16];
    std::snprintf(thread_text, sizeof(thread_text), "%4x", static_cast<unsigned>(thread));
    // Room for the text, the CR LF that every line ends in, and the NUL.
    LineBuilder builder(line, kLogLineRoom - 3);
    const char* const pieces[] = {"[", date, " ", time, " ", thread_text, "] \t", prefix, text};
    for (const char* piece : pieces) {
        builder.append(piece != nullptr ? piece : "");
    }
    std::size_t length = builder.length();
    line[length++] = '\r';
    line[length++] = '\n';
    line[length] = 0;
    return length;
}

}  // namespace tsl::env

CProgramExecutionLog::CProgramExecutionLog() : m_bDebugOutput(0), m_hFile(INVALID_HANDLE_VALUE) {}

CProgramExecutionLog::~CProgramExecutionLog() {
    if (m_hFile != INVALID_HANDLE_VALUE) {
        CloseHandle(m_hFile);
    }
}

bool CProgramExecutionLog::Enabled() const {
    return m_bDebugOutput != 0 || m_hFile != INVALID_HANDLE_VALUE;
}

int CProgramExecutionLog::Initialize(const char* path, int /*unused*/, int debug_output,
                                     int append) {
    m_bDebugOutput = debug_output;
    if (m_hFile != INVALID_HANDLE_VALUE) {
        CloseHandle(m_hFile);  // one log, one file: the earlier file is done with
        m_hFile = INVALID_HANDLE_VALUE;
    }
    if (path == nullptr || *path == 0) {
        return 1;
    }
    const DWORD creation = append != 0 ? OPEN_ALWAYS : CREATE_ALWAYS;
    m_hFile = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, creation,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_hFile == INVALID_HANDLE_VALUE) {
        try {
            const std::string second = std::string(path) + ".2";
            m_hFile = CreateFileA(second.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, creation,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        } catch (const std::bad_alloc&) {
            // No second name, no file: the log goes on with debug output alone.
        }
    }
    if (append != 0 && m_hFile != INVALID_HANDLE_VALUE) {
        SetFilePointer(m_hFile, 0, nullptr, FILE_END);
    }
    return 1;
}

void CProgramExecutionLog::PutString(const char* text, DWORD level, DWORD /*unused*/) {
    PutStringToFile(text, tsl::env::log_prefix(level));
}

int CProgramExecutionLog::PutStringToFile(const char* text, const char* prefix) {
    if (!Enabled()) {
        return 1;
    }
    SYSTEMTIME now{};
    GetLocalTime(&now);
    char date[256];
    char time[256];
    if (GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &now, nullptr, date, sizeof(date)) ==
        0) {
        date[0] = 0;
    }
    if (GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &now, nullptr, time, sizeof(time)) == 0) {
        time[0] = 0;
    }
    char line[tsl::env::kLogLineRoom];
    const std::size_t length =
        tsl::env::format_log_line(line, date, time, GetCurrentThreadId(), prefix, text);
    if (m_bDebugOutput != 0) {
        // length / 255 + 1 pieces: when the length is a multiple of 255 the last one is empty.
        for (std::size_t start = 0; start <= length; start += tsl::env::kDebugPiece) {
            char piece[tsl::env::kDebugPiece + 1];
            const std::size_t n =
                length - start < tsl::env::kDebugPiece ? length - start : tsl::env::kDebugPiece;
            std::memcpy(piece, line + start, n);
            piece[n] = 0;
            OutputDebugStringA(piece);
        }
    }
    if (m_hFile != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        if (WriteFile(m_hFile, line, static_cast<DWORD>(length), &written, nullptr) == FALSE &&
            written != 0) {
            // A line cut short (a full disk) is taken back, so that the file holds whole lines
            // only and the next line starts where this one did.
            SetFilePointer(m_hFile, -static_cast<LONG>(written), nullptr, FILE_CURRENT);
            SetEndOfFile(m_hFile);
        }
        FlushFileBuffers(m_hFile);
    }
    return 1;
}

void CProgramExecutionLog::Write(const char* text, DWORD level) {
    if (Enabled()) {
        PutString(text, level, 0);
    }
}

// The caller's format is the point of WriteStr and WriteDWORD; their declarations carry the
// format attribute, so literal formats are checked where they are written.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

void CProgramExecutionLog::WriteStr(const char* format, const char* value, DWORD level) {
    if (!Enabled() || format == nullptr) {
        return;
    }
    char message[tsl::env::kLogMessageRoom];
    finish_message(message, std::snprintf(message, sizeof(message), format, value));
    PutString(message, level, 0);
}

void CProgramExecutionLog::WriteDWORD(const char* format, DWORD value, DWORD level) {
    if (!Enabled() || format == nullptr) {
        return;
    }
    char message[tsl::env::kLogMessageRoom];
    // Passed as unsigned long, so that "%u", "%x", "%lu" and "%lx" all find their value.
    finish_message(message, std::snprintf(message, sizeof(message), format,
                                          static_cast<unsigned long>(value)));
    PutString(message, level, 0);
}

#pragma GCC diagnostic pop

void CProgramExecutionLog::WriteFormat(const char* format, DWORD level, ...) {
    if (!Enabled() || format == nullptr) {
        return;
    }
    char message[tsl::env::kLogMessageRoom];
    va_list arguments;
    va_start(arguments, level);
    finish_message(message, std::vsnprintf(message, sizeof(message), format, arguments));
    va_end(arguments);
    PutString(message, level, 0);
}
