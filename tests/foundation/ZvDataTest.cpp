/*
 * Checks the byte containers ZvData and ZvMutableData: hashing, equality, copying, wrapped memory,
 * editing and reading from files. Small helpers turn byte vectors into data objects and back, so
 * that the expectations can be written as plain lists. The hash and the range reset run from value
 * tables through parameterized fixtures, with PrintTo making a failing row readable. The file
 * tests first write real files into the test home and then load them by path, and a failed load is
 * expected to give an empty object rather than null.
 */
#include "foundation/ZvData.h"
#include "foundation/ZvString.h"
#include "tests/support/TestHome.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

using namespace Zelvora;

namespace {

using Bytes = std::vector<unsigned char>;

// Builds the vector from the start pointer and the length, so for empty data both ends coincide
// and nothing is read.
Bytes bytesOf(const ZvData* data)
{
    return Bytes(data->bytes(), data->bytes() + data->length());
}

ZvObjectPtr<ZvData> dataOf(const Bytes& bytes)
{
    return ZvData::dataWithBytes(bytes.data(), uint32_t(bytes.size()));
}

// Reserves capacity and then appends. Starting from dataWithLength instead would already hold that
// many zeros, and the bytes would land behind them.
ZvObjectPtr<ZvMutableData> mutableDataOf(const Bytes& bytes)
{
    auto data = ZvMutableData::dataWithCapacity(uint32_t(bytes.size()));
    data->appendBytes(bytes.data(), uint32_t(bytes.size()));
    return data;
}

// Writes a file in the test's private home and answers its path.
std::string writeFile(const std::string& name, const Bytes& bytes)
{
    const std::string path = TestHome::path() + "/" + name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    // An EXPECT and not an ASSERT, because gtest's ASSERT macros return without a value and cannot
    // be used in a function that returns a string.
    EXPECT_NE(file, nullptr);
    if (file) {
        // An empty vector may have a null data pointer, which should not go to fwrite. The file is
        // still created, with size 0.
        if (!bytes.empty())
            std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    return path;
}

// ---- Hash

struct HashCase
{
    Bytes bytes;
    uint32_t hash;
};

// Found by gtest through argument lookup when it prints a parameter. The cast to int matters,
// since an unsigned char would be written as a raw character.
void PrintTo(const HashCase& c, std::ostream* out)
{
    *out << std::hex;
    for (const unsigned char byte : c.bytes)
        *out << int(byte) << ' ';
    *out << "hash " << c.hash;
}

class DataHash : public testing::TestWithParam<HashCase>
{
};

TEST_P(DataHash, FoldsTheFirstBytesFromLastToFirst)
{
    EXPECT_EQ(dataOf(GetParam().bytes)->hash(), GetParam().hash);
}

// Each step multiplies the sum by 33 and adds the next byte, starting from the last one: {1, 2}
// gives 2 * 33 + 1 = 67, and {1, 2, 3} gives (3 * 33 + 2) * 33 + 1 = 3334. Empty data has the
// fixed hash 0xFFFFFFFE, distinct from the 0xFFFFFFFF used when the sum is zero.
INSTANTIATE_TEST_SUITE_P(Table, DataHash,
                         testing::Values(HashCase{{}, 0xFFFFFFFEu}, HashCase{{0x41}, 65u}, HashCase{{0x01, 0x02}, 67u},
                                         HashCase{{0x01, 0x02, 0x03}, (3u * 33 + 2) * 33 + 1},
                                         // A sum of zero is moved off zero.
                                         HashCase{{0x00}, 0xFFFFFFFFu}, HashCase{{0x00, 0x00, 0x00}, 0xFFFFFFFFu}));

TEST(DataHash, OnlyTheFirst64BytesCount)
{
    Bytes a(100, 0x5A);
    Bytes b = a;
    // Index 64 is the first byte the hash ignores and index 63, changed below, is the last one it
    // reads. Equal hashes therefore do not mean equal data, and isEqual must still compare all the
    // bytes.
    b[64] = 0x01;
    b[99] = 0x02;
    EXPECT_EQ(dataOf(a)->hash(), dataOf(b)->hash());
    EXPECT_FALSE(dataOf(a)->isEqual(dataOf(b).get()));
    b[63] = 0x01;
    EXPECT_NE(dataOf(a)->hash(), dataOf(b)->hash());
}

// ---- Identity, equality, copies

TEST(Data, ClassRecords)
{
    const auto data = ZvData::data();
    const auto mutableData = ZvMutableData::dataWithLength(1);
    EXPECT_STREQ(data->classInfo()->className, "ZvData");
    EXPECT_STREQ(mutableData->classInfo()->className, "ZvMutableData");
    EXPECT_EQ(mutableData->classInfo()->superclass, &ZvData::classRecord);
    // The relation runs one way: mutable data counts as ZvData, but plain data must not pass for
    // the mutable class.
    EXPECT_TRUE(mutableData->isKindOfClass(&ZvData::classRecord));
    EXPECT_FALSE(data->isKindOfClass(&ZvMutableData::classRecord));
}

// Class matters only as far as both sides are data: plain and mutable objects with the same bytes
// are equal in either direction, while a string or null is not. Reserved capacity plays no part,
// as the last line shows with two empty objects.
TEST(Data, EqualityComparesLengthAndBytes)
{
    const auto abc = dataOf({1, 2, 3});
    EXPECT_TRUE(abc->isEqual(abc.get()));
    EXPECT_TRUE(abc->isEqual(mutableDataOf({1, 2, 3}).get()));
    EXPECT_TRUE(mutableDataOf({1, 2, 3})->isEqual(abc.get()));
    EXPECT_FALSE(abc->isEqual(dataOf({1, 2}).get()));
    EXPECT_FALSE(abc->isEqual(dataOf({1, 2, 4}).get()));
    EXPECT_FALSE(abc->isEqual(nullptr));
    EXPECT_FALSE(abc->isEqual(ZvString::stringWithWideChars(u"abc").get()));
    EXPECT_TRUE(ZvData::data()->isEqual(ZvMutableData::dataWithCapacity(10).get()));
}

TEST(Data, CopyIsAnIndependentMutableData)
{
    const auto source = dataOf({1, 2, 3});
    const auto copy = source->copy();
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), source.get());
    // The static_cast below is valid only if the copy really is mutable data, so the test stops
    // here otherwise.
    ASSERT_TRUE(copy->isKindOfClass(&ZvMutableData::classRecord));
    auto* editable = static_cast<ZvMutableData*>(copy.get());
    EXPECT_TRUE(editable->isEqual(source.get()));
    editable->appendBytes("\x09", 1);
    // mutableBytes is asked for after the append, since growing may move the block and leave an
    // earlier pointer dangling.
    editable->mutableBytes()[0] = 7;
    EXPECT_EQ(bytesOf(source.get()), (Bytes{1, 2, 3}));
    EXPECT_EQ(bytesOf(editable), (Bytes{7, 2, 3, 9}));
}

