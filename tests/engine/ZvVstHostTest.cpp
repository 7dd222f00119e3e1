// The VST host with the test plug-ins built beside this program: loading and refusing records,
// the request sequence and unloading, every row of the channel handling, parameters, the
// folder scan (which must never load a library) and the process-wide plug-in list. Also the
// module layer under it: reading exported symbols from a file, loading, $VST_PATH.
#include "audio/engine/ZvVstHost.h"

#include "audio/dsp/ZvAccelerate.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvFoundation.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "platform/PlatformFolders.h"
#include "platform/PlatformModule.h"
#include "tests/support/TestHome.h"
#include "tests/support/TestStrings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;
using Audio::ZvBufferList;
namespace fs = std::filesystem;

namespace {

const std::string kPluginDir = TORVEX_TEST_VST_DIR;

std::string pluginPath(const std::string& name) { return kPluginDir + "/" + name + ".so"; }

ZvObjectPtr<ZvString> utf8(const std::string& text) { return ZvString::stringWithUTF8String(text.c_str()); }

std::string plain(const ZvString* text)
{
    std::string out;
    for (char16_t unit : units(text))
        out.push_back(static_cast<char>(unit));
    return out;
}

// A record as a host unit hands it over; a null number or path leaves that key out.
ZvObjectPtr<ZvDictionary> record(const std::string& id, const std::string& path, int32_t channels, int32_t rate,
                                 bool withChannels = true, bool withRate = true)
{
    auto result = ZvMutableDictionary::dictionaryWithCapacity(4);
    result->setObjectForKey(utf8(id).get(), utf8("PluginID").get());
    if (!path.empty())
        result->setObjectForKey(utf8(path).get(), utf8("PluginPath").get());
    if (withChannels)
        result->setObjectForKey(ZvNumber::numberWithInt(channels).get(), utf8("PluginNumChannels").get());
    if (withRate)
        result->setObjectForKey(ZvNumber::numberWithInt(rate).get(), utf8("PluginSampleRate").get());
    return result;
}

ZvObjectPtr<ZvDictionary> pluginRecord(const std::string& name, int32_t channels = 2, int32_t rate = 44100)
{
    return record(name, pluginPath(name), channels, rate);
}

std::string stringEntry(const ZvDictionary* dictionary, const char* key)
{
    auto* value = dictionary ? dynamic_cast<ZvString*>(dictionary->objectForKey(utf8(key).get())) : nullptr;
    return value ? plain(value) : std::string("(none)");
}

std::string pluginId(ZvVstHost* host)
{
    ZvObjectPtr<ZvDictionary> info;
    host->pluginInfo(info);
    return stringEntry(info.get(), "PluginID");
}

// Whether the library at `path` is mapped into this process now.
bool isMapped(const std::string& path)
{
    std::ifstream maps("/proc/self/maps");
    const std::string real = fs::weakly_canonical(path).string();
    std::string line;
    while (std::getline(maps, line)) {
        if (line.size() >= real.size() && line.compare(line.size() - real.size(), real.size(), real) == 0)
            return true;
    }
    return false;
}

std::vector<std::string> readLines(const std::string& path)
{
    std::ifstream file(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(file, line))
        lines.push_back(line);
    return lines;
}

void copyWithMode(const std::string& from, const std::string& to, fs::perms mode)
{
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, mode);
}

constexpr fs::perms kReadable = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read
                                | fs::perms::others_read;

// Up to three mono channels; channel c of frame i starts as source(c, i).
struct Channels
{
    Channels(uint32_t count, uint32_t frames)
        : data(count, std::vector<float>(frames)),
          list(static_cast<ZvBufferList*>(std::malloc(ZvBufferList::byteSizeFor(count))))
    {
        list->count = count;
        for (uint32_t c = 0; c < count; ++c) {
            for (uint32_t i = 0; i < frames; ++i)
                data[c][i] = source(c, i);
            list->buffers[c] = {1, frames * 4, data[c].data()};
        }
    }
    ~Channels() { std::free(list); }
    Channels(const Channels&) = delete;
    Channels& operator=(const Channels&) = delete;
    static float source(uint32_t channel, uint32_t frame)
    {
        static constexpr float kBase[3] = {1.0f, 100.0f, 1000.0f};
        return kBase[channel] + static_cast<float>(frame % 50);
    }
    ZvBufferList* get() { return list; }

