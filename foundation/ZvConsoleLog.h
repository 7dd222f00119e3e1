// The console log, the program's one diagnostic output: while it is on (the program was started
// with "/console"), each line goes to standard output and, once a log file is open, to that
// file ("Torvex.log" in the music folder), as UTF-8. Process-wide. ZvConsoleLog runs on any
// thread without a lock or an allocation, but the audio thread must not call it (it writes to
// files). Open and close run on the user-interface thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace Zelvora {

class ZvString;

// The log file's name; the application opens it in the user's music folder.
inline constexpr char16_t ZvConsoleLogFileName[] = u"Torvex.log";
// Longer texts are not logged at all.
inline constexpr uint32_t ZvConsoleLogMaximumUnits = 1020;

// Off at start; the application turns it on after it has made standard output its console.
extern std::atomic<bool> ZvConsoleLogEnabled;

// Writes the text, a blank, CR and LF, to the log file when one is open and then to standard
// output. Nothing while the log is off, for a null text, or for a text longer than
// ZvConsoleLogMaximumUnits. The text is written as it stands (never used as a format); it ends
// at its first NUL. Lines written at the same moment on two threads may interleave in the file.
void ZvConsoleLog(const ZvString* text) noexcept;

// Logs "Creating console logfile: <path>", then creates or empties the file at the path. When
// it cannot be made, logs "Error:Failed to create consolefile!" and lines go to standard output
// only. A file already open is closed first, without a closing line.
void ZvConsoleLogOpen(const ZvString* path);

// When a log file is open: logs "Closing console log file" and closes the file, after any line
// being written to it on another thread has been written. Nothing without an open file.
void ZvConsoleLogClose();

// The formatter's overflow reporter (ZvSetFormatOverflowReporter): logs that a format's output
// was too long and so became "''", with the needed length and the start of the format. Any
// thread; nothing while the log is off.
void ZvConsoleLogFormatOverflow(const char16_t* format, uint64_t neededUnits) noexcept;

// The message queues' full-queue reporter (Platform::setFullQueueReporter): logs that a thread's
// queue was full and refused the message. Any thread; nothing while the log is off.
void ZvConsoleLogFullQueue(uint32_t threadId, uint32_t message) noexcept;

} // namespace Zelvora
