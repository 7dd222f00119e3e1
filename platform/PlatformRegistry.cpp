/*
 * Answers registry calls for two trees. The current user's tree is rows in an SQLite file: a
 * RegistryKey holds a row id, and a call on it passes a body to Store::run, which opens the file
 * when needed and runs the body inside one transaction, again if the store was busy. The local
 * machine's tree is read-only and computed at each call by machineKeyAt from serial ports,
 * VST_PATH and the registered drivers, with the key held as a path. A handle pins nothing, so its
 * key may be gone at the next call. Both trees match names through foldUnit.
 */
#include "platform/PlatformRegistry.h"

#include "platform/PlatformFolders.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace Platform {
namespace {

// ---- Names -------------------------------------------------------------------------------

// Upper-case mapping of the UTF-16 units that have a one-unit upper case, as runs
// {first, last, delta, stride}. Registry names compare unit by unit after this mapping, so
// "é" and "É" name the same key while the stored name keeps its case. The table is fixed in
// the source, not taken from the C library's locale, because the folded names are stored in
// the file and every process that opens it must fold the same way.
struct FoldRun
{
    uint16_t first;
    uint16_t last;
    // Wider than a unit, because some mappings go up by more than 32767: 0x025C + 42319 is 0xA7AB.
    int32_t delta;
    // 1 for a solid run, 2 where capitals and small letters alternate: in 0x0101 to 0x012F the odd
    // units go down by 1 and the even ones stay.
    uint16_t stride;
};

// Sorted by `first` without overlaps, as the binary search in foldUnit needs. Stored folded names
// were made with this table, so a changed entry could leave rows that no lookup finds.
constexpr FoldRun foldRuns[] = {
    {0x0061, 0x007A, -32, 1}, {0x00B5, 0x00B5, 743, 1}, {0x00E0, 0x00F6, -32, 1},
    {0x00F8, 0x00FE, -32, 1}, {0x00FF, 0x00FF, 121, 1}, {0x0101, 0x012F, -1, 2},
    {0x0131, 0x0131, -232, 1}, {0x0133, 0x0137, -1, 2}, {0x013A, 0x0148, -1, 2},
    {0x014B, 0x0177, -1, 2}, {0x017A, 0x017E, -1, 2}, {0x017F, 0x017F, -300, 1},
    {0x0180, 0x0180, 195, 1}, {0x0183, 0x0185, -1, 2}, {0x0188, 0x0188, -1, 1},
    {0x018C, 0x018C, -1, 1}, {0x0192, 0x0192, -1, 1}, {0x0195, 0x0195, 97, 1},
    {0x0199, 0x0199, -1, 1}, {0x019A, 0x019A, 163, 1}, {0x019E, 0x019E, 130, 1},
    {0x01A1, 0x01A5, -1, 2}, {0x01A8, 0x01A8, -1, 1}, {0x01AD, 0x01AD, -1, 1},
    {0x01B0, 0x01B0, -1, 1}, {0x01B4, 0x01B6, -1, 2}, {0x01B9, 0x01B9, -1, 1},
    {0x01BD, 0x01BD, -1, 1}, {0x01BF, 0x01BF, 56, 1}, {0x01C5, 0x01C5, -1, 1},
    {0x01C6, 0x01C6, -2, 1}, {0x01C8, 0x01C8, -1, 1}, {0x01C9, 0x01C9, -2, 1},
    {0x01CB, 0x01CB, -1, 1}, {0x01CC, 0x01CC, -2, 1}, {0x01CE, 0x01DC, -1, 2},
    {0x01DD, 0x01DD, -79, 1}, {0x01DF, 0x01EF, -1, 2}, {0x01F2, 0x01F2, -1, 1},
    {0x01F3, 0x01F3, -2, 1}, {0x01F5, 0x01F5, -1, 1}, {0x01F9, 0x021F, -1, 2},
    {0x0223, 0x0233, -1, 2}, {0x023C, 0x023C, -1, 1}, {0x023F, 0x0240, 10815, 1},
    {0x0242, 0x0242, -1, 1}, {0x0247, 0x024F, -1, 2}, {0x0250, 0x0250, 10783, 1},
    {0x0251, 0x0251, 10780, 1}, {0x0252, 0x0252, 10782, 1}, {0x0253, 0x0253, -210, 1},
    {0x0254, 0x0254, -206, 1}, {0x0256, 0x0257, -205, 1}, {0x0259, 0x0259, -202, 1},
    {0x025B, 0x025B, -203, 1}, {0x025C, 0x025C, 42319, 1}, {0x0260, 0x0260, -205, 1},
    {0x0261, 0x0261, 42315, 1}, {0x0263, 0x0263, -207, 1}, {0x0265, 0x0265, 42280, 1},
    {0x0266, 0x0266, 42308, 1}, {0x0268, 0x0268, -209, 1}, {0x0269, 0x0269, -211, 1},
    {0x026A, 0x026A, 42308, 1}, {0x026B, 0x026B, 10743, 1}, {0x026C, 0x026C, 42305, 1},
    {0x026F, 0x026F, -211, 1}, {0x0271, 0x0271, 10749, 1}, {0x0272, 0x0272, -213, 1},
    {0x0275, 0x0275, -214, 1}, {0x027D, 0x027D, 10727, 1}, {0x0280, 0x0280, -218, 1},
    {0x0282, 0x0282, 42307, 1}, {0x0283, 0x0283, -218, 1}, {0x0287, 0x0287, 42282, 1},
    {0x0288, 0x0288, -218, 1}, {0x0289, 0x0289, -69, 1}, {0x028A, 0x028B, -217, 1},
    {0x028C, 0x028C, -71, 1}, {0x0292, 0x0292, -219, 1}, {0x029D, 0x029D, 42261, 1},
    {0x029E, 0x029E, 42258, 1}, {0x0345, 0x0345, 84, 1}, {0x0371, 0x0373, -1, 2},
    {0x0377, 0x0377, -1, 1}, {0x037B, 0x037D, 130, 1}, {0x03AC, 0x03AC, -38, 1},
    {0x03AD, 0x03AF, -37, 1}, {0x03B1, 0x03C1, -32, 1}, {0x03C2, 0x03C2, -31, 1},
    {0x03C3, 0x03CB, -32, 1}, {0x03CC, 0x03CC, -64, 1}, {0x03CD, 0x03CE, -63, 1},
    {0x03D0, 0x03D0, -62, 1}, {0x03D1, 0x03D1, -57, 1}, {0x03D5, 0x03D5, -47, 1},
    {0x03D6, 0x03D6, -54, 1}, {0x03D7, 0x03D7, -8, 1}, {0x03D9, 0x03EF, -1, 2},
    {0x03F0, 0x03F0, -86, 1}, {0x03F1, 0x03F1, -80, 1}, {0x03F2, 0x03F2, 7, 1},
    {0x03F3, 0x03F3, -116, 1}, {0x03F5, 0x03F5, -96, 1}, {0x03F8, 0x03F8, -1, 1},
    {0x03FB, 0x03FB, -1, 1}, {0x0430, 0x044F, -32, 1}, {0x0450, 0x045F, -80, 1},
    {0x0461, 0x0481, -1, 2}, {0x048B, 0x04BF, -1, 2}, {0x04C2, 0x04CE, -1, 2},
    {0x04CF, 0x04CF, -15, 1}, {0x04D1, 0x052F, -1, 2}, {0x0561, 0x0586, -48, 1},
    {0x10D0, 0x10FA, 3008, 1}, {0x10FD, 0x10FF, 3008, 1}, {0x13F8, 0x13FD, -8, 1},
    {0x1C80, 0x1C80, -6254, 1}, {0x1C81, 0x1C81, -6253, 1}, {0x1C82, 0x1C82, -6244, 1},
    {0x1C83, 0x1C84, -6242, 1}, {0x1C85, 0x1C85, -6243, 1}, {0x1C86, 0x1C86, -6236, 1},
    {0x1C87, 0x1C87, -6181, 1}, {0x1C88, 0x1C88, 35266, 1}, {0x1D79, 0x1D79, 35332, 1},
    {0x1D7D, 0x1D7D, 3814, 1}, {0x1D8E, 0x1D8E, 35384, 1}, {0x1E01, 0x1E95, -1, 2},
    {0x1E9B, 0x1E9B, -59, 1}, {0x1EA1, 0x1EFF, -1, 2}, {0x1F00, 0x1F07, 8, 1},
    {0x1F10, 0x1F15, 8, 1}, {0x1F20, 0x1F27, 8, 1}, {0x1F30, 0x1F37, 8, 1},
    {0x1F40, 0x1F45, 8, 1}, {0x1F51, 0x1F57, 8, 2}, {0x1F60, 0x1F67, 8, 1},
    {0x1F70, 0x1F71, 74, 1}, {0x1F72, 0x1F75, 86, 1}, {0x1F76, 0x1F77, 100, 1},
    {0x1F78, 0x1F79, 128, 1}, {0x1F7A, 0x1F7B, 112, 1}, {0x1F7C, 0x1F7D, 126, 1},
    {0x1FB0, 0x1FB1, 8, 1}, {0x1FBE, 0x1FBE, -7205, 1}, {0x1FD0, 0x1FD1, 8, 1},
    {0x1FE0, 0x1FE1, 8, 1}, {0x1FE5, 0x1FE5, 7, 1}, {0x214E, 0x214E, -28, 1},
    {0x2170, 0x217F, -16, 1}, {0x2184, 0x2184, -1, 1}, {0x24D0, 0x24E9, -26, 1},
    {0x2C30, 0x2C5F, -48, 1}, {0x2C61, 0x2C61, -1, 1}, {0x2C65, 0x2C65, -10795, 1},
    {0x2C66, 0x2C66, -10792, 1}, {0x2C68, 0x2C6C, -1, 2}, {0x2C73, 0x2C73, -1, 1},
    {0x2C76, 0x2C76, -1, 1}, {0x2C81, 0x2CE3, -1, 2}, {0x2CEC, 0x2CEE, -1, 2},
    {0x2CF3, 0x2CF3, -1, 1}, {0x2D00, 0x2D25, -7264, 1}, {0x2D27, 0x2D27, -7264, 1},
    {0x2D2D, 0x2D2D, -7264, 1}, {0xA641, 0xA66D, -1, 2}, {0xA681, 0xA69B, -1, 2},
    {0xA723, 0xA72F, -1, 2}, {0xA733, 0xA76F, -1, 2}, {0xA77A, 0xA77C, -1, 2},
    {0xA77F, 0xA787, -1, 2}, {0xA78C, 0xA78C, -1, 1}, {0xA791, 0xA793, -1, 2},
    {0xA794, 0xA794, 48, 1}, {0xA797, 0xA7A9, -1, 2}, {0xA7B5, 0xA7C3, -1, 2},
    {0xA7C8, 0xA7CA, -1, 2}, {0xA7D1, 0xA7D1, -1, 1}, {0xA7D7, 0xA7D9, -1, 2},
    {0xA7F6, 0xA7F6, -1, 1}, {0xAB53, 0xAB53, -928, 1}, {0xAB70, 0xABBF, -38864, 1},
    {0xFF41, 0xFF5A, -32, 1},
};

char16_t foldUnit(char16_t unit) noexcept
{
    // No run starts below 0x61, so digits, ASCII capitals and the backslash take this short way.
    if (unit < 0x61)
        return unit;
    const FoldRun* end = std::end(foldRuns);
    // Finds the first run that starts after the unit; the one before it is the sole candidate. For
    // U+00E9 that is 0x00E0 to 0x00F6 with -32, which gives U+00C9.
    const FoldRun* run = std::upper_bound(std::begin(foldRuns), end, unit,
                                          [](char16_t value, const FoldRun& r) { return value < r.first; });
    // Keeps --run inside the table; it would matter if the first run started above 0x61.
    if (run == std::begin(foldRuns))
        return unit;
    --run;
    // U+00F7 lies past the end of its candidate and U+0102 is off the stride of its own, so both
    // stay as they are.
    if (unit > run->last || (unit - run->first) % run->stride != 0)
        return unit;
    return static_cast<char16_t>(unit + run->delta);
}

std::u16string foldName(std::u16string_view name)
{
    // Folded unit by unit, so the length does not change, and surrogate pairs, which no run
    // covers, come through untouched.
    std::u16string folded(name);
    for (char16_t& unit : folded)
        unit = foldUnit(unit);
    return folded;
}

bool sameName(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (foldUnit(a[i]) != foldUnit(b[i]))
            return false;
    }
    return true;
}

