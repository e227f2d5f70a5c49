/*
 * Turns three small value objects into nested records and back. Each Store hands store_value the
 * byte count of its own entries and a lambda that adds them; store_value puts the CBase record in
 * front as entry 1001 and either reports the total size or builds the record. Each Load reads the
 * entries back through the load helpers, with CTimeStore unpacking its time itself. The byte count
 * has to agree with what the lambda adds, and the entry ids of a Store with those of its Load.
 */
#include "tessaline/core/value_objects.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "tessaline/platform/byte_order.h"
#include "tessaline/platform/identity.h"
#include "tessaline/platform/local_time.h"

namespace {

// Builds "entry 1001 = the CBase record, then the fields" for the value objects. `fields` is the
// byte count of the entries after 1001; `add_fields` adds them.
template <typename AddFields>
int store_value(CBase& object, POLICY** out, std::size_t fields, AddFields add_fields) {
    // The qualified call skips virtual dispatch. A plain object.Store would run the derived Store,
    // which calls store_value again without end. This first call is for the size alone.
    const int base_size = object.CBase::Store(nullptr);
    if (base_size <= 0) {
        return 0;
    }
    // By the totals given in the header, an entry header takes 8 bytes and the smallest record 28.
    // For a CAddress holding "abc", fields is 12 + 2 * 12 = 36, so the total is B + 8 + 36 + 28 =
    // B + 72.
    const std::size_t entries =
        POLICY_ENTRY_HEADER_SIZE + static_cast<std::size_t>(base_size) + fields;
    // The size is returned as an int, so a larger total counts as a failure, for a size query as
    // well as for a build.
    if (entries + POLICY_MIN_SIZE > 0x7FFFFFFF) {
        return 0;
    }
    if (out == nullptr) {
        return static_cast<int>(entries + POLICY_MIN_SIZE);
    }
    *out = nullptr;
    POLICY_BUILDER* builder = PolicyCreate(object.m_dwRecordType, 0, static_cast<DWORD>(entries));
    if (builder == nullptr) {
        return 0;
    }
    POLICY* base = nullptr;
    const int stored = object.CBase::Store(&base);
    // The builder is already open here, so it is closed into a record and that record is freed; a
    // bare return would leak it.
    if (stored == 0 || base == nullptr) {
        PolicyFree(PolicyClose(builder));
        return 0;
    }
    PolicyAddEntry(builder, 1001, base, static_cast<DWORD>(stored), 1);
    add_fields(builder);
    POLICY* record = PolicyClose(builder);
    if (record == nullptr) {
        return 0;
    }
    *out = record;
    return static_cast<int>(PolicyGetSize(record));
}

// Loads the CBase part from entry 1001 when it holds a record that lies inside the entry.
void load_base(CBase& object, POLICY* record) {
    // Without a usable entry 1001 the object keeps the CBase part it had. The qualified
    // CBase::Load is needed as in store_value: the virtual one would come back here.
    if (POLICY_ENTRY* entry = PolicyFindEntry(record, 1001)) {
        if (POLICY* nested = tsl::policy::nested_record(entry)) {
            object.CBase::Load(nested);
        }
    }
}

// Copying the text can throw std::bad_alloc, so both callers run this inside their try block.
void load_text(POLICY* record, DWORD id, std::string& field) {
    if (const POLICY_ENTRY* entry = PolicyFindEntry(record, id)) {
        field = tsl::entry_text(entry);
    }
}

// The number goes through a local, so an entry that entry_dword rejects leaves the field alone.
// Negative values survive the trip: -1 is stored as 0xFFFFFFFF and cast back to -1.
template <typename T>
void load_word(POLICY* record, DWORD id, T& field) {
    DWORD value = 0;
    if (const POLICY_ENTRY* entry = PolicyFindEntry(record, id);
        entry != nullptr && tsl::entry_dword(entry, value)) {
        field = static_cast<T>(value);
    }
}

std::size_t text_entry(const std::string& text) {
    return POLICY_ENTRY_HEADER_SIZE + text.size() + 1;
}

constexpr std::size_t kWordEntry = POLICY_ENTRY_HEADER_SIZE + 4;

}  // namespace

// --- CAddress ---------------------------------------------------------------------------------

CAddress::CAddress() : m_nValue1(0), m_nValue2(0) {
    m_dwRecordType = kAddressRecordType;
}

CAddress::CAddress(const char* address, int value1, int value2) : CAddress() {
    Set(address, value1, value2);
}

CAddress::CAddress(const CAddress& other) = default;

// The members are listed by hand and CBase is left out, so a new member has to be added here too;
// the defaulted copy constructor picks it up by itself.
CAddress& CAddress::operator=(const CAddress& other) {
    if (this != &other) {
        m_nValue1 = other.m_nValue1;
        m_nValue2 = other.m_nValue2;
        m_strAddress = other.m_strAddress;
    }
    return *this;
}

CAddress::~CAddress() = default;

