/*
 * Builds tagged audio files byte by byte, opens them through the tag reader and turns what comes
 * back into plain strings that tests can compare. The builders return byte vectors, which concat()
 * joins and writeFile() puts into a folder from freshFolder(). Values read go through describe(),
 * while mutagenDump() and id3v2List() show how outside tools read the same file. A global test
 * environment brings up the foundation and the codec statics before the first test and takes them
 * down after the last.
 */
#include "tests/tags/TagsFixture.h"

#include "audio/codecs/ZvCodecStatics.h"
#include "foundation/ZvData.h"
#include "foundation/ZvFoundation.h"
#include "foundation/ZvNumber.h"
#include "tests/support/TestHome.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace Zelvora;

namespace {

// The file manager gives the private temporary folder; the codec statics give the
// extension lists by which a file's kind is chosen.
class TagsEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        // A failed assertion returns from SetUp at once, so the codec statics are set up only on a
        // working foundation.
        ASSERT_TRUE(ZvFoundationInitialize());
        ASSERT_TRUE(Codecs::initializeCodecStatics());
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the statics go while the foundation is still up.
        Codecs::releaseCodecStatics();
        ZvFoundationTerminate();
    }
};

// Registered during static initialisation, ahead of RUN_ALL_TESTS, which calls SetUp; GoogleTest
// owns and deletes the object.
[[maybe_unused]] testing::Environment* const environment = testing::AddGlobalTestEnvironment(new TagsEnvironment);