    std::vector<std::vector<float>> data;
    ZvBufferList* list;
};

class ZvVstHostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZvFoundationInitialize();
        Accelerate::initializeAccelerate();
        log_ = TestHome::path() + "/tmp/requests-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove(log_);
        setenv("ZV_TEST_VST_LOG", log_.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("ZV_TEST_VST_LOG");
        unsetenv("VST_PATH");
        ZvVstHost::releasePlugins();
    }
    std::string log_;
};

TEST_F(ZvVstHostTest, HostCallbackAnswersTheVersionRequestOnly)
{
    const struct
    {
        int32_t opcode;
        intptr_t answer;
    } cases[] = {{1, 2300}, {0, 0}, {2, 0}, {10, 0}, {12, 0}, {-1, 0}, {100000, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(ZvVstHost::hostCallback(nullptr, c.opcode, 7, 9, nullptr, 1.5f), c.answer) << c.opcode;
}

TEST_F(ZvVstHostTest, EmptyHostPassesAudioThroughWithTheNoPluginRecord)
{
    ZvObjectPtr<ZvVstHost> host = ZvVstHost::hostWithNoPlugin();
    ASSERT_TRUE(host);
    EXPECT_EQ(host->effect(), nullptr);
    ZvObjectPtr<ZvDictionary> info;
    host->pluginInfo(info);
    EXPECT_EQ(stringEntry(info.get(), "PluginID"), "None");
    EXPECT_EQ(stringEntry(info.get(), "PluginPath"), "NONE");
    EXPECT_EQ(host->parameters()->count(), 0u);
    Channels audio(2, 64);
    host->process(64, audio.get());
    EXPECT_EQ(audio.data[0][5], Channels::source(0, 5));
    EXPECT_EQ(audio.data[1][5], Channels::source(1, 5));
    EXPECT_FALSE(ZvVstHost::hostWithPlugin(nullptr));
}

TEST_F(ZvVstHostTest, RefusedRecordsGiveAnEmptyHostWithTheLibraryUnloaded)
{
    const std::string worldWritable = TestHome::path() + "/tmp/open/zvgain.so";
    copyWithMode(pluginPath("zvgain"), worldWritable, kReadable | fs::perms::others_write);
    const struct
    {
        const char* why;
        ZvObjectPtr<ZvDictionary> record;
        std::string library;  // checked to be unmapped afterwards
    } cases[] = {
        {"no-plug-in id", record("None", pluginPath("zvgain"), 2, 44100), pluginPath("zvgain")},
        {"0 channels", pluginRecord("zvgain", 0), pluginPath("zvgain")},
        {"3 channels", pluginRecord("zvgain", 3), pluginPath("zvgain")},
        {"negative channels", pluginRecord("zvgain", -1), pluginPath("zvgain")},
        {"rate 11024", pluginRecord("zvgain", 2, 11024), pluginPath("zvgain")},
        {"rate 96001", pluginRecord("zvgain", 2, 96001), pluginPath("zvgain")},
        {"no channels", record("zvgain", pluginPath("zvgain"), 2, 44100, false, true), pluginPath("zvgain")},
        {"no rate", record("zvgain", pluginPath("zvgain"), 2, 44100, true, false), pluginPath("zvgain")},
        {"no path", record("zvgain", "", 2, 44100), pluginPath("zvgain")},
        {"missing file", record("zvnothing", kPluginDir + "/zvnothing.so", 2, 44100), ""},
        {"relative path", record("zvgain", "zvgain.so", 2, 44100), pluginPath("zvgain")},
        {"world-writable file", record("zvgain", worldWritable, 2, 44100), worldWritable},
        {"no entry point", pluginRecord("zvordinary"), pluginPath("zvordinary")},
        {"bad magic", pluginRecord("zvbadmagic"), pluginPath("zvbadmagic")},
        {"three inputs", pluginRecord("zvthreeinputs"), pluginPath("zvthreeinputs")},
        {"throws while opening", pluginRecord("zvthrowsonopen"), pluginPath("zvthrowsonopen")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ZvObjectPtr<ZvVstHost> host = ZvVstHost::hostWithPlugin(c.record.get());
        ASSERT_TRUE(host);
        EXPECT_EQ(host->effect(), nullptr);
        EXPECT_EQ(pluginId(host.get()), "None");
        if (!c.library.empty()) {
            EXPECT_FALSE(isMapped(c.library));
        }
        Channels audio(2, 128);
        host->process(128, audio.get());
        EXPECT_EQ(audio.data[0][100], Channels::source(0, 100));
        EXPECT_EQ(audio.data[1][100], Channels::source(1, 100));
    }
    // The plug-ins that were opened before they failed were closed again.
    const std::vector<std::string> requests = readLines(log_);
    const auto closes = std::count(requests.begin(), requests.end(), "close 0");
    const auto opens = std::count(requests.begin(), requests.end(), "open 0");
    EXPECT_EQ(opens, 2);  // three inputs, throws while opening
    EXPECT_EQ(closes, 2);
    EXPECT_NE(std::find(requests.begin(), requests.end(), "mains 0"), requests.end());  // three inputs
}

TEST_F(ZvVstHostTest, LoadingOpensThePluginAndReleasingClosesAndUnloadsIt)
{
    const std::string library = pluginPath("zvgain");
    {
        ZvObjectPtr<ZvDictionary> given = pluginRecord("zvgain", 2, 48000);
        ZvObjectPtr<ZvVstHost> host = ZvVstHost::hostWithPlugin(given.get());
        ASSERT_TRUE(host);
        ASSERT_NE(host->effect(), nullptr);
        EXPECT_EQ(host->effect()->magic, kZvVstMagic);
        ZvObjectPtr<ZvDictionary> info;
        EXPECT_EQ(host->pluginInfo(info).get(), given.get());
        EXPECT_TRUE(isMapped(library));
        EXPECT_EQ(readLines(log_), (std::vector<std::string>{"open 0", "host 2300", "rate 48000", "block 8192", "mains 1"}));
    }
    EXPECT_EQ(readLines(log_), (std::vector<std::string>{"open 0", "host 2300", "rate 48000", "block 8192", "mains 1",
                                                          "mains 0", "close 0"}));
    EXPECT_FALSE(isMapped(library));
}

TEST_F(ZvVstHostTest, RatesAndChannelsAtTheLimitsAreAccepted)
{
    const struct
    {
        int32_t channels;
        int32_t rate;
    } cases[] = {{1, 11025}, {2, 96000}, {2, 44100}, {1, 48000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        ZvObjectPtr<ZvVstHost> host = ZvVstHost::hostWithPlugin(pluginRecord("zvgain", c.channels, c.rate).get());
        ASSERT_TRUE(host);
        EXPECT_NE(host->effect(), nullptr);
        EXPECT_EQ(pluginId(host.get()), "zvgain");
    }
}

// Output channel k = row k of the matrix applied to the input channels (a, b, c).
TEST_F(ZvVstHostTest, EveryChannelLayoutIsHandledAsTheTableSays)
{
    using Matrix = std::array<std::array<float, 3>, 3>;
    constexpr Matrix kUnchanged{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    const struct
    {
        const char* plugin;
        uint32_t channels;
        Matrix expected;
    } cases[] = {
        // Replacing, as many inputs as outputs as channels: in place.
        {"zvgain", 2, {{{2, 0, 0}, {0, 3, 0}, {0, 0, 1}}}},
        {"zvmono", 1, {{{2, 0, 0}, {0, 1, 0}, {0, 0, 1}}}},
        {"zvparameters", 2, {{{2, 0, 0}, {0, 3, 0}, {0, 0, 1}}}},
        // Replacing, more channels than inputs: the first input hears the sum.
        {"zvmono", 2, {{{2, 2, 0}, {0, 1, 0}, {0, 0, 1}}}},
        {"zvmonotostereo", 2, {{{2, 2, 0}, {3, 3, 0}, {0, 0, 1}}}},
        {"zvgain", 3, {{{2, 2, 0}, {0, 3, 0}, {0, 0, 1}}}},
        // Replacing, as many channels as inputs but other outputs: untouched.
        {"zvmonotostereo", 1, kUnchanged},
        {"zvstereotomono", 2, kUnchanged},
        // Replacing, fewer channels than inputs: the channel is doubled into the scratch pair.
        {"zvgain", 1, {{{2, 0, 0}, {0, 1, 0}, {0, 0, 1}}}},
        {"zvstereotomono", 1, {{{2, 0, 0}, {0, 1, 0}, {0, 0, 1}}}},
        // Accumulating: the outputs start from silence.
        {"zvaccumulate", 2, {{{2, 0, 0}, {0, 3, 0}, {0, 0, 1}}}},
        {"zvaccumulatemono", 1, {{{2, 0, 0}, {0, 1, 0}, {0, 0, 1}}}},
        {"zvaccumulatemono", 2, {{{2, 2, 0}, {0, 0, 0}, {0, 0, 1}}}},
        {"zvaccumulate", 3, {{{2, 2, 0}, {0, 3, 0}, {0, 0, 1}}}},
        {"zvaccumulatestereotomono", 2, kUnchanged},
        {"zvaccumulate", 1, {{{2, 0, 0}, {0, 1, 0}, {0, 0, 1}}}},
        {"zvaccumulatestereotomono", 1, {{{2, 0, 0}, {0, 1, 0}, {0, 0, 1}}}},
        // A plug-in that throws: the dry input comes back.
        {"zvthrows", 2, kUnchanged},
        {"zvthrows", 1, kUnchanged},
    };
    constexpr uint32_t kFrames = 1000;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.plugin) + " with " + std::to_string(c.channels) + " channels");
        ZvObjectPtr<ZvVstHost> host = ZvVstHost::hostWithPlugin(pluginRecord(c.plugin).get());
        ASSERT_TRUE(host);
        ASSERT_NE(host->effect(), nullptr);
        Channels audio(c.channels, kFrames);
        host->process(kFrames, audio.get());
        for (uint32_t k = 0; k < c.channels; ++k) {
            for (uint32_t i : {0u, 1u, 499u, kFrames - 1}) {
                float want = 0.0f;
                for (uint32_t j = 0; j < c.channels; ++j)
                    want += c.expected[k][j] * Channels::source(j, i);
                EXPECT_FLOAT_EQ(audio.data[k][i], want) << "channel " << k << " frame " << i;
            }
        }
    }
}

TEST_F(ZvVstHostTest, BypassLeavesTheAudioAlone)
{
    ZvObjectPtr<ZvVstHost> host = ZvVstHost::hostWithPlugin(pluginRecord("zvgain").get());
    ASSERT_TRUE(host);
    EXPECT_FALSE(host->isBypassed());
    host->setBypassed(true);
    EXPECT_TRUE(host->isBypassed());
    Channels audio(2, 256);
    host->process(256, audio.get());
    EXPECT_EQ(audio.data[0][200], Channels::source(0, 200));
    host->setBypassed(false);
    host->process(256, audio.get());
    EXPECT_EQ(audio.data[0][200], 2.0f * Channels::source(0, 200));
}

TEST_F(ZvVstHostTest, CallsLongerThanTheBlockSizeAreProcessedWhole)
{
    ZvObjectPtr<ZvVstHost> host = ZvVstHost::hostWithPlugin(pluginRecord("zvgain").get());
    ASSERT_TRUE(host);
    constexpr uint32_t kFrames = 2 * ZvVstHost::kMaximumFrames + 100;
    Channels audio(2, kFrames);
    host->process(kFrames, audio.get());
    for (uint32_t i : {0u, 8191u, 8192u, 16384u, kFrames - 1}) {
        EXPECT_EQ(audio.data[0][i], 2.0f * Channels::source(0, i)) << i;
        EXPECT_EQ(audio.data[1][i], 3.0f * Channels::source(1, i)) << i;
    }
}

TEST_F(ZvVstHostTest, ParametersListTheFirstTenAndRestoreInOrder)
{
    ZvObjectPtr<ZvVstHost> many = ZvVstHost::hostWithPlugin(pluginRecord("zvparameters").get());
    ASSERT_TRUE(many);
    ASSERT_EQ(many->effect()->numParameters, 24);
    ZvObjectPtr<ZvDictionary> saved = many->parameters();
    ASSERT_EQ(saved->count(), 10u);
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        auto* entry = dynamic_cast<ZvDictionary*>(saved->objectForKey(utf8(std::to_string(i)).get()));
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(stringEntry(entry, "PluginParamId"), std::to_string(i));
        auto* value = dynamic_cast<ZvNumber*>(entry->objectForKey(utf8("PluginParamValue").get()));
        ASSERT_NE(value, nullptr);
        EXPECT_FLOAT_EQ(value->floatValue(), i == 0 ? 1.0f : 0.01f * static_cast<float>(i));
    }
    EXPECT_EQ(saved->objectForKey(utf8("10").get()), nullptr);
    EXPECT_EQ(ZvVstHost::hostWithPlugin(pluginRecord("zvgain").get())->parameters()->count(), 1u);

    // Saved from one instance, restored into another.
    auto changed = ZvMutableDictionary::dictionaryWithCapacity(10);
    for (int i = 0; i < 10; ++i) {
        auto key = utf8(std::to_string(i));
        auto entry = ZvMutableDictionary::dictionaryWithCapacity(2);
        entry->setObjectForKey(key.get(), utf8("PluginParamId").get());
        entry->setObjectForKey(ZvNumber::numberWithFloat(0.5f + 0.03f * static_cast<float>(i), 2).get(),
                               utf8("PluginParamValue").get());
        changed->setObjectForKey(entry.get(), key.get());
    }
    many->setParameters(changed.get());
    ZvObjectPtr<ZvDictionary> roundTrip = many->parameters();
    ZvObjectPtr<ZvVstHost> other = ZvVstHost::hostWithPlugin(pluginRecord("zvparameters").get());
    other->setParameters(roundTrip.get());
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(other->effect()->getParameter(other->effect(), i), 0.5f + 0.03f * static_cast<float>(i));
    }
    // The gain parameter acts on the sound.
    Channels audio(2, 64);
    other->process(64, audio.get());
    EXPECT_FLOAT_EQ(audio.data[0][10], 2.0f * 0.5f * Channels::source(0, 10));
}