// With the text first, a failed allocation leaves both old values in place.
void CAddress::Set(const char* address, int value1, int value2) {
    ConvertAddress(address);
    m_nValue1 = value1;
    m_nValue2 = value2;
}

int CAddress::ConvertAddress(const char* address) {
    m_strAddress = address != nullptr ? address : "";
    return 0;
}

int CAddress::Store(POLICY** out) {
    return store_value(*this, out, text_entry(m_strAddress) + 2 * kWordEntry,
                       [this](POLICY_BUILDER* b) {
                           PolicyAddString(b, 1002, m_strAddress.c_str(), 0);
                           PolicyAddDword(b, 1003, static_cast<DWORD>(m_nValue1));
                           PolicyAddDword(b, 1004, static_cast<DWORD>(m_nValue2));
                       });
}

// Returns 0 on success and 1 on failure, whereas Store returns 0 on failure. The text is copied
// before the numbers are read, so running out of memory leaves both numbers as they were.
int CAddress::Load(POLICY* record) {
    if (record == nullptr) {
        return 1;
    }
    try {
        load_base(*this, record);
        load_text(record, 1002, m_strAddress);
    } catch (const std::bad_alloc&) {
        return 1;
    }
    load_word(record, 1003, m_nValue1);
    load_word(record, 1004, m_nValue2);
    return 0;
}

// --- COSVersion -------------------------------------------------------------------------------

COSVersion::COSVersion() : m_dwMajor(0), m_dwMinor(0), m_dwBuild(0), m_dwPlatformId(0) {
    m_dwRecordType = kOSVersionRecordType;
}

COSVersion::COSVersion(const COSVersion& other) = default;

COSVersion& COSVersion::operator=(const COSVersion& other) {
    if (this != &other) {
        m_dwMajor = other.m_dwMajor;
        m_dwMinor = other.m_dwMinor;
        m_dwBuild = other.m_dwBuild;
        m_dwPlatformId = other.m_dwPlatformId;
        m_strServicePack = other.m_strServicePack;
    }
    return *this;
}

COSVersion::~COSVersion() = default;

