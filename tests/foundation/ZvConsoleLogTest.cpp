/*
 * Pins down, byte for byte, what the console log sends to standard output and to its optional log
 * file. The tests share one fixture, which sets the global ZvConsoleLogEnabled flag and provides a
 * private folder. A typical test starts a capture, opens the log, writes, closes it, then compares
 * the captured text and the file's bytes with literals. The closing line is itself logged, so file
 * contents are read only after ZvConsoleLogClose. The last test closes the log while several
 * threads are still writing.
 */
#include "foundation/ZvConsoleLog.h"

#include "foundation/ZvString.h"

#include "tests/support/TestHome.h"

#include "tests/support/OutputCapture.h"
#include "tests/support/QuietStringConcat.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace Zelvora;

namespace {

// Opens in binary so that the \r\n endings under test arrive untranslated. A file that cannot be
// opened also gives an empty string, so a caller expecting "" must check separately that the file
// exists.
std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Passes a unit count instead of relying on a terminator, so embedded NULs and unpaired surrogates
// reach the log unchanged. The returned pointer is a temporary that lives to the end of the full
// expression, long enough for the .get() handed to the call under test.
ZvObjectPtr<ZvString> text(const std::u16string& units)
{
    return ZvString::stringWithCharacters(units.data(), static_cast<uint32_t>(units.size()));
}

ZvObjectPtr<ZvString> text(const std::string& path)
{
    return ZvString::stringWithUTF8String(path.c_str());
}

class ZvConsoleLogTest : public testing::Test
{
protected:
    // The flag is global and TearDown leaves it off, so it has to be switched on again before each
    // test.
    void SetUp() override
    {
        folder_ = std::filesystem::path(TestHome::path()) / "consolelog";
        std::filesystem::create_directories(folder_);
        logPath_ = (folder_ / "Torvex.log").string();
        ZvConsoleLogEnabled = true;
    }
    // The flag goes off first so that closing a log left open by a failed test prints nothing. The
    // close comes before remove_all, so the folder is not deleted under an open log file.
    void TearDown() override
    {
        ZvConsoleLogEnabled = false;
        ZvConsoleLogClose();
        std::filesystem::remove_all(folder_);
    }

    // The message carries its own \n and the log then adds its usual " \r\n", which is why both
    // endings appear in a row.
    std::string creatingLine(const std::string& path) const { return "Creating console logfile: " + path + "\n \r\n"; }