TEST_F(ZvVstHostTest, SetParametersStopsAtTheFirstMissingKey)
{
    ZvObjectPtr<ZvVstHost> host = ZvVstHost::hostWithPlugin(pluginRecord("zvparameters").get());
    ASSERT_TRUE(host);
    auto given = ZvMutableDictionary::dictionaryWithCapacity(3);
    for (const char* key : {"0", "1", "3"}) {
        auto entry = ZvMutableDictionary::dictionaryWithCapacity(2);
        entry->setObjectForKey(utf8(key).get(), utf8("PluginParamId").get());
        entry->setObjectForKey(ZvNumber::numberWithFloat(0.75f, 2).get(), utf8("PluginParamValue").get());
        given->setObjectForKey(entry.get(), utf8(key).get());
    }
    host->setParameters(given.get());
    ZvVstEffect* effect = host->effect();
    EXPECT_FLOAT_EQ(effect->getParameter(effect, 0), 0.75f);
    EXPECT_FLOAT_EQ(effect->getParameter(effect, 1), 0.75f);
    EXPECT_FLOAT_EQ(effect->getParameter(effect, 2), 0.02f);
    EXPECT_FLOAT_EQ(effect->getParameter(effect, 3), 0.03f);
    // Without a plug-in nothing happens.
    ZvVstHost::hostWithNoPlugin()->setParameters(given.get());
}