TEST(Data, FactoriesCopyTheirSource)
{
    unsigned char bytes[] = {4, 5, 6};
    const auto data = ZvData::dataWithBytes(bytes, 3);
    // Changing the caller's array after the call shows that the data holds its own bytes.
    bytes[0] = 0;
    EXPECT_EQ(bytesOf(data.get()), (Bytes{4, 5, 6}));
    // A null source gives empty data whatever length is claimed with it.
    EXPECT_EQ(ZvData::dataWithBytes(nullptr, 10)->length(), 0u);

    const auto copy = ZvData::dataWithData(data.get());
    EXPECT_NE(copy->bytes(), data->bytes());
    EXPECT_TRUE(copy->isEqual(data.get()));
    EXPECT_EQ(ZvData::dataWithData(nullptr)->length(), 0u);

    const auto mutableCopy = ZvMutableData::dataWithData(data.get());
    EXPECT_STREQ(mutableCopy->classInfo()->className, "ZvMutableData");
    EXPECT_TRUE(mutableCopy->isEqual(data.get()));
}

TEST(Data, InitWithDataReplacesTheBytes)
{
    // alloc and init return a raw pointer that the test owns, unlike the factories, which return a
    // ZvObjectPtr; hence the release at the end. Calling init again on the live object swaps its
    // bytes. With null or with itself as source it keeps what it has, and it answers the same
    // object each time.
    ZvData* data = ZvData::alloc()->initWithBytes("abcdef", 6);
    const auto other = dataOf({9, 8});
    EXPECT_EQ(data->initWithData(other.get()), data);
    EXPECT_EQ(bytesOf(data), (Bytes{9, 8}));
    EXPECT_EQ(data->initWithData(nullptr), data);
    EXPECT_EQ(bytesOf(data), (Bytes{9, 8}));
    EXPECT_EQ(data->initWithData(data), data);
    EXPECT_EQ(bytesOf(data), (Bytes{9, 8}));
    data->release();
}

// ---- Wrapped memory

