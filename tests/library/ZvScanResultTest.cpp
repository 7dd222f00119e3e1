// Storing the scanner's results, the scan work lists and the lookup of a track by its file.
#include "audio/codecs/ZvCodecStatics.h"
#include "audio/codecs/ZvDecoder.h"
#include "audio/dsp/ZvStreamDescription.h"
#include "library/ZvPlaylistLibrary.h"
#include "library/ZvRecordcase.h"
#include "library/ZvScanResult.h"
#include "tests/library/ImportFixture.h"
#include "tests/library/LibraryFixture.h"
#include "tests/library/PlaylistFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace Zelvora;
using namespace LibraryTest;
using Recordcase::ZvScanResult;

// Google Test runs SetUp once before the first test of the program and TearDown after the last
// one. A fatal failure in this SetUp keeps the tests from running at all, so the decoding test
// cannot start without the codec statics.
class CodecStatics : public testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(Codecs::initializeCodecStatics()); }
    void TearDown() override { Codecs::releaseCodecStatics(); }
};
// The variable exists only so that its initializer runs during static initialization, before the
// tests start. Google Test takes ownership of the environment and deletes it, so nothing here may
// delete it.
[[maybe_unused]] testing::Environment* const gCodecStatics = testing::AddGlobalTestEnvironment(new CodecStatics);

// Gives each test an open library with one track in it, whose Key is key_. Results are stored
// through the model or the recordcase and checked by reading the same database with plain SQL.
class ScanResultTest : public testing::Test
{
protected:
    void SetUp() override
    {
        path_ = freshLibraryPath();
        recordcase_ = Recordcase::ZvRecordcase::recordcaseWithPath(zv(path_).get(), nullptr);
        ASSERT_TRUE(recordcase_);
        database_ = recordcase_->database();
        model_ = PlaylistTest::openModel(database_.get());
        ASSERT_TRUE(model_);
        // These old values let a test tell a column that was written from one that was left alone.
        // Bpm and AutoCue read back as "99.0" and "7.0", which is the text the tests compare with.
        key_ = int32_t(insertTrack(database_.get(), {{"Title", "t"}, {"Bpm", "99"}, {"AutoCue", "7"},
                                                     {"ReplayGain", "1.5"}, {"PlayLength", "09:09.09"},
                                                     {"Kind", "old"}, {"PathOnly", "/m"}, {"Filename", "a.mp3"}}));
        ASSERT_GT(key_, 0);
    }

    void TearDown() override
    {
        // Google Test calls TearDown even when SetUp stopped at a failed assertion, so the
        // database may never have been set.
        if (database_) {
            EXPECT_EQ(integrityCheck(database_.get()), "ok");
        }
    }

    // Key 0 stands for the fixture's own track, which works because SetUp insists on a positive
    // key_. The name goes into the statement unquoted, so it has to be a valid column name or
    // expression.
    std::string column(const std::string& name, int32_t key = 0)
    {
        return scalarText(database_.get(), "select " + name + " from tracks where Key=" + std::to_string(key ? key : key_));
    }

    // Fields a test does not set keep the defaults of ZvScanResult. The beat grid test depends on
    // those defaults counting as not measured.
    ZvScanResult result()
    {
        ZvScanResult r;
        r.trackKey = key_;
        return r;
    }

    std::string path_;
    ZvObjectPtr<Recordcase::ZvRecordcase> recordcase_;
    ZvObjectPtr<Database::ZvDatabase> database_;
    ZvObjectPtr<Recordcase::ZvPlaylistLibrary> model_;
    int32_t key_ = 0;
};

TEST_F(ScanResultTest, FullResultIsOneStatement)
{
    ZvScanResult r = result();
    r.bpm = 128.5f;
    r.autoCue = 12.0f;
    r.replayGain = -6.3f;
    r.sampleRate = 44100;
    r.channels = 2;
    r.bitRate = 320000;
    r.codecType = 23;
    // 13,230,000 frames at 44100 per second are 300 seconds, hence the "05:00.00" below.
    r.lengthInFrames = 300 * 44100;
    model_->storeScanResult(r);
    EXPECT_EQ(column("PlayLength"), "05:00.00");
    // The result carries bits per second while the column holds thousands, so 320000 becomes 320.
    EXPECT_EQ(column("BitRate"), "320");
    EXPECT_EQ(column("Kind"), "mp3");
    EXPECT_EQ(column("Bpm"), "128.5");
    EXPECT_EQ(column("AutoCue"), "12.0");
    // Widened to double, -6.3f is about -6.3000002, so the short text also shows that no float
    // noise reaches the column.
    EXPECT_EQ(column("ReplayGain"), "-6.3");
    EXPECT_EQ(column("SampleRate"), "44100");
    EXPECT_EQ(column("Channels"), "2");
    EXPECT_EQ(column("Scanned"), "1");
    EXPECT_EQ(scalarInt(database_.get(), "select count(*) from beatgrid"), 0);
}