// A tree of folders with plug-ins, an ordinary library, impostors and a link back to the top.
class ZvVstScanTest : public ZvVstHostTest
{
protected:
    void SetUp() override
    {
        ZvVstHostTest::SetUp();
        root_ = TestHome::path() + "/tmp/scan-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        marker_ = root_ + "-loaded";
        fs::remove_all(root_);
        fs::remove_all(root_ + "-user");
        fs::remove(marker_);
        setenv("ZV_TEST_LOADED_MARKER", marker_.c_str(), 1);
        copyWithMode(pluginPath("zvgain"), root_ + "/zvgain.so", kReadable);
        copyWithMode(pluginPath("zvmono"), root_ + "/a/zvmono.so", kReadable);
        copyWithMode(pluginPath("zvparameters"), root_ + "/a/b/zvparameters.so", kReadable);
        copyWithMode(pluginPath("zvbadmagic"), root_ + "/a/b/zvbadmagic.so", kReadable);
        copyWithMode(pluginPath("zvordinary"), root_ + "/a/b/c/zvordinary.so", kReadable);
        copyWithMode(pluginPath("zvaccumulate"), root_ + "/a/zvaccumulate.txt", kReadable);
        copyWithMode(pluginPath("zvmonotostereo"), root_ + "/a/shared.so", kReadable | fs::perms::others_write);
        copyWithMode(pluginPath("zvstereotomono"), root_ + "/open/zvstereotomono.so", kReadable);
        fs::permissions(root_ + "/open", fs::perms::all);
        std::ofstream(root_ + "/a/fake.so") << "not a library";
        fs::create_directory_symlink(root_, root_ + "/a/b/up");
    }
    void TearDown() override
    {
        unsetenv("ZV_TEST_LOADED_MARKER");
        ZvVstHostTest::TearDown();
    }
    std::string root_;
    std::string marker_;
};