// Names end at their first zero unit, as they do for the registry's callers.
std::u16string_view cutAtZero(std::u16string_view name)
{
    size_t zero = name.find(u'\0');
    return zero == std::u16string_view::npos ? name : name.substr(0, zero);
}

constexpr size_t maximumKeyNameLength = 255;
constexpr size_t maximumValueNameLength = 16383;

// Splits "a\b\c" into its components. Trailing separators are allowed ("SOFTWARE\VST\");
// an empty component anywhere else is a malformed path.
RegistryStatus splitKeyPath(std::u16string_view path, std::vector<std::u16string>& components)
{
    components.clear();
    path = cutAtZero(path);
    while (!path.empty() && path.back() == u'\\')
        path.remove_suffix(1);
    // An empty path, or one of separators alone, gives success with no components, which the
    // callers take as the key itself.
    if (path.empty())
        return RegistryStatus::success;
    size_t start = 0;
    while (true) {
        size_t separator = path.find(u'\\', start);
        // In "SOFTWARE\VST" the separator at 8 gives "SOFTWARE"; the next round starts at 9, finds
        // no separator and takes the rest.
        std::u16string_view part = path.substr(start, separator == std::u16string_view::npos ? std::u16string_view::npos
                                                                                            : separator - start);
        // Trailing separators are gone by now, so an empty part means a leading or doubled one.
        // After an error `components` may still hold the parts before it.
        if (part.empty())
            return RegistryStatus::badPathname;
        if (part.size() > maximumKeyNameLength)
            return RegistryStatus::invalidParameter;
        components.emplace_back(part);
        if (separator == std::u16string_view::npos)
            break;
        start = separator + 1;
    }
    return RegistryStatus::success;
}