TEST(Data, NoCopyWrapsTheCallersBytesAndLeavesThemAlone)
{
    auto* block = static_cast<unsigned char*>(std::malloc(4));
    std::memcpy(block, "\x01\x02\x03\x04", 4);
    {
        // With the flag false the block stays the caller's. The data points straight at it, so it
        // must outlive that use, and neither replacing the bytes nor destroying the object may
        // write to it or free it.
        const auto data = ZvData::dataWithBytesNoCopy(block, 4, false);
        EXPECT_EQ(data->bytes(), block);
        EXPECT_EQ(data->length(), 4u);
        // Replacing its bytes moves the data into memory of its own.
        const auto other = dataOf({7});
        data->initWithData(other.get());
        EXPECT_NE(data->bytes(), block);
    }
    // Still ours: readable, unchanged, and freed here exactly once.
    EXPECT_EQ(Bytes(block, block + 4), (Bytes{1, 2, 3, 4}));
    std::free(block);
}

TEST(Data, NoCopyWithFreeFlagFreesTheBlock)
{
    // The leak checker of the sanitizer build notices when this block is not freed.
    auto* block = static_cast<unsigned char*>(std::malloc(16));
    std::memset(block, 0xAB, 16);
    // Passing true hands the malloc block over to the data, so the test must not free it as well.
    const auto data = ZvData::dataWithBytesNoCopy(block, 16, true);
    EXPECT_EQ(data->bytes(), block);
    EXPECT_EQ(data->hash(), dataOf(Bytes(16, 0xAB))->hash());
}

// ---- Mutable data

TEST(MutableData, CapacityAndLengthFactories)
{
    const auto empty = ZvMutableData::dataWithCapacity(100);
    EXPECT_EQ(empty->length(), 0u);
    const auto zeros = ZvMutableData::dataWithLength(5);
    EXPECT_EQ(bytesOf(zeros.get()), Bytes(5, 0));
}

TEST(MutableData, SetLengthZeroFillsNewBytes)
{
    auto data = mutableDataOf({1, 2, 3, 4});
    // Shrinking first leaves the old 3 and 4 beyond the new end. Growing back to 4 must show zeros
    // there, not the old bytes.
    data->setLength(2);
    EXPECT_EQ(bytesOf(data.get()), (Bytes{1, 2}));
    data->setLength(4);
    EXPECT_EQ(bytesOf(data.get()), (Bytes{1, 2, 0, 0}));
    data->increaseLengthBy(2);
    EXPECT_EQ(bytesOf(data.get()), (Bytes{1, 2, 0, 0, 0, 0}));
}

TEST(MutableData, AppendingItsOwnBytesDoublesIt)
{
    auto data = mutableDataOf({1, 2, 3});
    // The source pointer lies inside the buffer being grown. If growing moves that buffer, the
    // append must still read the right bytes. The length goes from 3 to 6 and then to 12, and the
    // null sources below leave it at 12.
    data->appendBytes(data->bytes(), data->length());
    EXPECT_EQ(bytesOf(data.get()), (Bytes{1, 2, 3, 1, 2, 3}));
    data->appendData(data.get());
    EXPECT_EQ(data->length(), 12u);
    data->appendData(nullptr);
    data->appendBytes(nullptr, 5);
    EXPECT_EQ(data->length(), 12u);
}

struct ResetCase
{
    ZvRange range;
    Bytes expected;
};

void PrintTo(const ResetCase& c, std::ostream* out) { *out << "range " << c.range.location << '+' << c.range.length; }

class ResetBytes : public testing::TestWithParam<ResetCase>
{
};

TEST_P(ResetBytes, ZeroesOnlyARangeInside)
{
    auto data = mutableDataOf({1, 2, 3, 4});
    data->resetBytesInRange(GetParam().range);
    EXPECT_EQ(bytesOf(data.get()), GetParam().expected);
}

// A range is taken whole or not at all. With four bytes, {1, 3} ends exactly at 4 and is cleared,
// while {2, 3} would end at 5 and changes nothing, not even the two bytes inside. The last row
// guards the sum of start and length: in 32 bits 0xFFFFFFFF + 2 wraps to 1, which would look like
// a range inside the data.
INSTANTIATE_TEST_SUITE_P(Table, ResetBytes,
                         testing::Values(ResetCase{{1, 3}, {1, 0, 0, 0}}, ResetCase{{2, 3}, {1, 2, 3, 4}},
                                         ResetCase{{0, 4}, {0, 0, 0, 0}}, ResetCase{{4, 0}, {1, 2, 3, 4}},
                                         ResetCase{{5, 0}, {1, 2, 3, 4}}, ResetCase{{0xFFFFFFFF, 2}, {1, 2, 3, 4}}));

