// Helpers of the import tests and benchmark: real audio files made with sox and ffmpeg (WAV,
// FLAC, MP3 with ID3v2.3 tags), what ffprobe says about them, a generated folder tree with a
// recycle bin, hidden and text files and a link loop, and a playlist delegate that records its
// calls. Each process gets its own copy of the tree, which the tests only read.
#pragma once

#include "library/ZvPlaylistDelegate.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ImportTest {

// True when sox, ffmpeg and ffprobe can be run.
bool haveAudioTools();
// Runs the command through the shell, output discarded; true on exit status 0.
bool runCommand(const std::string& command);
// The text in single quotes for the shell.
std::string shellQuoted(const std::string& text);

// seconds of a sine (WAV, 16-bit stereo 44.1 kHz) or of noise (FLAC, so it stays large).
bool makeWav(const std::string& path, double seconds);
bool makeFlac(const std::string& path, double seconds);
// A 320 kbit/s MP3 with an ID3v2.3 tag holding the title and artist that are not empty and
// TLEN, its length in milliseconds as ffprobe measures it.
bool makeTaggedMp3(const std::string& path, double seconds, const std::string& title, const std::string& artist);
// A file of `bytes` zero bytes (no audio, no tag).
bool makeFileOfSize(const std::string& path, uint64_t bytes);

struct Probe
{
    bool ok = false;
    std::string title;
    std::string artist;
    double duration = -1.0;
};
Probe probe(const std::string& path);

// "mm:ss.hh" as seconds; -1 when the text is not of that form.
double playLengthSeconds(const std::string& text);

// One audio file of the generated tree.
struct TreeFile
{
    std::string relativePath;
    std::string guessedArtist; // from "Artist - Title" names; empty when none
    std::string guessedTitle;
};

// The tree, under the process's private home (made on first use, or copied from the one made
// earlier in the same CTest run; empty when the tools are missing or a file could not be made):
//   Band - Song.wav                 no tag
//   Tagged - Name.mp3               title "Real Title", artist "O'Neil"
//   sub/Deep - Track.flac           no ID3 tag
//   sub/deeper/Only Title.mp3       artist "Tag Artist" only
//   $Recycle.Bin/Trash - Can.mp3    600000 zero bytes
//   .hidden.mp3                     600000 zero bytes
//   notes.txt
//   sub/loop -> ..                  a link loop
const std::string& generatedTree();
// Why the tree is empty, for the tests' failure message.
inline constexpr const char* kTreeMissing =
    "the audio file tree could not be made: are sox, ffmpeg and ffprobe installed (scripts/install-deps.sh)?";
// The four audio files of the tree outside the recycle bin.
const std::vector<TreeFile>& treeAudioFiles();

// Records each call as a line ("begin <title>", "step <text>", "processed", "end"); stepProgress
// answers false from call number `cancelAtStep` on and fileProcessed from call number
// `cancelAtProcessed` on (0: never).
class RecordingPlaylistDelegate : public Zelvora::Recordcase::ZvPlaylistDelegate
{
public:
    void beginProgress(const Zelvora::ZvString* title) override;
    bool stepProgress(const Zelvora::ZvString* text) override;
    bool fileProcessed() override;
    void endProgress() override;
    bool beginRemoval() override { return false; }
    bool stepRemoval(int32_t, int32_t) override { return true; }
    void endRemoval() override {}

    std::vector<std::string> calls;
    int32_t steps = 0;
    int32_t processed = 0;
    int32_t cancelAtStep = 0;
    int32_t cancelAtProcessed = 0;
};

} // namespace ImportTest
