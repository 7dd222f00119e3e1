/*
 * Checks the stream description, the buffer list and the format object that wraps a description.
 * The first tests pin down memory layout and sizes, so a reordered or resized field fails here.
 * The later ones create formats through the factory methods and read the description back through
 * the pointer that streamDescription() returns.
 */
#include "audio/dsp/ZvAudioFormat.h"
#include "audio/dsp/ZvBufferList.h"
#include "audio/dsp/ZvStreamDescription.h"
#include "foundation/ZvString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace Zelvora;
using namespace Zelvora::Audio;

namespace {

// The description is exchanged as 36 bytes: nine little-endian 32-bit words in a fixed order.
TEST(ZvStreamDescription, LaysOutNineWordsInOrder)
{
    // Nine distinct values, so two swapped fields cannot cancel out.
    const ZvStreamDescription d{1, 2, 3, 4, 5, 6, 7, 8, 9};
    unsigned char bytes[36];
    static_assert(sizeof d == sizeof bytes);
    std::memcpy(bytes, &d, sizeof bytes);
    for (uint32_t word = 0; word < 9; ++word) {
        uint32_t value;
        std::memcpy(&value, bytes + 4 * word, 4);
        EXPECT_EQ(value, word + 1) << "word " << word;
    }
}

TEST(ZvStreamDescription, DefaultIsStereoFloatNonInterleaved)
{
    const ZvStreamDescription& d = kZvDefaultStreamDescription;
    EXPECT_EQ(d.sampleRate, 44100u);
    EXPECT_EQ(d.formatId, 0x6C70636Du);
    // "lpcm" read as a big-endian four-character code.
    EXPECT_EQ(d.formatId, uint32_t('l') << 24 | uint32_t('p') << 16 | uint32_t('c') << 8 | uint32_t('m'));
    EXPECT_EQ(d.formatFlags, 0x29u);
    EXPECT_EQ(d.bytesPerPacket, 4u);
    EXPECT_EQ(d.framesPerPacket, 1u);
    // With non-interleaved data a frame counts one channel's sample: 32 bits / 8 = 4 bytes,
    // although there are two channels.
    EXPECT_EQ(d.bytesPerFrame, 4u);
    EXPECT_EQ(d.channelsPerFrame, 2u);
    EXPECT_EQ(d.bitsPerChannel, 32u);
    EXPECT_EQ(d.reserved, 0u);
    EXPECT_TRUE(d.isNonInterleaved());
}

TEST(ZvBufferList, RecordsHoldFullPointers)
{
    EXPECT_EQ(sizeof(ZvBufferRecord), 16u);
    EXPECT_EQ(ZvBufferList::byteSizeFor(1), 24u);
    EXPECT_EQ(ZvBufferList::byteSizeFor(8), 8u + 8 * 16u);
    // A count of zero still gets room for one record: 8 + 16 = 24 bytes, the same as for one.
    EXPECT_EQ(ZvBufferList::byteSizeFor(0), 24u);
}

TEST(ZvAudioFormat, NewFormatIsAllZeros)
{
    auto format = ZvAudioFormat::audioFormat();
    ASSERT_TRUE(format);
    EXPECT_EQ(*format->streamDescription(), ZvStreamDescription{});
    // The returned handle accounts for the only reference.
    EXPECT_EQ(format->retainCount(), 1);
}

TEST(ZvAudioFormat, HoldsACopyOfTheDescription)
{
    // Here a frame spans both channels: 2 * 16 bits / 8 = 4 bytes.
    ZvStreamDescription d{48000, kZvFormatLinearPcm, 0x0C, 4, 1, 4, 2, 16, 0};
    auto format = ZvAudioFormat::formatWithDescription(d);
    ASSERT_TRUE(format);
    d.sampleRate = 1;
    EXPECT_EQ(format->streamDescription()->sampleRate, 48000u);
    EXPECT_EQ(format->streamDescription()->bitsPerChannel, 16u);

    // The owner writes the description in place.
    format->streamDescription()->channelsPerFrame = 6;
    EXPECT_EQ(format->streamDescription()->channelsPerFrame, 6u);
}

TEST(ZvAudioFormat, DefaultFormatHoldsTheDefaultDescription)
{
    auto format = ZvAudioFormat::defaultFormat();
    ASSERT_TRUE(format);
    EXPECT_EQ(*format->streamDescription(), kZvDefaultStreamDescription);
    // Every call makes its own object.
    auto other = ZvAudioFormat::defaultFormat();
    // Both handles are still alive, so the addresses cannot match through reuse of freed memory.
    EXPECT_NE(format.get(), other.get());
}

TEST(ZvAudioFormat, HasItsOwnClassRecord)
{
    auto format = ZvAudioFormat::audioFormat();
    EXPECT_STREQ(format->classInfo()->className, "ZvAudioFormat");
    EXPECT_EQ(format->classInfo()->superclass, &ZvObject::classRecord);
    EXPECT_TRUE(format->isKindOfClass(&ZvObject::classRecord));
    EXPECT_FALSE(format->isKindOfClass(&ZvString::classRecord));
    // Copied into a std::string because the object returned by description() may be gone after
    // this statement.
    const std::string text = format->description()->UTF8String();
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(text.rfind("ZvAudioFormat: ", 0), 0u) << text;
}

} // namespace