void appendBigEndian(TagsFixture::Bytes& out, uint32_t value, int bytes)
{
    // Most significant byte first: 0x012345 in 3 bytes gives 01 23 45. Bits above the requested
    // width are dropped.
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

void appendSynchSafe(TagsFixture::Bytes& out, uint32_t value)
{
    // Seven bits go into each byte and the top bit stays clear, so 257 becomes 00 00 02 01. Only
    // values below 2^28 fit.
    for (int i = 3; i >= 0; --i)
        out.push_back(static_cast<unsigned char>((value >> (7 * i)) & 0x7F));
}

void appendLittleEndian(TagsFixture::Bytes& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// Prints every frame of the file's ID3v2 tag the way mutagenDump promises.
const char* const kMutagenScript = R"PY(
import sys
from mutagen.id3 import ID3
t = ID3(sys.argv[1])
print("version|%d.%d.%d" % t.version)
for f in t.values():
    k = f.FrameID
    if k == "PRIV":
        print("PRIV|%s|%s" % (f.owner, f.data.hex()))
    elif k == "POPM":
        print("POPM|%s|%d|%d" % (f.email, f.rating, getattr(f, "count", 0)))
    elif k == "PCNT":
        print("PCNT|%d" % f.count)
    elif k == "COMM":
        print("COMM|%d|%s|%s" % (f.encoding, f.desc, "/".join(f.text)))
    elif k == "USLT":
        print("USLT|%d|%s" % (f.encoding, f.text))
    elif k == "APIC":
        print("APIC|%s|%s" % (f.mime, f.data.hex()))
    elif k == "ETCO":
        print("ETCO|%d" % f.format)
    elif hasattr(f, "text"):
        print("%s|%d|%s" % (k, f.encoding, "/".join(str(x) for x in f.text)))
    else:
        print(k)
)PY";

std::string shellQuote(const std::string& text)
{
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // quote and reopens it: it's becomes 'it'\''s'.
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

} // namespace

namespace TagsFixture {

std::string freshFolder(const std::string& name)
{
    // Needs TestHome::setUp() to have run: with an empty root the path would be relative to the
    // working directory.
    const std::filesystem::path folder = std::filesystem::path(TestHome::path()) / "tags" / name;
    // Clears what an earlier call with the same name left behind.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder.string();
}

Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes ascii(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes patterned(std::size_t length)
{
    Bytes bytes(length);
    // i * 7 alone repeats every 256 bytes; the shifted terms make later blocks differ, so
    // misplaced data shows up. Byte 0 is 0, for instance, but byte 512 is 1.
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<unsigned char>((i * 7) ^ (i >> 9) ^ (i >> 16));
    return bytes;
}

Bytes mpegFrames(int frames)
{
    // Length of an unpadded frame at the rates set below: 144 * 128000 / 44100, rounded down. The
    // next header must start exactly there.
    constexpr std::size_t kFrameBytes = 417;
    Bytes out;
    for (int i = 0; i < frames; ++i) {
        Bytes frame(kFrameBytes, 0);
        frame[0] = 0xFF;
        frame[1] = 0xFB; // MPEG-1, layer III, no CRC
        frame[2] = 0x90; // 128 kbit/s, 44.1 kHz
        frame[3] = 0x64; // joint stereo
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

Id3Builder& Id3Builder::frame(const std::string& id, const Bytes& data, uint16_t frameFlags)
{
    body_.insert(body_.end(), id.begin(), id.end());
    // The size field depends on the major version: 200 bytes of data give 00 00 C8 in version 2,
    // 00 00 00 C8 in version 3 and 00 00 01 48 in version 4. Version 2 headers have no flags, so
    // `frameFlags` is ignored there.
    if (major_ == 2) {
        appendBigEndian(body_, uint32_t(data.size()), 3);
    } else {
        if (major_ >= 4)
            appendSynchSafe(body_, uint32_t(data.size()));
        else
            appendBigEndian(body_, uint32_t(data.size()), 4);
        appendBigEndian(body_, frameFlags, 2);
    }
    body_.insert(body_.end(), data.begin(), data.end());
    return *this;
}

Id3Builder& Id3Builder::text(const std::string& id, unsigned char encoding, const Bytes& textBytes)
{
    // The encoding byte leads the text. The text bytes are taken as they are, so a byte order mark
    // or terminator has to come from the caller.
    Bytes data{encoding};
    data.insert(data.end(), textBytes.begin(), textBytes.end());
    return frame(id, data);
}

Id3Builder& Id3Builder::raw(const Bytes& bytes)
{
    // No header is added, but the bytes still count towards the tag size.
    body_.insert(body_.end(), bytes.begin(), bytes.end());
    return *this;
}

Bytes Id3Builder::bytes(std::size_t padding, int64_t declaredSize) const
{
    Bytes out = ascii("ID3");
    out.push_back(static_cast<unsigned char>(major_));
    out.push_back(static_cast<unsigned char>(minor_));
    out.push_back(flags_);
    // A declared size of zero or more is written as given, even if it disagrees with the content,
    // which lets a test build a tag whose header lies. A negative one gives the real size without
    // the ten header bytes: a body of 20 with padding of 10 gives 30.
    appendSynchSafe(out, declaredSize >= 0 ? uint32_t(declaredSize) : uint32_t(body_.size() + padding));
    out.insert(out.end(), body_.begin(), body_.end());
    out.insert(out.end(), padding, 0);
    return out;
}

Bytes riffFile(const std::vector<std::pair<std::string, Bytes>>& chunks)
{
    Bytes body = ascii("WAVE");
    Bytes fmt = ascii("fmt ");
    appendLittleEndian(fmt, 16);
    const unsigned char format[16] = {1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0};
    fmt.insert(fmt.end(), std::begin(format), std::end(format));
    body.insert(body.end(), fmt.begin(), fmt.end());
    for (const auto& [id, data] : chunks) {
        body.insert(body.end(), id.begin(), id.end());
        appendLittleEndian(body, uint32_t(data.size()));
        body.insert(body.end(), data.begin(), data.end());
    }
    Bytes out = ascii("RIFF");
    // Counts everything after this field, "WAVE" included: with no extra chunks that is 4 + 24 =
    // 28.
    appendLittleEndian(out, uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

ZvObjectPtr<ZvString> str(const std::string& utf8) { return ZvString::stringWithUTF8String(utf8.c_str()); }

std::string utf8(const ZvString* string)
{
    // Null gets a visible marker, so a missing value can't be mistaken for an empty string.
    if (!string)
        return "<null>";
    ZvObjectPtr<ZvData> data = string->dataUsingEncoding(ZvEncodingUTF8, true);
    return data ? std::string(reinterpret_cast<const char*>(data->bytes()), data->length()) : std::string();
}

ZvObjectPtr<Tags::ZvTags> openTags(const std::string& path) { return Tags::ZvTags::tagsWithPath(str(path).get()); }

ZvObjectPtr<ZvObject> valueOf(Tags::ZvTags* tags, const char* key) { return tags->tagForKey(str(key).get()); }

std::string describe(const ZvObject* value)
{
    if (!value)
        return "<null>";
    if (const auto* string = dynamic_cast<const ZvString*>(value))
        return utf8(string);
    if (const auto* number = dynamic_cast<const ZvNumber*>(value))
        return utf8(number->stringValue().get());
    if (const auto* data = dynamic_cast<const ZvData*>(value)) {
        static const char kHex[] = "0123456789abcdef";
        std::string hex;
        for (uint32_t i = 0; i < data->length(); ++i) {
            // High half first, so byte 0x0A prints as 0a; empty data leaves just the "data:"
            // prefix.
            hex += kHex[data->bytes()[i] >> 4];
            hex += kHex[data->bytes()[i] & 15];
        }
        return "data:" + hex;
    }
    return "<other>";
}

std::string runCommand(const std::string& command, int* status)
{
    std::string output;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        if (status)
            *status = -1;
        return output;
    }
    char buffer[4096];
    std::size_t n;
    // Reads to the end before pclose, so the command can write all its output without a full pipe
    // or a closed one stopping it.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    const int result = ::pclose(pipe);
    // This is the wait status from pclose, not the bare exit code; callers here only compare it
    // with 0.
    if (status)
        *status = result;
    return output;
}

bool haveProgram(const std::string& name)
{
    int status = 0;
    // `command -v` is a shell builtin, which works here because popen runs the line through sh.
    runCommand("command -v " + name + " >/dev/null 2>&1", &status);
    return status == 0;
}

std::string mutagenDump(const std::string& path)
{
    // Debian's interpreter, where python3-mutagen installs.
    const std::string python = "/usr/bin/python3";
    int status = 0;
    // Standard error is merged in, so a Python traceback appears in the failure message below.
    std::string output = runCommand(python + " -c " + shellQuote(kMutagenScript) + " " + shellQuote(path) + " 2>&1",
                                    &status);
    // A non-fatal check, because GoogleTest's fatal assertions can't be used in a function that
    // returns a value; the caller still gets the output.
    EXPECT_EQ(status, 0) << "mutagen could not read " << path << " (is python3-mutagen installed? "
                         << "scripts/install-deps.sh installs it):\n"
                         << output;
    return output;
}

std::string id3v2List(const std::string& path)
{
    int status = 0;
    std::string output = runCommand("id3v2 -l " + shellQuote(path) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << output;
    return output;
}

} // namespace TagsFixture