    std::filesystem::path folder_;
    std::string logPath_;
};

TEST_F(ZvConsoleLogTest, LineGoesToFileAndStandardOutput)
{
    StdoutCapture capture;
    ZvConsoleLogOpen(text(logPath_).get());
    ZvConsoleLog(text(std::u16string(u"deck 1 loaded")).get());
    ZvConsoleLogClose();
    const std::string out = capture.text();

    // The opening line is written before the file exists, so it reaches the console only.
    EXPECT_EQ(out, creatingLine(logPath_) + "deck 1 loaded \r\nClosing console log file \r\n");
    EXPECT_EQ(readFile(logPath_), "deck 1 loaded \r\nClosing console log file \r\n");
}

// Only the line logged while the flag is off is lost. The file stays open across the switch, so
// the closing line still reaches both outputs once the flag is on again.
TEST_F(ZvConsoleLogTest, OffWritesNothingEvenWithFileOpen)
{
    StdoutCapture capture;
    ZvConsoleLogOpen(text(logPath_).get());
    ZvConsoleLogEnabled = false;
    ZvConsoleLog(text(std::u16string(u"not shown")).get());
    ZvConsoleLogEnabled = true;
    ZvConsoleLogClose();
    const std::string out = capture.text();

    EXPECT_EQ(out, creatingLine(logPath_) + "Closing console log file \r\n");
    EXPECT_EQ(readFile(logPath_), "Closing console log file \r\n");
}

TEST_F(ZvConsoleLogTest, OffOpenStillMakesTheFileButPrintsNothing)
{
    ZvConsoleLogEnabled = false;
    StdoutCapture capture;
    ZvConsoleLogOpen(text(logPath_).get());
    ZvConsoleLog(text(std::u16string(u"quiet")).get());
    ZvConsoleLogClose();
    EXPECT_EQ(capture.text(), "");
    // readFile answers "" for a missing file too, so without this check the next comparison would
    // pass even if no file had been made.
    ASSERT_TRUE(std::filesystem::exists(logPath_));
    EXPECT_EQ(readFile(logPath_), "");
}

TEST_F(ZvConsoleLogTest, OpenEmptiesAnExistingFile)
{
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the log opens it.
    std::ofstream(logPath_, std::ios::binary) << "old session lines\r\n";
    // Opening with the flag off keeps the creating line out of the way; the capture then starts
    // with the first line that matters.
    ZvConsoleLogEnabled = false;
    ZvConsoleLogOpen(text(logPath_).get());
    ZvConsoleLogEnabled = true;
    StdoutCapture capture;
    ZvConsoleLog(text(std::u16string(u"new")).get());
    ZvConsoleLogClose();
    EXPECT_EQ(capture.text(), "new \r\nClosing console log file \r\n");
    EXPECT_EQ(readFile(logPath_), "new \r\nClosing console log file \r\n");
}

// One row of the length table. The limit is tested on UTF-16 units, so text and expected may
// differ widely in size.
struct LengthCase
{
    const char* name;
    std::u16string text;
    std::string expected; // the line's bytes; empty: nothing written
};

QUIET_STRING_CONCAT_BEGIN
TEST_F(ZvConsoleLogTest, LengthLimitCountsUtf16Units)
{
    const std::u16string clef = u"\U0001D11E"; // one character, two units, four UTF-8 bytes
    std::u16string pairs;
    std::string pairBytes;
    // 510 pairs make 1020 units but 2040 UTF-8 bytes, so a limit that counted characters or bytes
    // would treat this row differently from 1020 ASCII units.
    for (int i = 0; i < 510; ++i) {
        pairs += clef;
        pairBytes += "\xF0\x9D\x84\x9E";
    }
    // The boundary lies between 1020 and 1021 units, whatever the byte count: 1020 euro signs come
    // out as 3060 bytes, while 1021 letters are dropped whole rather than cut. An empty text is
    // still a line and gives just the ending.
    const std::vector<LengthCase> cases = {
        {"1020 ASCII units", std::u16string(1020, u'a'), std::string(1020, 'a') + " \r\n"},
        {"1021 ASCII units", std::u16string(1021, u'a'), ""},
        {"1020 three-byte units", std::u16string(1020, u'\u20AC'),
         [] {
             std::string bytes;
             for (int i = 0; i < 1020; ++i)
                 bytes += "\xE2\x82\xAC";
             return bytes + " \r\n";
         }()},
        {"1021 three-byte units", std::u16string(1021, u'\u20AC'), ""},
        {"510 surrogate pairs", pairs, pairBytes + " \r\n"},
        {"510 pairs and one unit more", pairs + u"a", ""},
        {"empty text", u"", " \r\n"},
    };
    for (const LengthCase& c : cases) {
        SCOPED_TRACE(c.name);
        StdoutCapture capture;
        ZvConsoleLog(text(c.text).get());
        EXPECT_EQ(capture.text(), c.expected);
    }
}
QUIET_STRING_CONCAT_END

TEST_F(ZvConsoleLogTest, TextIsNeverUsedAsFormat)
{
    // If the text were handed to a printf-style call as its format, %d and %s would read arguments
    // that do not exist and %% would shrink to one sign. Here it must come out unit for unit.
    StdoutCapture capture;
    ZvConsoleLog(text(std::u16string(u"100%d %s %S %% %n")).get());
    EXPECT_EQ(capture.text(), "100%d %s %S %% %n \r\n");
}

TEST_F(ZvConsoleLogTest, WritesUtf8)
{
    struct Case
    {
        const char* name;
        std::u16string text;
        std::string expected;
    };
    // Each unpaired surrogate becomes U+FFFD, the bytes EF BF BD, and the text around it survives.
    // Some expected literals are split in two because a hex escape takes in every hex digit that
    // follows: "\x9F" joined to "e" would read as one longer escape. The NUL row passes the count
    // 10 so that the string really holds the part after the NUL.
    const std::vector<Case> cases = {
        {"Latin and symbols", u"Gr\u00FC\u00DFe \u266B",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x99\xAB \r\n"},
        {"unpaired lead surrogate inside", std::u16string(u"a") + char16_t(0xD834) + u"b",
         "a\xEF\xBF\xBD"
         "b \r\n"},
        {"unpaired trail surrogate", std::u16string(u"a") + char16_t(0xDD1E), "a\xEF\xBF\xBD \r\n"},
        {"lead surrogate at the end", std::u16string(u"a") + char16_t(0xD834), "a\xEF\xBF\xBD \r\n"},
        {"text ends at its first NUL", std::u16string(u"left\0right", 10), "left \r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StdoutCapture capture;
        ZvConsoleLog(text(c.text).get());
        EXPECT_EQ(capture.text(), c.expected);
    }
}

TEST_F(ZvConsoleLogTest, NullTextWritesNothing)
{
    StdoutCapture capture;
    ZvConsoleLog(nullptr);
    EXPECT_EQ(capture.text(), "");
}

// When the file cannot be created the log reports an error and carries on with standard output
// alone. The missing parent folder must not be created on the way.
TEST_F(ZvConsoleLogTest, OpenInMissingFolderFallsBackToConsole)
{
    const std::string missing = (folder_ / "no such folder" / "Torvex.log").string();
    StdoutCapture capture;
    ZvConsoleLogOpen(text(missing).get());
    ZvConsoleLog(text(std::u16string(u"still here")).get());
    ZvConsoleLogClose();
    const std::string out = capture.text();

    // The close finds no file, so it says nothing.
    EXPECT_EQ(out, creatingLine(missing) + "Error:Failed to create consolefile!\n \r\nstill here \r\n");
    EXPECT_FALSE(std::filesystem::exists(missing));
}

// Closing is harmless when nothing is open, including twice in a row. TearDown depends on this,
// since most tests have already closed the log themselves.
TEST_F(ZvConsoleLogTest, CloseWithoutFilePrintsNothing)
{
    StdoutCapture capture;
    ZvConsoleLogClose();
    ZvConsoleLogClose();
    EXPECT_EQ(capture.text(), "");
}

TEST_F(ZvConsoleLogTest, ReopenClosesTheFirstFileSilently)
{
    const std::string second = (folder_ / "second.log").string();
    StdoutCapture capture;
    ZvConsoleLogOpen(text(logPath_).get());
    ZvConsoleLog(text(std::u16string(u"one")).get());
    // Opening again replaces the first file without a closing line in it, so standard output shows
    // a single closing line, the one for the second file.
    ZvConsoleLogOpen(text(second).get());
    ZvConsoleLog(text(std::u16string(u"two")).get());
    ZvConsoleLogClose();
    const std::string out = capture.text();

    // The second opening line still reaches the first file, which is open until then.
    EXPECT_EQ(readFile(logPath_), "one \r\n" + creatingLine(second));
    EXPECT_EQ(readFile(second), "two \r\nClosing console log file \r\n");
    EXPECT_EQ(out,
              creatingLine(logPath_) + "one \r\n" + creatingLine(second) + "two \r\nClosing console log file \r\n");
}

TEST_F(ZvConsoleLogTest, FormatOverflowLine)
{
    // At 2002 units this format is longer than a whole line may be. The second row's needed count,
    // 123456789012, does not fit 32 bits, so it also shows that the number is printed in full.
    std::u16string longFormat = u"%S";
    longFormat += std::u16string(2000, u'x');
    const std::string prefix = "Error:Formatted text too long, answered '' (";
    struct Case
    {
        const char* name;
        std::u16string format;
        uint64_t needed;
        std::string expected;
    };
    std::string cut = prefix + "123456789012 units): %S";
    // Pads with the format's own x characters up to 1020 in total, the same limit as for ordinary
    // lines. An overlong report is cut there, whereas an overlong ordinary text is dropped.
    cut += std::string(1020 - cut.size(), 'x');
    const std::vector<Case> cases = {
        {"short format", u"%20000000d", 20000000, prefix + "20000000 units): %20000000d \r\n"},
        {"long format is cut to one line", longFormat, 123456789012, cut + " \r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StdoutCapture capture;
        ZvConsoleLogFormatOverflow(c.format.c_str(), c.needed);
        EXPECT_EQ(capture.text(), c.expected);
    }

    ZvConsoleLogEnabled = false;
    StdoutCapture capture;
    ZvConsoleLogFormatOverflow(u"%20000000d", 20000000);
    EXPECT_EQ(capture.text(), "");
}

TEST_F(ZvConsoleLogTest, FullQueueLine)
{
    {
        // The inner block ends this capture before the second one below begins.
        StdoutCapture capture;
        ZvConsoleLogFullQueue(4711, 0x9000);
        EXPECT_EQ(capture.text(), "Error:Message queue of thread 4711 is full, message 0x9000 dropped \r\n");
    }
    ZvConsoleLogEnabled = false;
    StdoutCapture capture;
    ZvConsoleLogFullQueue(4711, 0x9000);
    EXPECT_EQ(capture.text(), "");
}

// Writers on several threads while the file is closed under them: every line in the file is
// whole, and no write reaches a closed stream (the sanitizer builds would see it).
TEST_F(ZvConsoleLogTest, CloseWhileOtherThreadsLog)
{
    constexpr int threadCount = 4;
    constexpr int linesPerThread = 300;
    StdoutCapture capture;
    ZvConsoleLogOpen(text(logPath_).get());
    std::vector<std::thread> writers;
    for (int t = 0; t < threadCount; ++t) {
        // t is captured by value because the loop variable changes, and then ends, while the
        // thread is still running.
        writers.emplace_back([t] {
            for (int i = 0; i < linesPerThread; ++i) {
                std::u16string line = u"writer ";
                // A single digit keeps every line the same length, which the check on whole lines
                // needs; threadCount therefore has to stay at ten or below.
                line += static_cast<char16_t>(u'0' + t);
                ZvConsoleLog(text(line).get());
            }
        });
    }
    // Called before the joins on purpose, so that the close overlaps with running writers. How
    // many lines the file holds then depends on timing, and the test does not check that number.
    ZvConsoleLogClose();
    for (std::thread& writer : writers)
        writer.join();
    const std::string out = capture.text();

    // Splitting at \n leaves the \r on each line, so a whole writer line measures 10 characters,
    // as in "writer 0 \r". Two interleaved writes would change that length or the first seven
    // characters.
    std::istringstream file(readFile(logPath_));
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(file, line, '\n'))
        lines.push_back(line);
    // Lines already being written when the closing line was may still follow it.
    size_t closing = 0;
    for (const std::string& l : lines) {
        if (l == "Closing console log file \r") {
            ++closing;
            continue;
        }
        ASSERT_EQ(l.size(), std::string("writer 0 \r").size()) << l;
        EXPECT_EQ(l.substr(0, 7), "writer ");
    }
    EXPECT_EQ(closing, 1u);

    // Standard output saw every line.
    size_t written = 0;
    // Counts occurrences rather than lines. All 4 * 300 = 1200 must be there, because the close
    // takes away the file but not standard output.
    for (size_t at = out.find("writer "); at != std::string::npos; at = out.find("writer ", at + 1))
        ++written;
    EXPECT_EQ(written, size_t(threadCount * linesPerThread));
}

} // namespace
