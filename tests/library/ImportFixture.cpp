/*
 * Makes small audio files and a folder tree by running sox and ffmpeg through the shell, reads
 * files back with ffprobe, and records the progress calls made to a delegate. Paths and tag texts
 * go through shellQuoted and lengths through seconds before they enter a command line.
 * generatedTree settles the tree once per process by handing makeTree to FixtureCache, and later
 * calls return the same string. The names in treeAudioFiles must match those makeTree writes.
 */
#include "tests/library/ImportFixture.h"

#include "foundation/ZvString.h"
#include "tests/support/FixtureCache.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <unistd.h>

namespace ImportTest {

namespace fs = std::filesystem;

namespace {

std::string textOf(const Zelvora::ZvString* text)
{
    if (!text)
        return "(null)";
    // The bytes come from the copy, so they are turned into a std::string before it goes out of
    // scope.
    auto copy = Zelvora::ZvString::stringWithString(text);
    const char* bytes = copy->UTF8String();
    return bytes ? bytes : "";
}

// The command's standard output; empty when it failed.
std::string outputOf(const std::string& command)
{
    // The pointer's deleter is pclose, so each return closes the pipe and waits for the command;
    // its exit status is dropped.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe)
        return {};
    std::string output;
    std::array<char, 4096> block{};
    while (std::size_t n = std::fread(block.data(), 1, block.size(), pipe.get()))
        output.append(block.data(), n);
    return output;
}

std::string seconds(double value)
{
    std::ostringstream text;
    // The tools expect a point as decimal sign, so 2.5 must not become "2,5" under another global
    // locale.
    text.imbue(std::locale::classic());
    text << value;
    return text.str();
}

} // namespace

std::string shellQuoted(const std::string& text)
{
    std::string quoted = "'";
    // A single quote cannot be escaped inside single quotes, so each one closes the text, adds an
    // escaped quote and reopens it: O'Neil becomes 'O'\''Neil'.
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The redirections bind to the last command of a list, so pass a single command.
bool runCommand(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

bool haveAudioTools()
{
    // Looked up on the first call only; a tool installed later is not noticed by the running
    // process.
    static const bool have = runCommand("command -v sox") && runCommand("command -v ffmpeg") &&
                             runCommand("command -v ffprobe");
    return have;
}

bool makeWav(const std::string& path, double length)
{
    return runCommand("sox -n -b 16 -r 44100 -c 2 " + shellQuoted(path) + " synth " + seconds(length) +
                      " sine 440 vol 0.5");
}

bool makeFlac(const std::string& path, double length)
{
    return runCommand("sox -n -b 16 -r 44100 -c 2 " + shellQuoted(path) + " synth " + seconds(length) +
                      " whitenoise vol 0.5");
}

bool makeTaggedMp3(const std::string& path, double length, const std::string& title, const std::string& artist)
{
    // Works in two passes: the first encodes an untagged file beside the target, the second copies
    // its audio and adds the tag. TLEN needs the length of the encoded file, which can differ from
    // the one asked for.
    const std::string plain = path + ".untagged.mp3";
    if (!runCommand("ffmpeg -nostdin -hide_banner -y -f lavfi -i sine=frequency=330:duration=" + seconds(length) +
                    " -ac 2 -c:a libmp3lame -b:a 320k -id3v2_version 0 -write_xing 1 " + shellQuoted(plain)))
        return false;
    const Probe measured = probe(plain);
    if (!measured.ok)
        return false;
    // Rounded to whole milliseconds: a measured 14.037 s gives TLEN=14037.
    std::string metadata = " -metadata TLEN=" + std::to_string(std::lround(measured.duration * 1000.0));
    if (!title.empty())
        metadata += " -metadata title=" + shellQuoted(title);
    if (!artist.empty())
        metadata += " -metadata artist=" + shellQuoted(artist);
    // The stream is copied, not encoded again, so the measured length still holds. Dropping the
    // source's metadata leaves the values set here as the ones passed on.
    const bool made = runCommand("ffmpeg -nostdin -hide_banner -y -i " + shellQuoted(plain) +
                                 " -c copy -map_metadata -1 -id3v2_version 3 -write_id3v1 0" + metadata + " " +
                                 shellQuoted(path));
    std::error_code ignored;
    fs::remove(plain, ignored);
    return made;
}

bool makeFileOfSize(const std::string& path, uint64_t bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file)
        return false;
    const std::string zeros(4096, '\0');
    // Written in blocks of at most 4096 bytes: 600000 bytes take 146 full blocks and a last one of
    // 1984. Zero bytes leave an empty file.
    for (uint64_t left = bytes; left > 0;) {
        const std::size_t n = std::size_t(std::min<uint64_t>(left, zeros.size()));
        file.write(zeros.data(), std::streamsize(n));
        left -= n;
    }
    // A failed write stays in the stream's state, and flushing brings out errors of data still
    // buffered, so this one result covers the whole loop.
    return bool(file.flush());
}

Probe probe(const std::string& path)
{
    Probe result;
    const std::string output = outputOf("ffprobe -v error -show_entries format=duration:format_tags=title,artist "
                                        "-of default=noprint_wrappers=1 " +
                                        shellQuoted(path) + " 2>/dev/null");
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        // Lines have the form key=value and are split at the first equals sign, so a title such as
        // A=B stays whole.
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (key == "duration") {
            std::istringstream number(value);
            number.imbue(std::locale::classic());
            number >> result.duration;
            // Only a readable duration sets ok; missing tags leave their texts empty without
            // making the probe fail.
            result.ok = bool(number);
        } else if (key == "TAG:title") {
            result.title = value;
        } else if (key == "TAG:artist") {
            result.artist = value;
        }
    }
    return result;
}

double playLengthSeconds(const std::string& text)
{
    int minutes = 0, secondsPart = 0, hundredths = 0;
    char colon = 0, dot = 0;
    std::istringstream in(text);
    // The text must have eight characters and all five pieces must be read in turn: "03:25.50"
    // gives 3 * 60 + 25 + 0.5 = 205.5.
    if (text.size() != 8 || !(in >> minutes >> colon >> secondsPart >> dot >> hundredths) || colon != ':' ||
        dot != '.')
        return -1.0;
    return minutes * 60.0 + secondsPart + hundredths / 100.0;
}

const std::vector<TreeFile>& treeAudioFiles()
{
    // The guesses come from the file names, not the tags: the second file is tagged "Real Title"
    // but is listed as "Name". A name without " - " has no artist.
    static const std::vector<TreeFile> files = {
        {"Band - Song.wav", "Band", "Song"},
        {"Tagged - Name.mp3", "Tagged", "Name"},
        {"sub/Deep - Track.flac", "Deep", "Track"},
        {"sub/deeper/Only Title.mp3", "", "Only Title"},
    };
    return files;
}

namespace {

bool makeTree(const std::string& base)
{
    std::error_code ignored;
    fs::create_directories(base + "/sub/deeper");
    fs::create_directories(base + "/$Recycle.Bin");
    // The chain stops at the first file that cannot be made.
    const bool made = makeWav(base + "/Band - Song.wav", 3.0) &&
                      makeTaggedMp3(base + "/Tagged - Name.mp3", 14.0, "Real Title", "O'Neil") &&
                      makeFlac(base + "/sub/Deep - Track.flac", 8.0) &&
                      makeTaggedMp3(base + "/sub/deeper/Only Title.mp3", 14.0, "", "Tag Artist") &&
                      makeFileOfSize(base + "/$Recycle.Bin/Trash - Can.mp3", 600000) &&
                      makeFileOfSize(base + "/.hidden.mp3", 600000) &&
                      makeFileOfSize(base + "/notes.txt", 1000);
    // The target is relative to the link's own folder, so sub/loop leads back to the base. This
    // call sets the error code afresh, so the result below reflects the link alone.
    fs::create_directory_symlink("..", base + "/sub/loop", ignored);
    return made && !ignored;
}

} // namespace

const std::string& generatedTree()
{
    static std::once_flag once;
    static std::string root;
    // A failed attempt is not repeated: root stays empty for the rest of the process.
    std::call_once(once, [] {
        if (!haveAudioTools())
            return;
        const std::string base = fs::temp_directory_path().string() + "/import-tree-" + std::to_string(::getpid());
        std::error_code ignored;
        // The name holds only the process id, which the system can reuse, so a folder left by an
        // earlier process is removed first.
        fs::remove_all(base, ignored);
        if (FixtureCache::made("import tree", base, makeTree))
            root = base;
    });
    return root;
}

void RecordingPlaylistDelegate::beginProgress(const Zelvora::ZvString* title)
{
    calls.push_back("begin " + textOf(title));
}

bool RecordingPlaylistDelegate::stepProgress(const Zelvora::ZvString* text)
{
    ++steps;
    calls.push_back("step " + textOf(text));
    // The counter is raised before the comparison: with cancelAtStep 3 the first two calls answer
    // true, the third and later ones false.
    return cancelAtStep == 0 || steps < cancelAtStep;
}

bool RecordingPlaylistDelegate::fileProcessed()
{
    ++processed;
    calls.push_back("processed");
    // Counted apart from the steps, so either kind of call can be the one that cancels.
    return cancelAtProcessed == 0 || processed < cancelAtProcessed;
}

void RecordingPlaylistDelegate::endProgress() { calls.push_back("end"); }

} // namespace ImportTest