TEST_F(ScanResultTest, PartialResultsWriteOnlyWhatWasMeasured)
{
    // One partial result and the row it should leave. Frames, tempo and cue count as measured only
    // above -1, and the gain only above -100, because a negative gain such as -3.25 is a real
    // value.
    struct Case
    {
        const char* name;
        int32_t frames;
        uint32_t rate;
        float bpm, autoCue, gain;
        // Expected afterwards.
        const char* playLength;
        const char* bpmText;
        const char* autoCueText;
        const char* gainText;
        const char* scanned;
    };
    // Scanned becomes 1 as soon as one value was measured. A sample rate alone is not enough, as
    // the first case shows. 441000 frames at 44100 give "00:10.00", while the same frames at rate
    // 0 give "00:00.00" and still mark the track.
    const Case cases[] = {
        {"nothing measured", -1, 44100, -1.0f, -1.0f, -100.0f, "09:09.09", "99.0", "7.0", "1.5", "0"},
        {"gain only", -1, 0, -1.0f, -1.0f, -3.25f, "09:09.09", "99.0", "7.0", "-3.25", "1"},
        {"gain of exactly -100", -1, 0, -1.0f, -1.0f, -100.0f, "09:09.09", "99.0", "7.0", "1.5", "0"},
        {"length and gain, no tempo", 441000, 44100, -1.0f, 3.0f, -2.0f, "00:10.00", "99.0", "3.0", "-2.0", "1"},
        {"length at rate 0", 441000, 0, -1.0f, -1.0f, -100.0f, "00:00.00", "99.0", "7.0", "1.5", "1"},
        {"tempo without length", -1, 44100, 140.25f, 5.0f, -100.0f, "09:09.09", "140.25", "5.0", "1.5", "1"},
        {"just not measured", -2, 44100, -1.5f, -1.01f, -100.5f, "09:09.09", "99.0", "7.0", "1.5", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases write to the same track, so without this reset a value stored by one case
        // would pass for an untouched one in the next.
        database_->execute(u"update tracks set Bpm=99,AutoCue=7,ReplayGain=1.5,PlayLength='09:09.09',Scanned=0");
        ZvScanResult r = result();
        r.lengthInFrames = c.frames;
        r.sampleRate = c.rate;
        r.bpm = c.bpm;
        r.autoCue = c.autoCue;
        r.replayGain = c.gain;
        model_->storeScanResult(r);
        EXPECT_EQ(column("PlayLength"), c.playLength);
        EXPECT_EQ(column("Bpm"), c.bpmText);
        EXPECT_EQ(column("AutoCue"), c.autoCueText);
        EXPECT_EQ(column("ReplayGain"), c.gainText);
        EXPECT_EQ(column("Scanned"), c.scanned);
        // The reset above does not touch Kind, so "old" survives the loop only if no case writes
        // it. None of them has length, tempo and cue together.
        EXPECT_EQ(column("Kind"), "old");
    }
}

TEST_F(ScanResultTest, KindTextOfCodecTypes)
{
    // Numbers without a known kind, whether zero, too large or negative, give the text "Unknown"
    // and do not fail.
    const std::pair<int32_t, const char*> cases[] = {
        {0, "Unknown"},
        {99, "Unknown"},
        {-4, "Unknown"},
        {1, "wav pcm"},
        {3, "Sun/NeXT AU format (big endian)."},
        {12, "Sonic Foundry's 64 bit RIFF,WAV"},
        {24, "FLAC lossless"},
        {34, "cda (Audio CD)"},
    };
    for (const auto& [codec, kind] : cases) {
        SCOPED_TRACE(codec);
        ZvScanResult r = result();
        // Zero frames and a cue of 0.0 lie above -1 and so count as measured. Length, tempo and
        // cue are therefore all present, and Kind is written.
        r.lengthInFrames = 0;
        r.bpm = 120.0f;
        r.autoCue = 0.0f;
        r.sampleRate = 48000;
        r.codecType = codec;
        model_->storeScanResult(r);
        EXPECT_EQ(column("Kind"), kind);
        // Comparing the function with the same text keeps the stored kind and kindForCodecType
        // from drifting apart.
        EXPECT_EQ(utf8(Recordcase::kindForCodecType(codec).get()), kind);
    }
}

TEST_F(ScanResultTest, BeatGridReplacesTheOldOne)
{
    // Both grids contain a zero byte, so storing them as zero-terminated text would cut them
    // short. The second is also one byte shorter, which would expose bytes left over from the
    // first.
    const unsigned char first[] = {1, 2, 3, 0, 4};
    const unsigned char second[] = {9, 0, 8, 7};
    ZvScanResult r = result();
    r.beatGrid = ZvData::dataWithBytes(first, sizeof first);
    model_->storeScanResult(r);
    EXPECT_EQ(column("Scanned"), "1");
    r.beatGrid = ZvData::dataWithBytes(second, sizeof second);
    recordcase_->storeScanResult(r); // the recordcase stores the same way
    EXPECT_EQ(scalarInt(database_.get(), "select count(*) from beatgrid"), 1);
    EXPECT_EQ(scalarText(database_.get(), "select hex(BeatData) from beatgrid where TrackKey=" + std::to_string(key_)),
              "09000807");
    // Only the grid was measured: nothing else changes.
    EXPECT_EQ(column("Bpm"), "99.0");
    EXPECT_EQ(column("PlayLength"), "09:09.09");
}

TEST_F(ScanResultTest, TrackKeyForPath)
{
    // Apostrophes in both the folder and the file name would end an SQL string early if the lookup
    // did not quote or bind them.
    const int32_t quoted = int32_t(insertTrack(database_.get(), {{"PathOnly", "/it's/here"}, {"Filename", "O'Neil.mp3"}}));
    EXPECT_EQ(model_->trackKeyForPath(zv("/it's/here/O'Neil.mp3").get()), quoted);
    EXPECT_EQ(model_->trackKeyForPath(zv("/m/a.mp3").get()), key_);
    // The match is case-sensitive: "A.mp3" does not find "a.mp3". An unknown path and a null path
    // also give 0, which is never the key of a track inserted here.
    EXPECT_EQ(model_->trackKeyForPath(zv("/m/A.mp3").get()), 0);
    EXPECT_EQ(model_->trackKeyForPath(zv("/m/b.mp3").get()), 0);
    EXPECT_EQ(model_->trackKeyForPath(nullptr), 0);
}

TEST_F(ScanResultTest, ScanListsAndUnscannedTracks)
{
    const int32_t second = int32_t(insertTrack(database_.get(), {{"Bpm", "140"}, {"PathOnly", "/m"}, {"Filename", "b.mp3"}}));
    const int32_t third = int32_t(insertTrack(database_.get(), {{"Bpm", "150"}, {"PathOnly", "/n"}, {"Filename", "c.mp3"}}));

    // Turns rows into sorted "key filename" strings, taken from columns 0 and 2. The recordset
    // already stands on its first row, so the loop reads before it moves; calling moveNext first
    // would lose that row. A null recordset becomes an empty list.
    auto keysOf = [](ZvObjectPtr<Database::ZvRecordset> rows) {
        std::vector<std::string> keys;
        if (rows)
            do
                keys.push_back(utf8(ZvDynamicCast<ZvNumber>(rows->valueAtColumn(0))->stringValue().get()) + " " +
                               utf8(ZvDynamicCast<ZvString>(rows->valueAtColumn(2)).get()));
            while (rows->moveNext());
        std::sort(keys.begin(), keys.end()); // the statements ask for no order
        return keys;
    };
    EXPECT_EQ(keysOf(model_->tracksForScan(nullptr)).size(), 3u);
    EXPECT_EQ(keysOf(model_->tracksForScan(zv("Bpm > 100").get())),
              (std::vector<std::string>{std::to_string(second) + " b.mp3", std::to_string(third) + " c.mp3"}));
    // When no track matches, the result is null, not an empty recordset, so callers must test it
    // before reading.
    EXPECT_FALSE(model_->tracksForScan(zv("Bpm > 1000").get()));
    // A condition that is not one read-only condition never runs.
    EXPECT_FALSE(model_->tracksForScan(zv("1) union select 1,2,3 from tracks; delete from tracks; select (1").get()));
    EXPECT_EQ(scalarInt(database_.get(), "select count(*) from tracks"), 3);

    // With a static list selected the condition joins the list's entries.
    const int32_t list = PlaylistTest::addStaticList(database_.get(), "Picked", {third, key_});
    model_->selectList(zv("Picked").get());
    ASSERT_EQ(model_->currentStaticListId(), list);
    EXPECT_EQ(keysOf(model_->tracksForScan(
                  zv("staticlists.PlaylistId='" + std::to_string(list) + "' and staticlists.TrackKey=tracks.Key "
                     "and Bpm > 100").get())),
              (std::vector<std::string>{std::to_string(third) + " c.mp3"}));

    // Starting at -1 proves that the call itself writes the count.
    int32_t count = -1;
    EXPECT_EQ(keysOf(model_->unscannedTracks(&count)).size(), 3u);
    EXPECT_EQ(count, 3);
    // One track gets a grid through a stored result and another only the Scanned mark. Either is
    // enough to drop it from the list, which leaves the third.
    ZvScanResult r = result();
    r.beatGrid = ZvData::dataWithBytes("x", 1);
    model_->storeScanResult(r);
    database_->execute(zv("update tracks set Scanned=1 where Key=" + std::to_string(second)).get());
    EXPECT_EQ(keysOf(model_->unscannedTracks(&count)), (std::vector<std::string>{std::to_string(third) + " c.mp3"}));
    EXPECT_EQ(count, 1);
    // A grid without the Scanned mark also counts as scanned.
    database_->execute(zv("update tracks set Scanned=0 where Key=" + std::to_string(key_)).get());
    database_->execute(zv("update tracks set Scanned=1 where Key=" + std::to_string(third)).get());
    EXPECT_FALSE(model_->unscannedTracks(&count));
    EXPECT_EQ(count, 0);
}

// The scanner's way: a decoder measures each imported file, and the stored length and kind
// agree with ffprobe.
TEST_F(ScanResultTest, DecodedFilesStoreTheirLengthAndKind)
{
    const std::string& tree = ImportTest::generatedTree();
    ASSERT_FALSE(tree.empty()) << ImportTest::kTreeMissing;
    int32_t added = 0;
    ASSERT_TRUE(model_->addFiles(0, nullptr, PlaylistTest::names({tree.c_str()}).get(), &added));
    ASSERT_EQ(added, 4);
    const struct
    {
        const char* file;
        const char* kind;
    } cases[] = {{"Band - Song.wav", "wav pcm"}, {"sub/Deep - Track.flac", "FLAC lossless"}};
    auto options = ZvDictionary::dictionaryWithObjectForKey(ZvNumber::numberWithInt(10).get(), Codecs::ZvDecoderPlayerId);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = tree + "/" + c.file;
        auto decoder = Codecs::ZvDecoder::decoderWithPath(zv(path).get(), options.get());
        ASSERT_TRUE(decoder);
        Audio::ZvStreamDescription format{};
        decoder->streamFormat(&format);
        ZvScanResult r;
        // addFiles reports only how many tracks it added, so the key is looked up by path. A key
        // of 0 must stop the test, because column() would then read the fixture's track.
        r.trackKey = model_->trackKeyForPath(zv(path).get());
        ASSERT_GT(r.trackKey, 0);
        r.lengthInFrames = int32_t(decoder->frameCount());
        r.sampleRate = format.sampleRate;
        r.channels = int32_t(format.channelsPerFrame);
        r.bitRate = decoder->bitRate();
        r.codecType = decoder->codecType();
        // Tempo and cue are fixed numbers here, not measurements. They make the result as complete
        // as those in KindTextOfCodecTypes, so Kind is written.
        r.bpm = 120.0f;
        r.autoCue = 0.0f;
        model_->storeScanResult(r);
        const ImportTest::Probe probed = ImportTest::probe(path);
        ASSERT_TRUE(probed.ok);
        // The stored text has only hundredths of a second, so up to 0.01 can be lost in the
        // conversion; the tolerance leaves a little more than that.
        EXPECT_NEAR(ImportTest::playLengthSeconds(column("PlayLength", r.trackKey)), probed.duration, 0.015);
        EXPECT_EQ(column("Kind", r.trackKey), c.kind);
        EXPECT_EQ(column("SampleRate", r.trackKey), "44100");
        EXPECT_EQ(column("Channels", r.trackKey), "2");
    }
}

TEST(PlayLengthText, FramesAtRates)
{
    // 44100 * 61 + 22050 frames are 61.5 seconds, which gives "01:01.50". Rate 0 must yield zero
    // time and not divide by it.
    const struct
    {
        int32_t frames;
        uint32_t rate;
        const char* text;
    } cases[] = {
        {0, 44100, "00:00.00"},
        {44100 * 61 + 22050, 44100, "01:01.50"},
        {48000 * 600, 48000, "10:00.00"},
        {12345, 0, "00:00.00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf8(Recordcase::playLengthText(c.frames, c.rate).get()), c.text) << c.frames;
}

} // namespace