TEST_F(ZvVstScanTest, ScanFindsPluginsInNestedFoldersWithoutLoadingAnything)
{
    ZvObjectPtr<ZvDictionary> found = ZvVstHost::scanFolder(utf8(root_).get());
    ASSERT_TRUE(found);
    const struct
    {
        const char* id;
        std::string path;
    } expected[] = {
        {"zvgain", root_ + "/zvgain.so"},
        {"zvmono", root_ + "/a/zvmono.so"},
        {"zvparameters", root_ + "/a/b/zvparameters.so"},
        // Its symbols say plug-in; only loading it would show the bad magic.
        {"zvbadmagic", root_ + "/a/b/zvbadmagic.so"},
    };
    EXPECT_EQ(found->count(), std::size(expected));
    for (const auto& e : expected) {
        SCOPED_TRACE(e.id);
        auto* entry = dynamic_cast<ZvDictionary*>(found->objectForKey(utf8(e.id).get()));
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(stringEntry(entry, "PluginID"), e.id);
        EXPECT_EQ(stringEntry(entry, "PluginPath"), e.path);
    }
    for (const char* ignored : {"zvordinary", "zvaccumulate", "shared", "zvstereotomono", "fake"})
        EXPECT_EQ(found->objectForKey(utf8(ignored).get()), nullptr) << ignored;

    // Nothing was loaded: no initialiser ran, no plug-in opened, no copy is mapped.
    EXPECT_FALSE(fs::exists(marker_));
    EXPECT_TRUE(readLines(log_).empty());
    for (const auto& e : expected)
        EXPECT_FALSE(isMapped(e.path)) << e.path;
    EXPECT_FALSE(isMapped(root_ + "/a/b/c/zvordinary.so"));

    // The marker does work: loading the ordinary library writes it.
    Platform::ModuleHandle ordinary = Platform::openModule(root_ + "/a/b/c/zvordinary.so");
    ASSERT_NE(ordinary, nullptr);
    EXPECT_TRUE(fs::exists(marker_));
    Platform::closeModule(ordinary);
}

