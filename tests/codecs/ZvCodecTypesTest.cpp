/*
 * Checks the codec lookup functions against literal tables and the shared codec strings and lists
 * through their lifetime. The name and format lookups are called directly, with no services
 * started. The other two tests call CodecFixture::startServices() first, because they read global
 * pointers that are null once released. Those globals are shared state, so the test that releases
 * them fills them again before it ends.
 */
#include "audio/codecs/ZvCodecStatics.h"
#include "audio/codecs/ZvCodecTypes.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvString.h"
#include "tests/codecs/CodecFixture.h"

#include <gtest/gtest.h>

#include <string>

using namespace Zelvora;
using namespace Zelvora::Codecs;

TEST(ZvCodecTypesTest, DisplayNamesByIdAndUnknownOutsideTheTable)
{
    const std::pair<int32_t, const char*> rows[] = {
        {1, "wav pcm"},
        {2, "aiff"},
        {3, "Sun/NeXT AU format (big endian)."},
        {4, "RAW PCM data used for audioconverter testing."},
        {5, "RAW PCM data."},
        {6, "Encrypted RAW PCM data."},
        {11, "Berkeley,IRCAM,CARL"},
        {12, "Sonic Foundry's 64 bit RIFF,WAV"},
        {13, "Matlab (tm) V4.2 , GNU Octave 2.0"},
        {22, "Core Audio File format"},
        {23, "mp3"},
        {24, "FLAC lossless"},
        {26, "apple lossless"},
        {28, "windows media 9.2"},
        {29, "mousepak"},
        {30, "ogg vorbis"},
        {33, "wave pak lossless"},
        {34, "cda (Audio CD)"},
        {0, "Unknown"},
        {35, "Unknown"},
        {-1, "Unknown"},
        {1000, "Unknown"},
    };
    // The last four rows lie just outside both ends of the table and far from it. Ids that the
    // rows skip, such as 7, are not checked here.
    for (const auto& [id, name] : rows)
        EXPECT_STREQ(codecTypeDisplayName(id), name) << id;
}

TEST(ZvCodecTypesTest, SndfileMajorFormatsMapBothWays)
{
    const std::pair<int32_t, uint32_t> rows[] = {
        {1, 0x10000},  {2, 0x20000},  {3, 0x30000},   {5, 0x40000},   {7, 0x50000},   {8, 0x60000},
        {9, 0x70000},  {10, 0x80000}, {11, 0xA0000},  {12, 0xB0000},  {13, 0xC0000},  {14, 0xD0000},
        {15, 0xE0000}, {16, 0xF0000}, {17, 0x100000}, {18, 0x110000}, {19, 0x120000}, {20, 0x130000},
        {21, 0x160000}, {22, 0x180000},
    };
    for (const auto& [id, major] : rows) {
        // Each row is checked in both directions, so an id and its major format must pair one to
        // one. For id 1 the way back is given 0x20010003 and must still answer 1.
        EXPECT_EQ(sndfileMajorFormatForCodecType(id), major) << id;
        // The subtype and endianness bits do not matter.
        EXPECT_EQ(codecTypeForSndfileFormat(major | 0x20000003), id) << id;
    }
    // Zero means no libsndfile format. Having a display name is not enough: 23, 24 and 30 are
    // named in the test above yet answer 0 here.
    for (int32_t id : {0, 4, 6, 23, 24, 30, 34, 35})
        EXPECT_EQ(sndfileMajorFormatForCodecType(id), 0u) << id;
    // FLAC and Ogg through libsndfile, and no major format at all, are outside the table.
    for (uint32_t format : {0x170002u, 0x200060u, 0x2u})
        EXPECT_EQ(codecTypeForSndfileFormat(format), 0) << format;
}

TEST(ZvCodecTypesTest, StaticsAreMadeOnceAndReleasedWhole)
{
    CodecFixture::startServices();
    // Copies taken before the second initialization: equal pointers afterwards show that it kept
    // the existing objects instead of making new ones.
    ZvString* key = ZvDecoderSampleRate;
    ZvArray* list = ZvFFmpegExtensions;
    ASSERT_TRUE(key);
    ASSERT_TRUE(list);
    EXPECT_TRUE(initializeCodecStatics());
    EXPECT_EQ(ZvDecoderSampleRate, key);
    EXPECT_EQ(ZvFFmpegExtensions, list);

    // The array copies the pointers as they are now, so it must be built after the services start
    // and not be used after the release below. The text of ZvDecoderPlayerId is "PlayerId",
    // without the prefix the others carry.
    const std::pair<ZvString*, const char*> keys[] = {
        {ZvDecoderBigEndian, "ZvDecoderBigEndian"},   {ZvDecoderUserValue, "ZvDecoderUserValue"},
        {ZvDecoderPlayerId, "PlayerId"},              {ZvEncoderSampleSize, "ZvEncoderSampleSize"},
        {ZvEncoderTempo, "ZvEncoderTempo"},           {ZvEncoderTranspose, "ZvEncoderTranspose"},
    };
    for (const auto& [made, text] : keys) {
        ASSERT_TRUE(made) << text;
        EXPECT_STREQ(made->UTF8String(), text);
    }
    EXPECT_EQ(ZvSndFileExtensions->count(), 11u);
    EXPECT_EQ(ZvFFmpegExtensions->count(), 12u);
    EXPECT_EQ(ZvRawExtensions->count(), 2u);
    EXPECT_EQ(ZvCdExtensions->count(), 1u);

    releaseCodecStatics();
    EXPECT_EQ(ZvDecoderSampleRate, nullptr);
    EXPECT_EQ(ZvEncoderTranspose, nullptr);
    EXPECT_EQ(ZvFFmpegExtensions, nullptr);
    EXPECT_EQ(ZvCdExtensions, nullptr);
    releaseCodecStatics(); // finds everything cleared
    EXPECT_TRUE(initializeCodecStatics());
    EXPECT_TRUE(ZvDecoderSampleRate);
}

TEST(ZvCodecTypesTest, ExtensionsAreComparedLowerCased)
{
    CodecFixture::startServices();
    // Only a dot in the last path component counts, so "a.b/track" has no extension, and the last
    // dot wins, so "dir/.hidden.FLAC" gives "flac".
    const std::pair<const char*, const char*> rows[] = {
        {"/music/Track.WAV", "wav"}, {"a.b/track", ""}, {"/x/y.Mp3", "mp3"}, {"noext", ""}, {"dir/.hidden.FLAC", "flac"},
    };
    for (const auto& [path, extension] : rows) {
        ZvObjectPtr<ZvString> found = lowercaseExtension(CodecFixture::string(path).get());
        EXPECT_STREQ(found->UTF8String(), extension) << path;
    }
    EXPECT_TRUE(extensionInList(ZvSndFileExtensions, CodecFixture::string("aifc").get()));
    EXPECT_FALSE(extensionInList(ZvSndFileExtensions, CodecFixture::string("mp3").get()));
    EXPECT_FALSE(extensionInList(ZvSndFileExtensions, CodecFixture::string("").get()));
    // A null list answers false, which is also the state releaseCodecStatics() leaves the lists
    // in.
    EXPECT_FALSE(extensionInList(nullptr, CodecFixture::string("wav").get()));
}