// System text (paths, device names) into UTF-16; a malformed byte becomes U+FFFD.
std::u16string utf8ToUtf16(std::string_view text)
{
    // The least code point for each number of continuation bytes; a smaller value was written with
    // more bytes than it needs and is refused.
    static constexpr uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
    std::u16string result;
    result.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
        unsigned char lead = byte(i);
        // 4 marks a byte that cannot start a character: a stray continuation byte, 0xC0, 0xC1, or
        // 0xF5 and above.
        size_t extra = lead < 0x80 ? 0 : lead >= 0xC2 && lead < 0xE0 ? 1 : lead >= 0xE0 && lead < 0xF0 ? 2
                     : lead >= 0xF0 && lead < 0xF5 ? 3 : 4;
        uint32_t codePoint = 0xFFFD;
        size_t length = 1;
        if (extra == 0) {
            codePoint = lead;
        } else if (extra < 4 && i + extra < text.size()) {
            // The mask keeps the lead byte's payload: 5 bits for one extra byte, 4 for two, 3 for
            // three. C3 A9 gives 3, then 3 << 6 | 0x29, which is U+00E9.
            uint32_t value = lead & (0x3Fu >> extra);
            size_t k = 1;
            for (; k <= extra && (byte(i + k) & 0xC0) == 0x80; ++k)
                value = (value << 6) | (byte(i + k) & 0x3F);
            // Surrogates are refused too. After a refusal `length` is still 1, so the scan goes on
            // at the very next byte: a cut-off E2 82 at the end gives two U+FFFD.
            if (k > extra && value >= smallest[extra] && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF)) {
                codePoint = value;
                length = extra + 1;
            }
        }
        if (codePoint >= 0x10000) {
            // Splits into a surrogate pair: U+1F3B9 leaves 0xF3B9, whose upper bits give 0xD83C
            // and whose lower ten give 0xDFB9.
            codePoint -= 0x10000;
            result += static_cast<char16_t>(0xD800 + (codePoint >> 10));
            result += static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
        } else {
            result += static_cast<char16_t>(codePoint);
        }
        i += length;
    }
    return result;
}

// Names are stored as UTF-16 big-endian bytes, so that byte order sorts like unit order and
// no name (not even a lone surrogate) is changed on the way in or out.
std::string nameBytes(std::u16string_view name)
{
    std::string bytes;
    bytes.reserve(name.size() * 2);
    for (char16_t unit : name) {
        // The high byte goes first whatever the machine's own order, so U+00E9 is stored as 00 E9.
        bytes += static_cast<char>(unit >> 8);
        bytes += static_cast<char>(unit & 0xFF);
    }
    return bytes;
}

std::u16string nameFromBytes(const void* data, int length)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::u16string name;
    // SQLite gives a null pointer for an empty BLOB, which stands for the empty name here.
    if (!bytes)
        return name;
    name.reserve(static_cast<size_t>(length) / 2);
    for (int i = 0; i + 1 < length; i += 2)
        name += static_cast<char16_t>((bytes[i] << 8) | bytes[i + 1]);
    return name;
}

std::vector<uint8_t> stringData(std::u16string_view text)
{
    // Value data, unlike stored names, keeps the machine's byte order. One extra zero unit ends
    // the string, so "COM" takes 8 bytes and the empty text 2.
    std::vector<uint8_t> data((text.size() + 1) * 2, 0);
    if (!text.empty())
        std::memcpy(data.data(), text.data(), text.size() * 2);
    return data;
}

// ---- The store ---------------------------------------------------------------------------

constexpr int64_t rootKeyId = 1;
// How long SQLite itself waits for a lock before it reports busy. The retries in run() and
// execute() come on top of it.
constexpr int busyTimeoutMilliseconds = 2000;
// In run() the pauses between the attempts grow from 10 to 90 ms, 450 ms in all.
constexpr int maximumAttempts = 10;

// Thrown inside this file only, by a statement that failed; the transaction runner turns it
// into a retry (the store was busy) or ioFailed.
struct StoreError
{
    int code;
};