TEST_F(ZvVstScanTest, ScanOfAMissingOrWorldWritableFolderFindsNothing)
{
    EXPECT_EQ(ZvVstHost::scanFolder(utf8(root_ + "/missing").get())->count(), 0u);
    EXPECT_EQ(ZvVstHost::scanFolder(utf8(root_ + "/open").get())->count(), 0u);
    EXPECT_EQ(ZvVstHost::scanFolder(utf8(root_ + "/zvgain.so").get())->count(), 0u);
    EXPECT_EQ(ZvVstHost::scanFolder(nullptr)->count(), 0u);
}

TEST_F(ZvVstScanTest, PluginListComesFromVstPathAndTheProgramsOwnFolder)
{
    const std::string user = root_ + "-user";
    copyWithMode(pluginPath("zvgain"), user + "/zvgain.so", kReadable);
    copyWithMode(pluginPath("zvaccumulate"), user + "/zvaccumulate.so", kReadable);
    // A relative entry would depend on the current folder: it is not scanned.
    struct FolderChange
    {
        fs::path previous = fs::current_path();
        ~FolderChange() { fs::current_path(previous); }
    } change;
    fs::current_path(TestHome::path() + "/tmp");
    copyWithMode(pluginPath("zvmono"), "relative-vst/zvrelative.so", kReadable);
    const std::string path = "relative-vst:" + user + "::" + root_ + "/a/b";
    setenv("VST_PATH", path.c_str(), 1);

    EXPECT_FALSE(ZvVstHost::pluginInfoForKey(utf8("zvgain").get()));
    ZvVstHost::rescanPlugins();
    ZvObjectPtr<ZvDictionary> list = ZvVstHost::availablePlugins();
    const std::string beside = Platform::executableFolder() + "/vst/zvgain.so";
    const struct
    {
        const char* id;
        std::string path;
    } expected[] = {
        {"None", "NONE"},
        {"zvaccumulate", user + "/zvaccumulate.so"},
        {"zvparameters", root_ + "/a/b/zvparameters.so"},
        {"zvbadmagic", root_ + "/a/b/zvbadmagic.so"},
        // Through the link from a/b back to the top of the tree (a/b itself is not read twice).
        {"zvmono", root_ + "/a/b/up/a/zvmono.so"},
        // Found in three places; the program's own folder comes last and wins.
        {"zvgain", beside},
    };
    EXPECT_EQ(list->count(), std::size(expected));
    for (const auto& e : expected) {
        SCOPED_TRACE(e.id);
        ZvObjectPtr<ZvDictionary> entry = ZvVstHost::pluginInfoForKey(utf8(e.id).get());
        ASSERT_TRUE(entry);
        EXPECT_EQ(stringEntry(entry.get(), "PluginPath"), e.path);
    }
    EXPECT_FALSE(ZvVstHost::pluginInfoForKey(utf8("zvrelative").get()));
    EXPECT_FALSE(ZvVstHost::pluginInfoForKey(nullptr));

    // The list stays as it was made until released.
    unsetenv("VST_PATH");
    ZvVstHost::rescanPlugins();
    EXPECT_EQ(ZvVstHost::availablePlugins().get(), list.get());
    EXPECT_TRUE(ZvVstHost::pluginInfoForKey(utf8("zvaccumulate").get()));
    ZvVstHost::releasePlugins();
    EXPECT_FALSE(ZvVstHost::pluginInfoForKey(utf8("zvaccumulate").get()));
    // Without a list, each call scans afresh and keeps nothing.
    ZvObjectPtr<ZvDictionary> fresh = ZvVstHost::availablePlugins();
    EXPECT_NE(fresh.get(), list.get());
    EXPECT_EQ(fresh->count(), 2u);  // None, and the program's own zvgain
    EXPECT_FALSE(ZvVstHost::pluginInfoForKey(utf8("zvgain").get()));
    EXPECT_FALSE(fs::exists(marker_));
}

