// CProgramExecutionLog: the trace log of a product process. One line per event, written to the
// log file with a flush, and to the debugger output when asked.
//
// Line format (at most 511 characters):
//
//     "[" date " " time " " thread "] \t" prefix text "\r\n"
//
// date: the local date in the user's short date format; time: the local time in the user's time
// format; thread: the writing thread's identifier in lower-case hexadecimal, padded with blanks
// to four characters. Prefixes by level: 1 "[ !!! ] : ", 2 "[ ! ]   : ", any other
// "[ i ]   : ". A line that would be longer is cut on a whole character and still ends in CR LF.
// WriteStr, WriteDWORD and WriteFormat format into a 1024-byte message buffer: at most 1023
// characters, longer messages are cut likewise.
//
// The file is opened with write access and read sharing only: another process can read the log
// while it grows but cannot write it, and a second writer falls back to the same name with ".2"
// appended. Debugger output goes out in pieces of 255 characters.
//
// Failed writes and flushes are not reported: every operation returns as usual. A line that the
// disk took only part of is taken back, so the file holds whole lines only.
//
// The log is enabled when debug output is on or a file is open; a disabled log writes nothing.
// Several threads may write through one log (each line is one write); Initialize must not run
// while another thread writes. A log is not copied.
#pragma once

#include <cstddef>

#include "tessaline/export.h"
#include "tessaline/platform/windows_types.h"

// The trace log of a product process (see the file comment of execution_log.h).
class TSL_EXPORT CProgramExecutionLog {
public:
    CProgramExecutionLog();
    CProgramExecutionLog(const CProgramExecutionLog&) = delete;
    CProgramExecutionLog& operator=(const CProgramExecutionLog&) = delete;
    // Closes the file if one is open.
    ~CProgramExecutionLog();

    // Opens the log file (path, else path + ".2"; none for a null or empty path), truncated
    // unless `append` is non-zero, and stores the debug-output switch. A file that an earlier
    // Initialize opened is closed first. Always 1.
    int Initialize(const char* path, int unused, int debug_output, int append);

    // Chooses the prefix for the level and writes the line.
    void PutString(const char* text, DWORD level, DWORD unused);
    // Forms and writes one line. Always 1.
    int PutStringToFile(const char* text, const char* prefix);

    // Write: the text as one line at the level. WriteStr, WriteDWORD: the line the printf format
    // makes of the one value. WriteFormat: the line the printf format makes of the arguments.
    void Write(const char* text, DWORD level);
    void WriteStr(const char* format, const char* value, DWORD level)
        __attribute__((format(printf, 2, 0)));
    void WriteDWORD(const char* format, DWORD value, DWORD level)
        __attribute__((format(printf, 2, 0)));
    void WriteFormat(const char* format, DWORD level, ...) __attribute__((format(printf, 2, 4)));

private:
    bool Enabled() const;

    int m_bDebugOutput;
    HANDLE m_hFile;
};

namespace tsl::env {

constexpr std::size_t kLogLineRoom = 512;  // 511 characters and the NUL
constexpr std::size_t kLogMessageRoom = 1024;
constexpr std::size_t kDebugPiece = 255;

const char* log_prefix(DWORD level);

// Forms one line in `line` (kLogLineRoom bytes) and returns its length.
std::size_t format_log_line(char* line, const char* date, const char* time, DWORD thread,
                            const char* prefix, const char* text);

}  // namespace tsl::env