bool isBusy(int code) noexcept
{
    // Extended codes keep the primary code in the low byte: 517, a busy snapshot, is 0x205 and
    // gives 5, SQLITE_BUSY.
    int primary = code & 0xFF;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// One prepared statement, finalised on leaving the scope. The Transaction methods keep their
// statements local, so these are gone before run() commits; when step() throws, unwinding ends
// them before the rollback.
class Statement
{
public:
    Statement(sqlite3* db, const char* sql)
    {
        // On a failure SQLite leaves statement_ null, so nothing is lost although the destructor
        // of a half-built object does not run.
        int rc = sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr);
        if (rc != SQLITE_OK)
            throw StoreError{rc};
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, int64_t value)
    {
        check(sqlite3_bind_int64(statement_, index, value));
        return *this;
    }
    // Always a BLOB, also when empty (a null pointer would bind NULL).
    Statement& bindBlob(int index, const void* data, size_t length)
    {
        static const char empty = 0;
        // SQLITE_TRANSIENT makes SQLite copy the bytes at once, which bindName needs: its buffer
        // ends with the call.
        check(sqlite3_bind_blob64(statement_, index, length ? data : &empty, length, SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bindName(int index, std::u16string_view name)
    {
        std::string bytes = nameBytes(name);
        return bindBlob(index, bytes.data(), bytes.size());
    }

    // True for a row, false when done.
    bool step()
    {
        int rc = sqlite3_step(statement_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        // Failures leave through the body as an exception, so the Transaction methods need no
        // error paths of their own; run() catches it.
        throw StoreError{rc};
    }

    int64_t integer(int column) { return sqlite3_column_int64(statement_, column); }
    std::u16string name(int column)
    {
        // The blob is fetched before its size, the order SQLite recommends. The pointer does not
        // outlast the next step, so a copy is returned.
        const void* data = sqlite3_column_blob(statement_, column);
        return nameFromBytes(data, sqlite3_column_bytes(statement_, column));
    }
    std::vector<uint8_t> bytes(int column)
    {
        const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(statement_, column));
        int length = sqlite3_column_bytes(statement_, column);
        return data ? std::vector<uint8_t>(data, data + length) : std::vector<uint8_t>();
    }

private:
    void check(int rc)
    {
        if (rc != SQLITE_OK)
            throw StoreError{rc};
    }

    sqlite3_stmt* statement_ = nullptr;
};

// The operations of one transaction on the open store.
class Transaction
{
public:
    // Borrows the connection; the BEGIN and the COMMIT or ROLLBACK around it belong to Store::run.
    explicit Transaction(sqlite3* db) : db_(db) {}

    bool keyExists(int64_t id)
    {
        Statement query(db_, "SELECT 1 FROM registry_keys WHERE id = ?1");
        query.bind(1, id);
        return query.step();
    }

    int64_t findChild(int64_t parent, std::u16string_view name)
    {
        Statement query(db_, "SELECT id FROM registry_keys WHERE parent = ?1 AND folded = ?2");
        query.bind(1, parent).bindName(2, foldName(name));
        // Key ids start at 1, so 0 can stand for no such child.
        return query.step() ? query.integer(0) : 0;
    }

    // The unique index on (parent, folded) makes a second child with the same folded name fail, so
    // a caller looks with findChild first, in the same transaction.
    int64_t addChild(int64_t parent, std::u16string_view name)
    {
        Statement insert(db_, "INSERT INTO registry_keys(parent, name, folded) VALUES(?1, ?2, ?3)");
        insert.bind(1, parent).bindName(2, name).bindName(3, foldName(name));
        insert.step();
        return sqlite3_last_insert_rowid(db_);
    }

    bool hasChildren(int64_t id)
    {
        Statement query(db_, "SELECT 1 FROM registry_keys WHERE parent = ?1 LIMIT 1");
        query.bind(1, id);
        return query.step();
    }

    // Walks the components from the base key: success with the id, keyDeleted when the base
    // is gone, fileNotFound when a component is missing.
    RegistryStatus resolve(int64_t base, const std::vector<std::u16string>& components, int64_t& id)
    {
        // Checked by itself because a handle is just an id: the key may have been deleted through
        // another handle or process since it was opened.
        if (!keyExists(base))
            return RegistryStatus::keyDeleted;
        // With no components the result is the base itself. After a missing component `id` is 0.
        id = base;
        for (const std::u16string& component : components) {
            id = findChild(id, component);
            if (id == 0)
                return RegistryStatus::fileNotFound;
        }
        return RegistryStatus::success;
    }

    bool readValue(int64_t key, std::u16string_view name, uint32_t& type, std::vector<uint8_t>& data)
    {
        Statement query(db_, "SELECT type, data FROM registry_values WHERE key = ?1 AND folded = ?2");
        query.bind(1, key).bindName(2, foldName(name));
        if (!query.step())
            return false;
        type = static_cast<uint32_t>(query.integer(0));
        data = query.bytes(1);
        return true;
    }

    // The name keeps the case it was first written with.
    void writeValue(int64_t key, std::u16string_view name, uint32_t type, const void* data, size_t size)
    {
        // Writing "GAIN" over "Gain" changes type and data in the same row, so the value also
        // keeps its place in valueAt's order.
        Statement upsert(db_,
                         "INSERT INTO registry_values(key, name, folded, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
                         "ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data");
        upsert.bind(1, key).bindName(2, name).bindName(3, foldName(name)).bind(4, type).bindBlob(5, data, size);
        upsert.step();
    }

    bool removeValue(int64_t key, std::u16string_view name)
    {
        Statement remove(db_, "DELETE FROM registry_values WHERE key = ?1 AND folded = ?2");
        remove.bind(1, key).bindName(2, foldName(name));
        remove.step();
        // Counts the rows of the DELETE just run, so false means there was no such value.
        return sqlite3_changes(db_) > 0;
    }

    // Removes the key's values and descendants, and the key itself unless keepKey.
    void removeSubtree(int64_t id, bool keepKey)
    {
        // Starts with the key itself and adds the children of what it has found until there are no
        // more.
        static constexpr const char* tree =
            "WITH RECURSIVE subtree(id) AS (SELECT ?1 UNION ALL "
            "SELECT k.id FROM registry_keys k JOIN subtree s ON k.parent = s.id) ";
        std::string values = std::string(tree) + "DELETE FROM registry_values WHERE key IN (SELECT id FROM subtree)";
        std::string keys = std::string(tree) + "DELETE FROM registry_keys WHERE id IN (SELECT id FROM subtree)";
        if (keepKey)
            keys += " AND id <> ?1";
        // Values go first: the tree is worked out from registry_keys, and once those rows were
        // gone the descendants' values could not be found.
        Statement removeValues(db_, values.c_str());
        removeValues.bind(1, id).step();
        Statement removeKeys(db_, keys.c_str());
        removeKeys.bind(1, id).step();
    }

    bool childAt(int64_t parent, uint32_t index, std::u16string& name)
    {
        // Sorted by folded name; an index past the last child gives no row. Nothing is remembered
        // between calls, so after the child at 0 is deleted, the former 1 is at 0.
        Statement query(db_, "SELECT name FROM registry_keys WHERE parent = ?1 ORDER BY folded, id LIMIT 1 OFFSET ?2");
        query.bind(1, parent).bind(2, index);
        if (!query.step())
            return false;
        name = query.name(0);
        return true;
    }

    bool valueAt(int64_t key, uint32_t index, std::u16string& name, uint32_t& type, std::vector<uint8_t>& data)
    {
        // By rowid, which follows the order in which the values were first written, not their
        // names.
        Statement query(db_,
                        "SELECT name, type, data FROM registry_values WHERE key = ?1 ORDER BY rowid LIMIT 1 OFFSET ?2");
        query.bind(1, key).bind(2, index);
        if (!query.step())
            return false;
        name = query.name(0);
        type = static_cast<uint32_t>(query.integer(1));
        data = query.bytes(2);
        return true;
    }

private:
    sqlite3* db_;
};

// The process's connection to the store file. One connection, used under one mutex: SQLite
// serialises the processes through the file's locks (WAL, so readers never wait for a writer);
// the mutex serialises this process's threads, so a transaction never interleaves with another
// thread's statements on the same connection.
class Store
{
public:
    // Runs `body` in one transaction and returns its status. The body may run several times, so it
    // must set its results afresh each time. It must not call run() itself, because the mutex is
    // already held.
    template <typename Body>
    RegistryStatus run(bool write, Body&& body)
    {
        std::lock_guard lock(mutex_);
        for (int attempt = 0; attempt < maximumAttempts; ++attempt) {
            // The mutex stays held during the pause, so other threads of this process wait too.
            if (attempt > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10 * attempt));
            if (!open())
                return RegistryStatus::ioFailed;
            // A writer takes the write lock at the start, so what the body reads cannot change
            // before it writes. A plain BEGIN takes no lock until the first statement.
            int rc = sqlite3_exec(db_, write ? "BEGIN IMMEDIATE" : "BEGIN", nullptr, nullptr, nullptr);
            if (rc != SQLITE_OK) {
                if (isBusy(rc))
                    continue;
                return RegistryStatus::ioFailed;
            }
            RegistryStatus status = RegistryStatus::ioFailed;
            try {
                Transaction transaction(db_);
                status = body(transaction);
            } catch (const StoreError& error) {
                // Clears the transaction away before the next attempt's BEGIN, which would fail
                // inside an open one.
                sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
                if (isBusy(error.code))
                    continue;
                return RegistryStatus::ioFailed;
            }
            // A write that ends in an error changes nothing.
            const char* end = status == RegistryStatus::success || !write ? "COMMIT" : "ROLLBACK";
            // Reads are committed whatever their status, which simply ends them.
            rc = sqlite3_exec(db_, end, nullptr, nullptr, nullptr);
            if (rc != SQLITE_OK) {
                // Autocommit is 0 while a transaction is still open, as after a COMMIT that met a
                // lock; left so, it would make the next BEGIN fail.
                if (sqlite3_get_autocommit(db_) == 0)
                    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
                if (isBusy(rc))
                    continue;
                return RegistryStatus::ioFailed;
            }
            return status;
        }
        return RegistryStatus::ioFailed;
    }

    void close() noexcept
    {
        // Waits for a transaction in progress. The next run() opens the file again.
        std::lock_guard lock(mutex_);
        closeConnection();
    }

private:
    // Called with the mutex held. It returns at once when this process is already connected, so
    // run() can call it at each attempt.
    bool open()
    {
        if (db_ && owner_ == ::getpid())
            return true;
        // A connection inherited through fork belongs to the parent and must not be used or
        // closed here; it is left behind.
        db_ = nullptr;

        std::string folder = configFolder();
        if (folder.empty() || !createPrivateFolders(folder + "/Zelvora"))
            return false;
        std::string path = folder + "/Zelvora/registry.db";
        // Made here first so that the file (and SQLite's companions, which copy its mode) is
        // private to the user.
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        // O_NOFOLLOW also makes this fail when a symbolic link stands in the file's place.
        if (fd < 0)
            return false;
        ::close(fd);

        int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW;
        if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
            closeConnection();
            return false;
        }
        // Set before setUp(), because closeConnection() closes a connection just when it belongs
        // to this process.
        owner_ = ::getpid();
        sqlite3_extended_result_codes(db_, 1);
        sqlite3_busy_timeout(db_, busyTimeoutMilliseconds);
        if (!setUp()) {
            // Left closed, so the next run() starts over instead of using a store without its
            // tables.
            closeConnection();
            return false;
        }
        return true;
    }

    // Runs one set-up script, again while the store is busy. sqlite3_exec stops at the first
    // statement that fails, so a script that had passed its BEGIN is rolled back before it is
    // repeated.
    bool execute(const char* sql)
    {
        for (int attempt = 0; attempt < maximumAttempts; ++attempt) {
            int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
            if (rc == SQLITE_OK)
                return true;
            if (sqlite3_get_autocommit(db_) == 0)
                sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            if (!isBusy(rc))
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10 * (attempt + 1)));
        }
        return false;
    }

    bool setUp()
    {
        // Runs for each new connection, so each part may find its work done already. AUTOINCREMENT
        // keeps a deleted key's id from being given out again, so an old handle reports keyDeleted
        // and does not reach another key. Row 1 is the root; its parent is NULL, which no lookup
        // by parent matches.
        return execute("PRAGMA journal_mode = WAL") && execute("PRAGMA synchronous = NORMAL")
            && execute("BEGIN IMMEDIATE;"
                       "CREATE TABLE IF NOT EXISTS registry_keys("
                       " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                       " parent INTEGER,"
                       " name BLOB NOT NULL,"
                       " folded BLOB NOT NULL);"
                       "CREATE UNIQUE INDEX IF NOT EXISTS registry_keys_by_name ON registry_keys(parent, folded);"
                       "CREATE TABLE IF NOT EXISTS registry_values("
                       " key INTEGER NOT NULL,"
                       " name BLOB NOT NULL,"
                       " folded BLOB NOT NULL,"
                       " type INTEGER NOT NULL,"
                       " data BLOB NOT NULL);"
                       "CREATE UNIQUE INDEX IF NOT EXISTS registry_values_by_name ON registry_values(key, folded);"
                       "INSERT OR IGNORE INTO registry_keys(id, parent, name, folded) VALUES(1, NULL, x'', x'');"
                       "COMMIT;");
    }

    void closeConnection() noexcept
    {
        // After a fork the child just forgets the pointer, since the connection is its parent's.
        if (db_ && owner_ == ::getpid())
            sqlite3_close_v2(db_);
        db_ = nullptr;
    }

    std::mutex mutex_;
    sqlite3* db_ = nullptr;
    // The process that opened db_. A different getpid() means that this is a forked child.
    pid_t owner_ = 0;
};