// ---- The module layer

TEST(PlatformModule, ExportedSymbolsAreReadFromTheFile)
{
    const std::string folder = TestHome::path() + "/tmp/symbols";
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::ofstream(folder + "/text.so") << "\x7f" "ELF but not really";
    std::ofstream(folder + "/empty.so");
    {
        std::ifstream whole(pluginPath("zvgain"), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
        std::ofstream(folder + "/truncated.so", std::ios::binary) << bytes.substr(0, 200);
        // Section headers pointing past the end of a file cut short.
        std::ofstream(folder + "/headless.so", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    }
    ASSERT_EQ(::mkfifo((folder + "/fifo.so").c_str(), 0600), 0);
    const std::vector<std::string_view> names{"VSTPluginMain", "main"};
    const struct
    {
        std::string path;
        std::vector<std::string> expected;
    } cases[] = {
        {pluginPath("zvgain"), {"VSTPluginMain"}},
        {pluginPath("zvthrows"), {"VSTPluginMain"}},
        {pluginPath("zvparameters"), {"main"}},
        {pluginPath("zvordinary"), {}},
        {folder + "/text.so", {}},
        {folder + "/empty.so", {}},
        {folder + "/truncated.so", {}},
        {folder + "/headless.so", {}},
        {folder + "/fifo.so", {}},
        {folder, {}},
        {folder + "/missing.so", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Platform::exportedSymbols(c.path, names), c.expected) << c.path;
    // Only defined, visible functions count: the run-time's own helpers are not exported.
    EXPECT_TRUE(Platform::exportedSymbols(pluginPath("zvordinary"), {"ordinaryLibraryFunction"}).size() == 1);
    EXPECT_TRUE(Platform::exportedSymbols(pluginPath("zvgain"), {"makeEffect", "dispatch", "fopen"}).empty());
}

TEST(PlatformModule, OnlyAbsolutePathsOfProtectedFilesAreLoaded)
{
    const std::string folder = TestHome::path() + "/tmp/loading";
    copyWithMode(pluginPath("zvordinary"), folder + "/open.so", kReadable | fs::perms::others_write);
    EXPECT_EQ(Platform::openModule("zvordinary.so"), nullptr);
    EXPECT_EQ(Platform::openModule(""), nullptr);
    EXPECT_EQ(Platform::openModule(folder + "/open.so"), nullptr);
    EXPECT_EQ(Platform::openModule(folder + "/missing.so"), nullptr);
    Platform::ModuleHandle module = Platform::openModule(pluginPath("zvgain"));
    ASSERT_NE(module, nullptr);
    EXPECT_NE(Platform::moduleSymbol(module, "VSTPluginMain"), nullptr);
    EXPECT_EQ(Platform::moduleSymbol(module, "makeEffect"), nullptr);
    EXPECT_EQ(Platform::moduleSymbol(nullptr, "VSTPluginMain"), nullptr);
    Platform::closeModule(module);
    Platform::closeModule(nullptr);
}

TEST(PlatformModule, VstPathListsItsAbsoluteFolders)
{
    const struct
    {
        const char* environment;  // null: unset
        std::vector<std::string> expected;
    } cases[] = {
        {"/opt/vst:/usr/lib/vst", {"/opt/vst", "/usr/lib/vst"}},
        {"/only/", {"/only"}},
        {":/second::relative:./here:/third", {"/second", "/third"}},
        {"", {}},
        {nullptr, {}},
    };
    for (const auto& c : cases) {
        if (c.environment)
            setenv("VST_PATH", c.environment, 1);
        else
            unsetenv("VST_PATH");
        EXPECT_EQ(Platform::vstPathFolders(), c.expected) << (c.environment ? c.environment : "(unset)");
    }
    unsetenv("VST_PATH");
}

} // namespace
