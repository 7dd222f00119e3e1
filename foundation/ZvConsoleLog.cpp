#include "foundation/ZvConsoleLog.h"

#include "foundation/ZvFileManager.h"
#include "foundation/ZvString.h"
#include "foundation/ZvUtfConversion.h"

#include <cstdio>
#include <iterator>
#include <string>
#include <thread>

namespace Zelvora {

std::atomic<bool> ZvConsoleLogEnabled{false};

namespace {

// UTF-8 takes at most three bytes per UTF-16 unit (a surrogate pair makes four bytes from two
// units, an unpaired surrogate the three of U+FFFD), so every text short enough to be logged
// fits whole, with the blank, CR and LF.
constexpr size_t lineRoom = size_t(ZvConsoleLogMaximumUnits) * 3 + 3;

std::atomic<std::FILE*> logFile{nullptr};
// Writers between reading logFile and finishing their write to it. The file is closed only
// when none is left, so a line never goes to a closed stream; writers themselves never wait.
std::atomic<int32_t> fileWriters{0};

void writeLine(const char* bytes, size_t count) noexcept
{
    // Counted before the file is read: a closer that took the file away either sees this
    // writer or this writer sees no file.
    fileWriters.fetch_add(1);
    if (std::FILE* file = logFile.load())
        std::fwrite(bytes, 1, count, file);
    fileWriters.fetch_sub(1);
    std::fwrite(bytes, 1, count, stdout);
}

void logUnits(const char16_t* units, size_t count) noexcept
{
    if (!ZvConsoleLogEnabled.load(std::memory_order_relaxed) || !units || count > ZvConsoleLogMaximumUnits)
        return;
    // The line is a C string: it ends at the text's first NUL.
    size_t used = 0;
    while (used < count && units[used] != 0)
        ++used;
    char line[lineRoom];
    auto* const start = reinterpret_cast<unsigned char*>(line);
    unsigned char* target = start;
    const char16_t* source = units;
    const char16_t* const end = units + used;
    // Strict, so that the file holds well-formed UTF-8: each unpaired surrogate becomes U+FFFD.
    while (ZvUtf16ToUtf8(&source, end, &target, start + lineRoom - 3, ZvConversionMode::Strict) !=
           ZvConversionResult::Ok) {
        *target++ = 0xEF;
        *target++ = 0xBF;
        *target++ = 0xBD;
        ++source;
    }
    *target++ = ' ';
    *target++ = '\r';
    *target++ = '\n';
    writeLine(line, static_cast<size_t>(target - start));
}

void logText(const char16_t* text) noexcept
{
    size_t count = 0;
    while (text[count] != 0)
        ++count;
    logUnits(text, count);
}

// Takes the open file away from the writers and closes it once none is still writing to it.
void closeFile(std::FILE* file) noexcept
{
    if (!file)
        return;
    while (fileWriters.load() != 0)
        std::this_thread::yield();
    std::fclose(file);
}

void append(char16_t* line, size_t& used, size_t room, const char16_t* text, size_t count) noexcept
{
    while (count > 0 && used < room && *text != 0) {
        line[used++] = *text++;
        --count;
    }
}

void appendNumber(char16_t* line, size_t& used, size_t room, uint64_t value, uint32_t base = 10) noexcept
{
    constexpr char16_t digitUnits[] = u"0123456789ABCDEF";
    char16_t digits[64];
    size_t digitCount = 0;
    do {
        digits[digitCount++] = digitUnits[value % base];
        value /= base;
    } while (value != 0);
    while (digitCount > 0 && used < room)
        line[used++] = digits[--digitCount];
}

} // namespace

void ZvConsoleLog(const ZvString* text) noexcept
{
    if (text)
        logUnits(text->wideChars(), text->length());
}

void ZvConsoleLogOpen(const ZvString* path)
{
    ZvConsoleLog(ZvString::stringWithFormat(u"Creating console logfile: %S\n", path).get());
    closeFile(logFile.exchange(nullptr));
    const std::string bytes = ZvFileManager::fileSystemPath(path);
    std::FILE* file = bytes.empty() ? nullptr : std::fopen(bytes.c_str(), "wb+");
    if (!file) {
        logText(u"Error:Failed to create consolefile!\n");
        return;
    }
    logFile.store(file);
}

void ZvConsoleLogClose()
{
    if (!logFile.load())
        return;
    logText(u"Closing console log file");
    closeFile(logFile.exchange(nullptr));
}

void ZvConsoleLogFormatOverflow(const char16_t* format, uint64_t neededUnits) noexcept
{
    if (!ZvConsoleLogEnabled.load(std::memory_order_relaxed))
        return;
    // Put together here rather than formatted, so that a long format still shows its start.
    char16_t line[ZvConsoleLogMaximumUnits];
    size_t used = 0;
    constexpr char16_t prefix[] = u"Error:Formatted text too long, answered '' (";
    append(line, used, std::size(line), prefix, std::size(prefix));
    appendNumber(line, used, std::size(line), neededUnits);
    constexpr char16_t middle[] = u" units): ";
    append(line, used, std::size(line), middle, std::size(middle));
    if (format)
        append(line, used, std::size(line), format, std::size(line));
    logUnits(line, used);
}

void ZvConsoleLogFullQueue(uint32_t threadId, uint32_t message) noexcept
{
    if (!ZvConsoleLogEnabled.load(std::memory_order_relaxed))
        return;
    char16_t line[96];
    size_t used = 0;
    constexpr char16_t prefix[] = u"Error:Message queue of thread ";
    append(line, used, std::size(line), prefix, std::size(prefix));
    appendNumber(line, used, std::size(line), threadId);
    constexpr char16_t middle[] = u" is full, message 0x";
    append(line, used, std::size(line), middle, std::size(middle));
    appendNumber(line, used, std::size(line), message, 16);
    constexpr char16_t suffix[] = u" dropped";
    append(line, used, std::size(line), suffix, std::size(suffix));
    logUnits(line, used);
}

} // namespace Zelvora