TEST(MutableData, ReplaceBytesGrowsWhenNeeded)
{
    auto data = mutableDataOf({1, 2, 3, 4});
    data->replaceBytesAtIndex(1, 2, "\x08\x09");
    EXPECT_EQ(bytesOf(data.get()), (Bytes{1, 8, 9, 4}));
    // Starts on the last of four bytes and runs to 6, so it overwrites one byte and adds two.
    data->replaceBytesAtIndex(3, 3, "\x05\x06\x07");
    EXPECT_EQ(bytesOf(data.get()), (Bytes{1, 8, 9, 5, 6, 7}));
    data->replaceBytesAtIndex(7, 1, "\x01"); // beyond the end: nothing
    EXPECT_EQ(data->length(), 6u);
}

// ---- Files

TEST(DataFromFile, ReadsTheWholeFile)
{
    // 70000 bytes is more than a 16-bit size can hold. Multiplying by 7 runs through all 256 byte
    // values before repeating, so NUL and line-end bytes occur in the content too.
    Bytes content(70000);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<unsigned char>(i * 7);
    const std::string path = writeFile("blob.bin", content);
    const auto data = ZvData::dataWithContentsOfFile(ZvString::stringWithUTF8String(path.c_str()).get());
    EXPECT_EQ(bytesOf(data.get()), content);
}

TEST(DataFromFile, NonAsciiNamesAreOpenedThroughUtf8)
{
    // Not representable in the ANSI code page: only a UTF-8 path reaches it.
    const std::string path = writeFile("\xE6\x97\xA5\xE6\x9C\xAC-\xC3\xA9.bin", {1, 2, 3});
    const auto data = ZvData::dataWithContentsOfFile(ZvString::stringWithUTF8String(path.c_str()).get());
    EXPECT_EQ(bytesOf(data.get()), (Bytes{1, 2, 3}));
}

TEST(DataFromFile, FailuresGiveEmptyData)
{
    const std::string empty = writeFile("empty.bin", {});
    const char16_t brokenPath[] = {u'/', 0xD800, u'x', 0};
    std::vector<ZvObjectPtr<ZvString>> paths = {
        ZvString::stringWithUTF8String((TestHome::path() + "/missing.bin").c_str()),
        ZvString::stringWithUTF8String(empty.c_str()),
        ZvString::stringWithUTF8String(TestHome::path().c_str()), // a folder
        ZvString::string(),
        ZvString::stringWithWideChars(brokenPath), // an unpaired surrogate has no UTF-8 form
    };
    // For every one of these paths the factory must return an object, since callers use the result
    // without a null check; only its length tells that nothing was read.
    for (const auto& path : paths) {
        const auto data = ZvData::dataWithContentsOfFile(path.get());
        ASSERT_TRUE(data);
        EXPECT_EQ(data->length(), 0u) << path->UTF8String(true);
    }
    ASSERT_TRUE(ZvData::dataWithContentsOfFile(nullptr));
    EXPECT_EQ(ZvData::dataWithContentsOfFile(nullptr)->length(), 0u);
}

// The file "cut" exists and holds two bytes. If the path were shortened at its NUL, that file
// would be opened and the length would be 2 instead of 0.
TEST(DataFromFile, PathWithNulIsRefusedNotCut)
{
    const std::string file = writeFile("cut", {1, 2});
    std::u16string units;
    for (char c : file)
        units.push_back(static_cast<unsigned char>(c));
    // The NUL is added as a counted one-unit string, because a plain literal would be taken to end
    // at it.
    units += std::u16string(1, u'\0') + u".more";
    const auto path = ZvString::stringWithCharacters(units.data(), uint32_t(units.size()));
    EXPECT_EQ(ZvData::dataWithContentsOfFile(path.get())->length(), 0u);
}

// Relies on Linux's /proc, where trusting the reported size would give empty data. The content
// changes from run to run, so only its fixed first label is compared.
TEST(DataFromFile, FilesWithoutASizeAreReadInBlocks)
{
    // The kernel reports size 0 for its own files; they still have content.
    const auto data = ZvData::dataWithContentsOfFile(ZvString::stringWithUTF8String("/proc/self/status").get());
    ASSERT_GT(data->length(), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->bytes()), 5), "Name:");
}

} // namespace