int COSVersion::Init() {
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof(info);
    if (GetVersionExA(&info) == 0) {
        return 0;
    }
    // The text is copied into a local before any member is touched, and the swap at the end cannot
    // throw, so a failed call changes nothing.
    std::string text;
    try {
        text.assign(info.szCSDVersion, strnlen(info.szCSDVersion, sizeof(info.szCSDVersion)));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // Windows 9x versions are turned into the number in the product's name: 4.0 gives 95, 4.10
    // gives 98, and 4.90 gives 100, which GetStrInfo prints as Me. Others give 0.
    if (info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
        m_dwMajor = 0;
        if (info.dwMajorVersion == 4) {
            m_dwMajor = info.dwMinorVersion == 0    ? 95
                        : info.dwMinorVersion == 10 ? 98
                        : info.dwMinorVersion == 90 ? 100
                                                    : 0;
        }
        // On Windows 9x the high word of the build number holds the major and minor version as two
        // bytes. 0x040A07CE gives m_dwMinor 0x040A, which GetStrInfo splits into 4 and 10, and
        // m_dwBuild 0x07CE, which is 1998.
        m_dwMinor = info.dwBuildNumber >> 16;
    } else {
        m_dwMajor = info.dwMajorVersion;
        m_dwMinor = info.dwMinorVersion;
    }
    m_dwBuild = info.dwBuildNumber & 0xFFFFu;
    m_dwPlatformId = info.dwPlatformId;
    m_strServicePack.swap(text);
    return 1;
}

void COSVersion::Set(DWORD major, DWORD minor, DWORD build, DWORD platform_id) {
    m_dwMajor = major;
    m_dwMinor = minor;
    m_dwBuild = build;
    m_dwPlatformId = platform_id;
}

std::string COSVersion::GetStrInfo() {
    // snprintf cuts the description at 255 characters: the text is at most that long.
    char text[256];
    const char* pack = m_strServicePack.c_str();
    const long build = static_cast<long>(m_dwBuild);
    const long upper = static_cast<long>((m_dwMinor >> 8) & 0xFFu);
    const long lower = static_cast<long>(m_dwMinor & 0xFFu);
    if (m_dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
        if (m_dwMajor == 100) {
            std::snprintf(text, sizeof(text), "Microsoft Windows Me (%ld.%ld.%ld %s)", upper, lower,
                          build, pack);
        } else {
            std::snprintf(text, sizeof(text), "Microsoft Windows %u (%ld.%ld.%ld %s)",
                          static_cast<unsigned>(m_dwMajor), upper, lower, build, pack);
        }
    } else if (m_dwMajor != 5) {
        // Major versions other than 5 are shown by number, so 6.1 reads "Microsoft Windows NT
        // 6.1". A default-constructed object also lands here and reads as version 0.0.
        std::snprintf(text, sizeof(text), "Microsoft Windows NT %ld.%ld %s (Build %ld)",
                      static_cast<long>(m_dwMajor), static_cast<long>(m_dwMinor), pack, build);
    } else if (m_dwMinor == 0) {
        std::snprintf(text, sizeof(text), "Microsoft Windows 2000 %s (Build %ld)", pack, build);
    } else if (m_dwMinor == 1) {
        std::snprintf(text, sizeof(text), "Microsoft Windows XP %s (Build %ld)", pack, build);
    } else {
        std::snprintf(text, sizeof(text), "Microsoft Windows NT %s (Build %ld)", pack, build);
    }
    try {
        return text;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

// With "Service Pack 1" the fields take 23 + 4 * 12 = 71 bytes, and the record B + 107.
int COSVersion::Store(POLICY** out) {
    return store_value(*this, out, text_entry(m_strServicePack) + 4 * kWordEntry,
                       [this](POLICY_BUILDER* b) {
                           PolicyAddString(b, 1002, m_strServicePack.c_str(), 0);
                           PolicyAddDword(b, 1003, m_dwMajor);
                           PolicyAddDword(b, 1004, m_dwMinor);
                           PolicyAddDword(b, 1005, m_dwBuild);
                           PolicyAddDword(b, 1006, m_dwPlatformId);
                       });
}

int COSVersion::Load(POLICY* record) {
    if (record == nullptr) {
        return 1;
    }
    try {
        load_base(*this, record);
        load_text(record, 1002, m_strServicePack);
    } catch (const std::bad_alloc&) {
        return 1;
    }
    load_word(record, 1003, m_dwMajor);
    load_word(record, 1004, m_dwMinor);
    load_word(record, 1005, m_dwBuild);
    load_word(record, 1006, m_dwPlatformId);
    return 0;
}

// --- CTimeStore -------------------------------------------------------------------------------

CTimeStore::CTimeStore() : m_Time{} {
    m_dwRecordType = kTimeStoreRecordType;
}

CTimeStore::CTimeStore(const SYSTEMTIME* time) : CTimeStore() {
    Set(time);
}

CTimeStore::CTimeStore(const CTimeStore& other) = default;

CTimeStore& CTimeStore::operator=(const CTimeStore& other) = default;

CTimeStore::~CTimeStore() = default;

int CTimeStore::Set(const SYSTEMTIME* time) {
    m_Time = time != nullptr ? *time : SYSTEMTIME{};
    return 1;
}

int CTimeStore::Set() {
    GetLocalTime(&m_Time);
    return 1;
}

int CTimeStore::Get(SYSTEMTIME* time) const {
    if (time == nullptr) {
        return 0;
    }
    *time = m_Time;
    return 1;
}

// Tells whether a time was set, not whether it is a real date: a month of 13 passes.
int CTimeStore::IsValid() const {
    const WORD words[8] = {m_Time.wYear, m_Time.wMonth,  m_Time.wDayOfWeek, m_Time.wDay,
                           m_Time.wHour, m_Time.wMinute, m_Time.wSecond,    m_Time.wMilliseconds};
    for (WORD w : words) {
        if (w != 0) {
            return 1;
        }
    }
    return 0;
}

// The words are written low byte first whatever the machine's byte order: the year 2024, 0x07E8,
// becomes E8 07. Their order must match the pointer table in Load.
int CTimeStore::Store(POLICY** out) {
    return store_value(*this, out, POLICY_ENTRY_HEADER_SIZE + 16, [this](POLICY_BUILDER* b) {
        BYTE data[16];
        const WORD words[8] = {m_Time.wYear,   m_Time.wMonth,       m_Time.wDayOfWeek,
                               m_Time.wDay,    m_Time.wHour,        m_Time.wMinute,
                               m_Time.wSecond, m_Time.wMilliseconds};
        for (std::size_t i = 0; i < 8; ++i) {
            tsl::store_le16(data + 2 * i, words[i]);
        }
        PolicyAddEntry(b, 1002, data, sizeof(data), 0);
    });
}

int CTimeStore::Load(POLICY* record) {
    if (record == nullptr) {
        return 1;
    }
    try {
        load_base(*this, record);
    } catch (const std::bad_alloc&) {
        return 1;
    }
    // The reset comes after the step that can run out of memory, so that error keeps the old time.
    // An entry shorter than 16 bytes counts as missing and leaves the time zero, for which IsValid
    // returns 0.
    m_Time = SYSTEMTIME{};
    if (const POLICY_ENTRY* entry = PolicyFindEntry(record, 1002);
        entry != nullptr && PolicyEntryLength(entry) >= 16) {
        const BYTE* data = PolicyEntryData(entry);
        WORD* words[8] = {&m_Time.wYear,   &m_Time.wMonth,       &m_Time.wDayOfWeek,
                          &m_Time.wDay,    &m_Time.wHour,        &m_Time.wMinute,
                          &m_Time.wSecond, &m_Time.wMilliseconds};
        for (std::size_t i = 0; i < 8; ++i) {
            *words[i] = tsl::load_le16(data + 2 * i);
        }
    }
    return 0;
}