Store& store()
{
    // Never destroyed: other modules' and threads' handles may still be used during exit.
    static Store* instance = new Store;
    return *instance;
}

// ---- HKEY_LOCAL_MACHINE ------------------------------------------------------------------

struct MachineValue
{
    std::u16string name;
    uint32_t type;
    std::vector<uint8_t> data;
};

// Filled by machineKeyAt as a snapshot; nothing in it follows later changes.
struct MachineKey
{
    std::vector<std::u16string> subkeys;
    std::vector<MachineValue> values;
};

struct AsioDriver
{
    std::u16string name;
    std::u16string classId;
};

struct AsioDrivers
{
    std::mutex mutex;
    std::vector<AsioDriver> drivers;
};

AsioDrivers& asioDrivers()
{
    // Not destroyed at exit, so late calls still find a valid table.
    static AsioDrivers* drivers = new AsioDrivers;
    return *drivers;
}

std::optional<std::u16string> firstVstFolder()
{
    const char* list = std::getenv("VST_PATH");
    if (!list)
        return std::nullopt;
    std::string_view text(list);
    while (!text.empty()) {
        size_t colon = text.find(':');
        std::string_view folder = text.substr(0, colon);
        // The first entry that is not empty is taken as it stands, unlike in vstPathFolders, which
        // drops relative ones and trailing slashes: ":/a/:/b" gives "/a/".
        if (!folder.empty())
            return utf8ToUtf16(folder);
        if (colon == std::string_view::npos)
            break;
        text.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

// The computed key at a path of canonical names; nothing when there is no such key (any more).
std::optional<MachineKey> machineKeyAt(const std::vector<std::u16string>& path)
{
    auto is = [&](std::initializer_list<std::u16string_view> names) {
        // The whole path must match, ignoring case; one of another length is a different key.
        if (path.size() != names.size())
            return false;
        size_t i = 0;
        for (std::u16string_view name : names) {
            if (!sameName(path[i++], name))
                return false;
        }
        return true;
    };

    MachineKey key;
    if (path.empty()) {
        key.subkeys = {u"HARDWARE", u"SOFTWARE"};
    } else if (is({u"HARDWARE"})) {
        key.subkeys = {u"DEVICEMAP"};
    } else if (is({u"HARDWARE", u"DEVICEMAP"})) {
        key.subkeys = {u"SERIALCOMM"};
    } else if (is({u"HARDWARE", u"DEVICEMAP", u"SERIALCOMM"})) {
        // One value for each port: its name is the device's, its data the path to open.
        for (const SerialPortEntry& port : listSerialPorts())
            key.values.push_back({utf8ToUtf16(port.name), REG_SZ, stringData(utf8ToUtf16(port.path))});
    } else if (is({u"SOFTWARE"})) {
        key.subkeys = {u"ASIO", u"VST"};
    } else if (is({u"SOFTWARE", u"ASIO"})) {
        std::lock_guard lock(asioDrivers().mutex);
        for (const AsioDriver& driver : asioDrivers().drivers)
            key.subkeys.push_back(driver.name);
    } else if (path.size() == 3 && is({u"SOFTWARE", u"ASIO", path[2]})) {
        // Comparing path[2] with itself accepts whatever the third name is; the search below
        // decides whether such a driver exists.
        std::lock_guard lock(asioDrivers().mutex);
        auto& drivers = asioDrivers().drivers;
        auto found = std::find_if(drivers.begin(), drivers.end(),
                                  [&](const AsioDriver& driver) { return sameName(driver.name, path[2]); });
        if (found == drivers.end())
            return std::nullopt;
        key.values.push_back({u"CLSID", REG_SZ, stringData(found->classId)});
        key.values.push_back({u"Description", REG_SZ, stringData(found->name)});
    } else if (is({u"SOFTWARE", u"VST"})) {
        // Without a folder to report the key still exists, with no values.
        if (std::optional<std::u16string> folder = firstVstFolder())
            key.values.push_back({u"VSTPluginsPath", REG_SZ, stringData(*folder)});
    } else {
        return std::nullopt;
    }
    return key;
}

std::vector<std::u16string> splitMachinePath(const std::u16string& path)
{
    std::vector<std::u16string> components;
    // The status is not needed: machine paths come from joinMachinePath and have no empty or
    // overlong part.
    splitKeyPath(path, components);
    return components;
}

std::u16string joinMachinePath(const std::vector<std::u16string>& components)
{
    std::u16string path;
    for (const std::u16string& component : components) {
        if (!path.empty())
            path += u'\\';
        path += component;
    }
    return path;
}

// Follows the components from a computed key, taking each key's own spelling.
RegistryStatus resolveMachinePath(const std::u16string& base, const std::vector<std::u16string>& components,
                                  std::vector<std::u16string>& resolved)
{
    // Two failures are told apart: a base key that is gone gives keyDeleted, a missing component
    // below it fileNotFound.
    resolved = splitMachinePath(base);
    std::optional<MachineKey> key = machineKeyAt(resolved);
    if (!key)
        return RegistryStatus::keyDeleted;
    for (const std::u16string& component : components) {
        auto found = std::find_if(key->subkeys.begin(), key->subkeys.end(),
                                  [&](const std::u16string& name) { return sameName(name, component); });
        if (found == key->subkeys.end())
            return RegistryStatus::fileNotFound;
        // The key's own spelling goes into the path, so "software\vst" becomes "SOFTWARE\VST".
        resolved.push_back(*found);
        key = machineKeyAt(resolved);
        // The key was listed a moment ago, but a driver may be unregistered between the two calls.
        if (!key)
            return RegistryStatus::fileNotFound;
    }
    return RegistryStatus::success;
}

// The pointer leads into `key` and is good for as long as that key is unchanged.
const MachineValue* findMachineValue(const MachineKey& key, std::u16string_view name)
{
    for (const MachineValue& value : key.values) {
        if (sameName(value.name, name))
            return &value;
    }
    return nullptr;
}

RegistryStatus copyOut(uint32_t storedType, const std::vector<uint8_t>& stored, uint32_t* type, void* data,
                       uint32_t* size)
{
    // The type is set even when the buffer then proves too small.
    if (type)
        *type = storedType;
    if (!size)
        return RegistryStatus::success;
    uint32_t needed = static_cast<uint32_t>(stored.size());
    // Read before *size is overwritten with the full size. With 8 bytes stored and room for 4, the
    // caller gets 8 and moreData, and `data` is not touched.
    uint32_t room = *size;
    *size = needed;
    if (!data)
        return RegistryStatus::success;
    if (room < needed)
        return RegistryStatus::moreData;
    if (needed)
        std::memcpy(data, stored.data(), needed);
    return RegistryStatus::success;
}

} // namespace

// ---- RegistryKey -------------------------------------------------------------------------

RegistryKey RegistryKey::currentUser() noexcept
{
    RegistryKey key;
    key.root_ = Root::currentUser;
    key.keyId_ = rootKeyId;
    return key;
}

RegistryKey RegistryKey::localMachine() noexcept
{
    RegistryKey key;
    key.root_ = Root::localMachine;
    return key;
}

void RegistryKey::close() noexcept
{
    // Nothing in the store changes, as a handle holds no resource there; it just stops naming a
    // key.
    root_ = Root::none;
    keyId_ = 0;
    machinePath_.clear();
}

RegistryStatus RegistryKey::openKey(std::u16string_view subKey, RegistryKey& result) const
{
    std::vector<std::u16string> components;
    RegistryStatus status = splitKeyPath(subKey, components);
    if (status != RegistryStatus::success)
        return status;
    if (root_ == Root::localMachine) {
        std::vector<std::u16string> resolved;
        status = resolveMachinePath(machinePath_, components, resolved);
        if (status == RegistryStatus::success) {
            // `result` is written on success alone, and after the last use of this key, so a
            // caller may pass the same object for both.
            RegistryKey opened = localMachine();
            opened.machinePath_ = joinMachinePath(resolved);
            result = std::move(opened);
        }
        return status;
    }
    if (root_ != Root::currentUser)
        return RegistryStatus::invalidHandle;
    int64_t id = 0;
    // One transaction for the whole walk, so that all components are looked up in the same state
    // of the tree.
    status = store().run(false, [&](Transaction& transaction) { return transaction.resolve(keyId_, components, id); });
    if (status == RegistryStatus::success) {
        RegistryKey opened = currentUser();
        opened.keyId_ = id;
        result = std::move(opened);
    }
    return status;
}

RegistryStatus RegistryKey::createKey(std::u16string_view subKey, RegistryKey& result, bool* created) const
{
    // Set at the start, so it is false after a failure too.
    if (created)
        *created = false;
    if (root_ == Root::localMachine) {
        RegistryStatus status = openKey(subKey, result);
        // The computed tree cannot take new keys: an existing one is opened, a missing one is
        // refused.
        return status == RegistryStatus::fileNotFound ? RegistryStatus::accessDenied : status;
    }
    if (root_ != Root::currentUser)
        return RegistryStatus::invalidHandle;
    std::vector<std::u16string> components;
    RegistryStatus status = splitKeyPath(subKey, components);
    if (status != RegistryStatus::success)
        return status;
    int64_t id = 0;
    bool made = false;
    status = store().run(true, [&](Transaction& transaction) {
        if (!transaction.keyExists(keyId_))
            return RegistryStatus::keyDeleted;
        // Set again inside the body, since a busy store can make it run more than once.
        id = keyId_;
        made = false;
        for (const std::u16string& component : components) {
            int64_t child = transaction.findChild(id, component);
            // Ends up telling of the last component. With "A\B\C" and just A present, A is found,
            // B and C are added, and `created` becomes true; if adding C fails, B is taken back
            // too. With an empty path nothing is made.
            made = child == 0;
            id = made ? transaction.addChild(id, component) : child;
        }
        return RegistryStatus::success;
    });
    if (status == RegistryStatus::success) {
        RegistryKey opened = currentUser();
        opened.keyId_ = id;
        result = std::move(opened);
        if (created)
            *created = made;
    }
    return status;
}

RegistryStatus RegistryKey::readValue(std::u16string_view name, uint32_t& type, std::vector<uint8_t>& data) const
{
    name = cutAtZero(name);
    if (root_ == Root::localMachine) {
        // Computed anew, so the value shows the ports and drivers of this moment.
        std::optional<MachineKey> key = machineKeyAt(splitMachinePath(machinePath_));
        if (!key)
            return RegistryStatus::keyDeleted;
        const MachineValue* value = findMachineValue(*key, name);
        if (!value)
            return RegistryStatus::fileNotFound;
        type = value->type;
        data = value->data;
        return RegistryStatus::success;
    }
    if (root_ != Root::currentUser)
        return RegistryStatus::invalidHandle;
    return store().run(false, [&](Transaction& transaction) {
        // The value is looked for first; whether the key exists matters just for naming the
        // failure.
        if (transaction.readValue(keyId_, name, type, data))
            return RegistryStatus::success;
        return transaction.keyExists(keyId_) ? RegistryStatus::fileNotFound : RegistryStatus::keyDeleted;
    });
}

RegistryStatus RegistryKey::queryValue(std::u16string_view name, uint32_t* type, void* data, uint32_t* size) const
{
    if (data && !size)
        return RegistryStatus::invalidParameter;
    uint32_t storedType = REG_NONE;
    std::vector<uint8_t> stored;
    RegistryStatus status = readValue(name, storedType, stored);
    if (status != RegistryStatus::success)
        return status;
    return copyOut(storedType, stored, type, data, size);
}

RegistryStatus RegistryKey::setValue(std::u16string_view name, uint32_t type, const void* data, uint32_t size) const
{
    name = cutAtZero(name);
    if (root_ == Root::localMachine)
        return RegistryStatus::accessDenied;
    if (root_ != Root::currentUser)
        return RegistryStatus::invalidHandle;
    // An empty name is accepted, and so is a null `data` with size 0. Numbers must have their
    // exact size, 4 or 8 bytes; other types are stored as given.
    if (name.size() > maximumValueNameLength || (size && !data) || (type == REG_DWORD && size != 4)
        || (type == REG_QWORD && size != 8))
        return RegistryStatus::invalidParameter;
    return store().run(true, [&](Transaction& transaction) {
        // Without this test a write through an old handle would leave a value under a key that is
        // gone, as the tables declare no foreign key.
        if (!transaction.keyExists(keyId_))
            return RegistryStatus::keyDeleted;
        transaction.writeValue(keyId_, name, type, data, size);
        return RegistryStatus::success;
    });
}

RegistryStatus RegistryKey::deleteValue(std::u16string_view name) const
{
    name = cutAtZero(name);
    if (root_ == Root::localMachine)
        return RegistryStatus::accessDenied;
    if (root_ != Root::currentUser)
        return RegistryStatus::invalidHandle;
    return store().run(true, [&](Transaction& transaction) {
        // Tells a missing key from a missing value, which the DELETE alone could not.
        if (!transaction.keyExists(keyId_))
            return RegistryStatus::keyDeleted;
        return transaction.removeValue(keyId_, name) ? RegistryStatus::success : RegistryStatus::fileNotFound;
    });
}

RegistryStatus RegistryKey::deleteKey(std::u16string_view subKey) const
{
    if (root_ == Root::localMachine)
        return RegistryStatus::accessDenied;
    if (root_ != Root::currentUser)
        return RegistryStatus::invalidHandle;
    std::vector<std::u16string> components;
    RegistryStatus status = splitKeyPath(subKey, components);
    if (status != RegistryStatus::success)
        return status;
    return store().run(true, [&](Transaction& transaction) {
        int64_t id = 0;
        RegistryStatus found = transaction.resolve(keyId_, components, id);
        if (found != RegistryStatus::success)
            return found;
        // The root stays, and a key with children has to go through deleteTree. An empty path
        // deletes the key this handle stands for, after which the handle gives keyDeleted.
        if (id == rootKeyId || transaction.hasChildren(id))
            return RegistryStatus::accessDenied;
        // There are no children at this point, so this removes the key and its own values.
        transaction.removeSubtree(id, false);
        return RegistryStatus::success;
    });
}

RegistryStatus RegistryKey::deleteTree(std::u16string_view subKey) const
{
    if (root_ == Root::localMachine)
        return RegistryStatus::accessDenied;
    if (root_ != Root::currentUser)
        return RegistryStatus::invalidHandle;
    std::vector<std::u16string> components;
    RegistryStatus status = splitKeyPath(subKey, components);
    if (status != RegistryStatus::success)
        return status;
    return store().run(true, [&](Transaction& transaction) {
        int64_t id = 0;
        RegistryStatus found = transaction.resolve(keyId_, components, id);
        if (found != RegistryStatus::success)
            return found;
        // An empty path empties this key and keeps it, while a named one goes with everything
        // under it. The root can be reached by the empty path alone, so it is kept.
        transaction.removeSubtree(id, components.empty());
        return RegistryStatus::success;
    });
}

RegistryStatus RegistryKey::enumerateKey(uint32_t index, std::u16string& name) const
{
    if (root_ == Root::localMachine) {
        std::optional<MachineKey> key = machineKeyAt(splitMachinePath(machinePath_));
        if (!key)
            return RegistryStatus::keyDeleted;
        std::vector<std::u16string> names = key->subkeys;
        // The same order as childAt: comparing folded units gives the order of their big-endian
        // bytes.
        std::stable_sort(names.begin(), names.end(),
                         [](const std::u16string& a, const std::u16string& b) { return foldName(a) < foldName(b); });
        if (index >= names.size())
            return RegistryStatus::noMoreItems;
        name = names[index];
        return RegistryStatus::success;
    }
    if (root_ != Root::currentUser)
        return RegistryStatus::invalidHandle;
    return store().run(false, [&](Transaction& transaction) {
        if (transaction.childAt(keyId_, index, name))
            return RegistryStatus::success;
        return transaction.keyExists(keyId_) ? RegistryStatus::noMoreItems : RegistryStatus::keyDeleted;
    });
}

RegistryStatus RegistryKey::enumerateValue(uint32_t index, std::u16string& name, uint32_t* type,
                                           std::vector<uint8_t>* data) const
{
    // Filled first and moved out after success, so the caller's variables are left alone on a
    // failure.
    uint32_t foundType = REG_NONE;
    std::vector<uint8_t> foundData;
    std::u16string foundName;
    RegistryStatus status;
    if (root_ == Root::localMachine) {
        std::optional<MachineKey> key = machineKeyAt(splitMachinePath(machinePath_));
        if (!key)
            return RegistryStatus::keyDeleted;
        if (index >= key->values.size())
            return RegistryStatus::noMoreItems;
        const MachineValue& value = key->values[index];
        foundName = value.name;
        foundType = value.type;
        foundData = value.data;
        status = RegistryStatus::success;
    } else if (root_ == Root::currentUser) {
        status = store().run(false, [&](Transaction& transaction) {
            if (transaction.valueAt(keyId_, index, foundName, foundType, foundData))
                return RegistryStatus::success;
            return transaction.keyExists(keyId_) ? RegistryStatus::noMoreItems : RegistryStatus::keyDeleted;
        });
    } else {
        return RegistryStatus::invalidHandle;
    }
    if (status == RegistryStatus::success) {
        name = std::move(foundName);
        if (type)
            *type = foundType;
        if (data)
            *data = std::move(foundData);
    }
    return status;
}

// ---- Process-wide ------------------------------------------------------------------------

void closeRegistryStore() noexcept
{
    store().close();
}

std::string registryStorePath()
{
    std::string folder = configFolder();
    // Has to name the same file as Store::open; empty when there is no config folder.
    return folder.empty() ? std::string() : folder + "/Zelvora/registry.db";
}

bool registerAsioDriver(std::u16string_view name, std::u16string_view classId)
{
    name = cutAtZero(name);
    classId = cutAtZero(classId);
    // The name becomes one component of a machine path, so it must meet the rules of splitKeyPath:
    // not empty, not too long and without a separator.
    if (name.empty() || name.size() > maximumKeyNameLength || name.find(u'\\') != std::u16string_view::npos)
        return false;
    AsioDrivers& table = asioDrivers();
    std::lock_guard lock(table.mutex);
    for (const AsioDriver& driver : table.drivers) {
        // Names that differ just in case would be one key, so the second is refused and the first
        // stays.
        if (sameName(driver.name, name))
            return false;
    }
    table.drivers.push_back({std::u16string(name), std::u16string(classId)});
    return true;
}

bool unregisterAsioDriver(std::u16string_view name)
{
    name = cutAtZero(name);
    AsioDrivers& table = asioDrivers();
    std::lock_guard lock(table.mutex);
    auto found = std::find_if(table.drivers.begin(), table.drivers.end(),
                              [&](const AsioDriver& driver) { return sameName(driver.name, name); });
    if (found == table.drivers.end())
        return false;
    // Keys open on this driver give keyDeleted from now on, unless it is registered again.
    table.drivers.erase(found);
    return true;
}

std::vector<SerialPortEntry> listSerialPorts(const std::string& byIdFolder, const std::string& ttyClassFolder,
                                             const std::string& deviceFolder)
{
    namespace fs = std::filesystem;
    // Keyed by device name, so the two scans below meet in one entry per port. The map also sorts
    // the result by name as text, with ttyUSB10 before ttyUSB2.
    std::map<std::string, std::string> ports;
    std::error_code error;

    // A folder that is missing or cannot be read sets the error and ends the scan without a throw,
    // so the other scan still counts.
    for (fs::directory_iterator it(ttyClassFolder, error), end; !error && it != end; it.increment(error)) {
        const fs::path& entry = it->path();
        std::error_code ignored;
        // Virtual terminals and pseudo-terminals have no device behind them.
        if (!fs::exists(entry / "device", ignored))
            continue;
        // A legacy UART slot that found no UART reports type 0.
        std::ifstream typeFile(entry / "type");
        int portType = -1;
        // A port without a readable `type` file fails the extraction and is kept.
        if (typeFile >> portType && portType == 0)
            continue;
        std::string name = entry.filename().string();
        ports[name] = deviceFolder + "/" + name;
    }

    error.clear();
    for (fs::directory_iterator it(byIdFolder, error), end; !error && it != end; it.increment(error)) {
        const fs::path& link = it->path();
        std::error_code linkError;
        // The link's target ends in the device name, such as ttyUSB0, which is the key the first
        // scan used. An entry that cannot be read as a link goes by its own name.
        fs::path target = fs::read_symlink(link, linkError);
        std::string name = linkError ? link.filename().string() : target.filename().string();
        // Replaces the plain path with the link, which stays the same when the device number
        // changes; a port the first scan missed is added.
        if (!name.empty())
            ports[name] = link.string();
    }

    std::vector<SerialPortEntry> result;
    result.reserve(ports.size());
    for (auto& [name, path] : ports)
        result.push_back({name, path});
    return result;
}

} // namespace Platform
