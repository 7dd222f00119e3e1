// Property lists: the writer's exact bytes, reading them back, and every kind of broken input.
#include "foundation/ZvArray.h"
#include "foundation/ZvData.h"
#include "foundation/ZvDate.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPropertyListSerialization.h"
#include "foundation/ZvString.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace Zelvora;

namespace {

using Plist = ZvPropertyListSerialization;

const std::string kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
// Begins with the line break that follows the root element, so the expected texts below put none
// after their closing tag.
const std::string kFooter = "\n</plist>\n";

ZvObjectPtr<ZvString> str(const char16_t* units) { return ZvString::stringWithWideChars(units); }

// Null gives an empty string, so a refused write shows up as a plain mismatch with the expected
// text instead of a crash.
std::string bytesOf(const ZvData* data)
{
    return data ? std::string(reinterpret_cast<const char*>(data->bytes()), data->length()) : std::string();
}

// The data object is a temporary that lasts until the end of the expression; bytesOf copies its
// bytes before that.
std::string write(const ZvObject* object) { return bytesOf(Plist::dataFromPropertyList(object).get()); }

// Passes the length, so zero bytes inside a document reach the reader instead of ending it.
ZvObjectPtr<ZvObject> read(const std::string& document)
{
    auto data = ZvData::dataWithBytes(document.data(), static_cast<uint32_t>(document.size()));
    return Plist::propertyListFromData(data.get());
}

// A written document read back.
ZvObjectPtr<ZvObject> roundTrip(const ZvObject* object)
{
    auto data = Plist::dataFromPropertyList(object);
    // Records the failure and goes on; the null returned below then stops the caller at its own
    // ASSERT.
    EXPECT_TRUE(data);
    return data ? Plist::propertyListFromData(data.get()) : nullptr;
}

ZvObjectPtr<ZvArray> arrayOf(std::initializer_list<ZvObject*> objects)
{
    std::vector<ZvObject*> list(objects);
    return ZvArray::arrayWithObjects(list.data(), static_cast<uint32_t>(list.size()));
}

// Takes unsigned values, so a byte such as 0xFF can be given without a narrowing cast.
ZvObjectPtr<ZvData> dataOf(std::initializer_list<unsigned char> bytes)
{
    std::vector<unsigned char> list(bytes);
    return ZvData::dataWithBytes(list.data(), static_cast<uint32_t>(list.size()));
}

// The EXPECT records a wrong class but does not stop the test, so the second check keeps the cast
// away from a foreign object. The text is copied and outlives the object.
std::u16string units(const ZvObject* object)
{
    EXPECT_TRUE(object && object->isKindOfClass(&ZvString::classRecord));
    if (!object || !object->isKindOfClass(&ZvString::classRecord))
        return {};
    const auto* string = static_cast<const ZvString*>(object);
    return {string->wideChars(), string->length()};
}

// Gives null after recording the failure. The result points into the object passed in, so the
// caller must keep that alive.
const ZvNumber* asNumber(const ZvObject* object)
{
    EXPECT_TRUE(object && object->isKindOfClass(&ZvNumber::classRecord));
    return object && object->isKindOfClass(&ZvNumber::classRecord) ? static_cast<const ZvNumber*>(object) : nullptr;
}

} // namespace

// ---- The writer's bytes

TEST(ZvPropertyList, TheHeaderIsSixtyOneBytesWithoutADocumentType)
{
    // 38 characters of XML declaration and 21 of plist tag, with a line break after each: 38 + 1 +
    // 21 + 1 = 61.
    ASSERT_EQ(kHeader.size(), 61u);
    auto empty = ZvDictionary::dictionary();
    // An empty dictionary still gets an opening and a closing tag on separate lines, not the short
    // form that booleans use.
    EXPECT_EQ(write(empty.get()), kHeader + "\t<dict>\n\t</dict>" + kFooter);
    auto back = read(write(empty.get()));
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->isKindOfClass(&ZvDictionary::classRecord));
    EXPECT_EQ(static_cast<ZvDictionary*>(back.get())->count(), 0u);
}

TEST(ZvPropertyList, OneKeyDictionaryIsEscapedAndIndented)
{
    // The object comes first and the key second, so "A" is the key and "x&y" the value.
    auto dictionary = ZvDictionary::dictionaryWithObjectForKey(str(u"x&y").get(), str(u"A").get());
    EXPECT_EQ(write(dictionary.get()), kHeader + "\t<dict>\n\t\t<key>A</key>\n\t\t<string>x&amp;y</string>\n\t</dict>" + kFooter);
}

// Checks the writer against a literal and then reads that literal, not the writer's output, so
// each side is held to the fixed text on its own.
TEST(ZvPropertyList, KnownTreeIsWrittenByteForByteAndReadsBack)
{
    auto text = str(u"x&y <z> \"q\" 'a'");
    auto five = ZvNumber::numberWithInt(5);
    auto minusSeven = ZvNumber::numberWithLong(-7);
    auto big = ZvNumber::numberWithLongLong(5000000000LL);
    // Beyond the signed 64-bit range, so writing it through a signed integer would give -1.
    auto largest = ZvNumber::numberWithUnsignedLongLong(UINT64_MAX);
    auto third = ZvNumber::numberWithDouble(0.333);
    auto yes = ZvNumber::numberWithBool(true);
    auto no = ZvNumber::numberWithBool(false);
    auto blob = dataOf({0x00, 0x01, 0x02, 0xFF});
    auto emptyArray = ZvArray::array();
    auto inner = ZvDictionary::dictionaryWithObjectForKey(emptyArray.get(), str(u"k").get());
    auto emptyDictionary = ZvDictionary::dictionary();
    // The reads below pick elements by their position here: 3 is big, 5 third, 6 yes, 8 blob, 9
    // inner.
    auto tree = arrayOf({text.get(), five.get(), minusSeven.get(), big.get(), largest.get(), third.get(), yes.get(),
                         no.get(), blob.get(), inner.get(), emptyDictionary.get()});

    // One tab per level: the root has one, its elements two, the key inside the nested dictionary
    // three. Both kinds of quotes are escaped, in text as well. The bytes 00 01 02 give AAEC, and
    // the lone FF gives /w with two padding signs.
    const std::string expected = kHeader
        + "\t<array>\n"
          "\t\t<string>x&amp;y &lt;z&gt; &quot;q&quot; &#39;a&#39;</string>\n"
          "\t\t<integer>5</integer>\n"
          "\t\t<integer>-7</integer>\n"
          "\t\t<integer>5000000000</integer>\n"
          "\t\t<integer>18446744073709551615</integer>\n"
          "\t\t<real>0.333</real>\n"
          "\t\t<true/>\n"
          "\t\t<false/>\n"
          "\t\t<data>AAEC/w==</data>\n"
          "\t\t<dict>\n"
          "\t\t\t<key>k</key>\n"
          "\t\t\t<array>\n"
          "\t\t\t</array>\n"
          "\t\t</dict>\n"
          "\t\t<dict>\n"
          "\t\t</dict>\n"
          "\t</array>"
        + kFooter;
    EXPECT_EQ(write(tree.get()), expected);

    auto back = read(expected);
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->isKindOfClass(&ZvArray::classRecord));
    EXPECT_TRUE(back->isEqual(tree.get()));
    auto* array = static_cast<ZvArray*>(back.get());
    ASSERT_EQ(array->count(), 11u);
    EXPECT_EQ(units(array->objectAtIndex(0)), u"x&y <z> \"q\" 'a'");
    EXPECT_EQ(asNumber(array->objectAtIndex(3))->longLongValue(), 5000000000LL);
    EXPECT_EQ(asNumber(array->objectAtIndex(4))->unsignedLongLongValue(), UINT64_MAX);
    EXPECT_EQ(asNumber(array->objectAtIndex(5))->doubleValue(), 0.333);
    // Booleans keep their kind through the document; they do not turn into the integers 1 and 0.
    EXPECT_EQ(asNumber(array->objectAtIndex(6))->numberKind(), ZvNumber::KindBoolean);
    EXPECT_TRUE(asNumber(array->objectAtIndex(6))->boolValue());
    EXPECT_FALSE(asNumber(array->objectAtIndex(7))->boolValue());
    ASSERT_TRUE(array->objectAtIndex(8)->isKindOfClass(&ZvData::classRecord));
    EXPECT_TRUE(array->objectAtIndex(8)->isEqual(blob.get()));
    // Immutable collections come back.
    EXPECT_EQ(array->classInfo(), &ZvArray::classRecord);
    EXPECT_EQ(array->objectAtIndex(9)->classInfo(), &ZvDictionary::classRecord);
}

// Enumeration order is not a sorted order the test could write down, so the expected text is built
// from allKeys of the same dictionary.
TEST(ZvPropertyList, DictionaryKeysAreWrittenInEnumerationOrder)
{
    auto dictionary = ZvMutableDictionary::dictionaryWithCapacity(0);
    for (int i = 0; i < 40; ++i) {
        auto key = ZvString::stringWithFormat(u"key%d", i);
        dictionary->setObjectForKey(ZvNumber::numberWithInt(i * 3).get(), key.get());
    }
    std::string expected = kHeader + "\t<dict>";
    auto keys = dictionary->allKeys();
    for (uint32_t i = 0; i < keys->count(); ++i) {
        auto* key = static_cast<ZvString*>(keys->objectAtIndex(i));
        const std::string name(key->wideChars(), key->wideChars() + key->length());
        // The expected number is recovered from the key: "key12" without its first three letters
        // is 12, and 12 * 3 = 36, the value set above.
        expected += "\n\t\t<key>" + name + "</key>\n\t\t<integer>" + std::to_string(std::stoi(name.substr(3)) * 3)
                  + "</integer>";
    }
    expected += "\n\t</dict>" + kFooter;
    EXPECT_EQ(write(dictionary.get()), expected);

    auto back = read(expected);
    ASSERT_TRUE(back);
    // Dictionaries are compared by content here, so the order of the keys does not matter to this
    // check.
    EXPECT_TRUE(back->isEqual(dictionary.get()));
}

TEST(ZvPropertyList, EscapesAndCharactersRoundTrip)
{
    // An XML parser turns a plain carriage return, alone or before a line feed, into a line feed.
    // To come back unchanged it must be written as a character reference; otherwise the fifth text
    // would read as three lines split by \n.
    const char16_t* texts[] = {
        u"plain",
        u"<tag attr=\"v\">&amp;</tag>",
        u"caf\u00e9 \u65e5\u672c \U0001F3B5",
        u"line\nbreak\tand tab",
        u"carriage\rreturn\r\nkept",
        u"",
        // A leading U+FEFF is text, not a byte-order mark.
        u"\uFEFF",
        u"\uFEFFmark first",
        u"\uFEFF\uFEFFtwo marks",
    };
    for (const char16_t* text : texts) {
        auto value = str(text);
        auto key = str(text);
        // The same text serves as key and as value, so escaping and reading are covered for both,
        // including the empty key.
        auto dictionary = ZvDictionary::dictionaryWithObjectForKey(value.get(), key.get());
        auto back = roundTrip(dictionary.get());
        ASSERT_TRUE(back) << std::u16string(text).size();
        EXPECT_TRUE(back->isEqual(dictionary.get())) << std::u16string(text).size();
    }
    // Also when it comes as a character reference.
    auto referenced = read(kHeader + "<string>&#xFEFF;x</string>" + kFooter);
    ASSERT_TRUE(referenced);
    EXPECT_EQ(units(referenced.get()), u"\uFEFFx");
    // Non-ASCII text is written as UTF-8.
    auto accented = str(u"\u00e9");
    // U+00E9 becomes the two bytes C3 A9, not a numeric reference.
    EXPECT_NE(write(accented.get()).find("<string>\xC3\xA9</string>"), std::string::npos);
}

// White space at the ends does not survive, so a padded key is found under its trimmed name after
// a round trip. Space between words is kept, as the second half shows.
TEST(ZvPropertyList, StringsAndKeysAreTrimmed)
{
    auto padded = str(u" a ");
    auto dictionary = ZvDictionary::dictionaryWithObjectForKey(padded.get(), padded.get());
    auto back = roundTrip(dictionary.get());
    ASSERT_TRUE(back);
    auto* result = static_cast<ZvDictionary*>(back.get());
    ASSERT_EQ(result->count(), 1u);
    EXPECT_EQ(units(result->objectForKey(str(u"a").get())), u"a");

    // The line breaks and indentation around the text go, so hand-indented documents read like
    // compact ones.
    auto hand = read(kHeader + "<array>\n  <string>\n    two lines\n  </string>\n</array>" + kFooter);
    ASSERT_TRUE(hand);
    EXPECT_EQ(units(static_cast<ZvArray*>(hand.get())->objectAtIndex(0)), u"two lines");
}

TEST(ZvPropertyList, RealsKeepEveryDigit)
{
    // Runs from the smallest positive double, 5e-324, to the largest and on to both infinities.
    // Comparison is exact, so a lost last digit fails.
    const double values[] = {
        0.333, 1.239, 0.1, 1.0 / 3.0, -2.5, 0.0, 1e300, -2.5e-300, 5e-324, 123456789.125,
        std::numeric_limits<double>::max(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
    };
    for (double value : values) {
        auto number = ZvNumber::numberWithDouble(value);
        auto back = roundTrip(number.get());
        ASSERT_TRUE(back) << value;
        const ZvNumber* result = asNumber(back.get());
        ASSERT_TRUE(result);
        // Whole values such as 0.0 must come back as reals as well, not as integers.
        EXPECT_EQ(result->numberKind(), ZvNumber::KindFloatingPoint);
        EXPECT_EQ(result->doubleValue(), value);
    }
    // The shortest form that reads back exactly is expected, not a long expansion of the binary
    // value.
    EXPECT_NE(write(ZvNumber::numberWithDouble(0.333).get()).find("\t<real>0.333</real>"), std::string::npos);

    // Tested apart because a NaN is unequal to itself, so the comparison in the loop would fail
    // for it.
    auto nan = roundTrip(ZvNumber::numberWithDouble(std::numeric_limits<double>::quiet_NaN()).get());
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(asNumber(nan.get())->doubleValue()));

    // A float keeps its exact value too.
    auto single = ZvNumber::numberWithFloat(0.333f, 3);
    auto back = roundTrip(single.get());
    ASSERT_TRUE(back);
    // The value is read back as a double; narrowing it to float must hit the very same float
    // again.
    EXPECT_EQ(asNumber(back.get())->floatValue(), 0.333f);

    // Reals written by hand, with an exponent or padding.
    auto hand = read(kHeader + "<array><real> 2.5e3 </real><real>-1E-2</real><real>7</real></array>" + kFooter);
    ASSERT_TRUE(hand);
    auto* array = static_cast<ZvArray*>(hand.get());
    EXPECT_EQ(asNumber(array->objectAtIndex(0))->doubleValue(), 2500.0);
    EXPECT_EQ(asNumber(array->objectAtIndex(1))->doubleValue(), -0.01);
    EXPECT_EQ(asNumber(array->objectAtIndex(2))->doubleValue(), 7.0);
}

// A text that is no number still yields a number object, namely 0.0, and not null. The risk is in
// matching just the start of a word: "in" must not count as infinity, nor "na" as NaN.
TEST(ZvPropertyList, OnlyWholeInfinityAndNanWordsAreSpecialReals)
{
    struct Case
    {
        const char* text;
        double value; // NaN: a NaN
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"INF", inf}, {"+Inf", inf}, {"-inf", -inf}, {"NaN", nan}, {"-NAN", nan},
        // Beginnings of those words are no numbers at all.
        {"", 0.0}, {"i", 0.0}, {"in", 0.0}, {"+", 0.0}, {"+in", 0.0}, {"-", 0.0}, {"-i", 0.0}, {"n", 0.0}, {"na", 0.0},
        {"-n", 0.0},
    };
    for (const Case& c : cases) {
        auto value = read(kHeader + "<real>" + c.text + "</real>" + kFooter);
        ASSERT_TRUE(value) << c.text;
        const ZvNumber* number = asNumber(value.get());
        ASSERT_TRUE(number) << c.text;
        // NaN in the table stands for any NaN, because comparing by equality would fail even for
        // the right result.
        if (std::isnan(c.value))
            EXPECT_TRUE(std::isnan(number->doubleValue())) << c.text;
        else
            EXPECT_EQ(number->doubleValue(), c.value) << c.text;
    }
}

TEST(ZvPropertyList, IntegersAreReadAsSixtyFourBitValues)
{
    struct Case
    {
        const char* text;
        int64_t value;
    };
    // Placed on both sides of the 32-bit and 64-bit limits. 4294967296 is 2^32, which would read
    // as 0 if the reader kept just 32 bits. Padding and a leading plus are accepted.
    const Case cases[] = {
        {"4294967296", 4294967296LL},
        {"-4294967296", -4294967296LL},
        {"2147483647", 2147483647LL},
        {"2147483648", 2147483648LL},
        {"-2147483648", -2147483648LL},
        {"-2147483649", -2147483649LL},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {" 42 ", 42},
        {"+7", 7},
    };
    for (const Case& c : cases) {
        auto back = read(kHeader + "\t<integer>" + c.text + "</integer>" + kFooter);
        ASSERT_TRUE(back) << c.text;
        const ZvNumber* number = asNumber(back.get());
        ASSERT_TRUE(number);
        EXPECT_EQ(number->numberKind(), ZvNumber::KindInteger);
        EXPECT_EQ(number->longLongValue(), c.value) << c.text;
    }
    // Above INT64_MAX, so it cannot stand in the signed table and is checked through the unsigned
    // getter.
    auto largest = read(kHeader + "\t<integer>18446744073709551615</integer>" + kFooter);
    ASSERT_TRUE(largest);
    EXPECT_EQ(asNumber(largest.get())->unsignedLongLongValue(), UINT64_MAX);

    // Written values of every integer width come back equal.
    const ZvObjectPtr<ZvNumber> numbers[] = {
        ZvNumber::numberWithInt(INT32_MIN),       ZvNumber::numberWithLongLong(INT64_MIN),
        ZvNumber::numberWithLongLong(INT64_MAX),  ZvNumber::numberWithUnsignedInt(UINT32_MAX),
        ZvNumber::numberWithUnsignedChar(200),    ZvNumber::numberWithUnsignedLongLong(1ULL << 63),
    };
    for (const auto& number : numbers) {
        auto back = roundTrip(number.get());
        ASSERT_TRUE(back);
        const ZvNumber* result = asNumber(back.get());
        ASSERT_TRUE(result);
        // Both getters are compared with those of the original, since a value above INT64_MAX and
        // a negative one can share the same 64 bits.
        EXPECT_EQ(result->longLongValue(), number->longLongValue());
        EXPECT_EQ(result->unsignedLongLongValue(), number->unsignedLongLongValue());
    }
}

TEST(ZvPropertyList, DataIsWrittenAsBase64AndReadBackAsData)
{
    // The fixed seed makes the samples the same in each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<ZvObjectPtr<ZvData>> samples;
    // Base64 works in groups of three bytes. The sizes 0 to 5 cover remainders of none, one and
    // two bytes, which means no, two or one padding sign; 4096 leaves a remainder of one.
    for (uint32_t size : {0u, 1u, 2u, 3u, 4u, 5u, 255u, 4096u}) {
        std::vector<unsigned char> bytes(size);
        for (auto& byte : bytes)
            byte = static_cast<unsigned char>(random());
        samples.push_back(ZvData::dataWithBytes(bytes.data(), size));
    }
    // Bytes that are themselves a property list stay bytes.
    const std::string document = kHeader + "\t<dict>\n\t</dict>" + kFooter;
    // Inside the document these bytes are base64, so the reader has no inner tags to mistake for
    // structure.
    samples.push_back(ZvData::dataWithBytes(document.data(), uint32_t(document.size())));

    for (const auto& data : samples) {
        auto back = roundTrip(data.get());
        ASSERT_TRUE(back) << data->length();
        ASSERT_TRUE(back->isKindOfClass(&ZvData::classRecord)) << data->length();
        EXPECT_TRUE(back->isEqual(data.get())) << data->length();
    }
    // Three bytes fill four characters without padding; the single byte below gives two characters
    // and two padding signs.
    EXPECT_EQ(write(dataOf({'M', 'a', 'n'}).get()), kHeader + "\t<data>TWFu</data>" + kFooter);
    EXPECT_EQ(write(dataOf({'M'}).get()), kHeader + "\t<data>TQ==</data>" + kFooter);

    // Line-wrapped base64 as other writers lay it out.
    auto wrapped = read(kHeader + "<data>\n\tTWFu\n\tTWFu\n\tTQ==\n</data>" + kFooter);
    ASSERT_TRUE(wrapped);
    EXPECT_TRUE(wrapped->isEqual(dataOf({'M', 'a', 'n', 'M', 'a', 'n', 'M'}).get()));

    // <data> is data, never a dictionary.
    auto empty = read(kHeader + "<data></data>" + kFooter);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->classInfo(), &ZvData::classRecord);
    EXPECT_EQ(static_cast<ZvData*>(empty.get())->length(), 0u);

    // In order: an incomplete group, a character after padding, too much padding, a foreign
    // character, padding alone, and data following a finished padded group. None of them may give
    // a partial result.
    for (const char* bad : {"TWF", "TW=u", "T===", "TWFu!", "====", "TQ==TWFu"})
        EXPECT_FALSE(read(kHeader + "<data>" + bad + "</data>" + kFooter)) << bad;
}

// One date anywhere makes the whole tree unwritable, and one date element makes the whole document
// unreadable; nothing is skipped or replaced.
TEST(ZvPropertyList, DatesHaveNoFormEitherWay)
{
    auto date = ZvDate::dateWithTimeInterval(12.75);
    EXPECT_FALSE(Plist::dataFromPropertyList(date.get()));
    auto holder = ZvDictionary::dictionaryWithObjectForKey(date.get(), str(u"when").get());
    EXPECT_FALSE(Plist::dataFromPropertyList(holder.get()));
    // Without a written form the description is an empty string and not null. It is built from the
    // same document, as a later test shows.
    EXPECT_FALSE(holder->description()->length());

    // A <date> element is not a dictionary (nor anything else this tree can hold).
    EXPECT_FALSE(read(kHeader + "\t<date>2009-02-13T23:31:30Z</date>" + kFooter));
    EXPECT_FALSE(read(kHeader + "<dict><key>when</key><date>2009-02-13T23:31:30Z</date></dict>" + kFooter));
    EXPECT_FALSE(read(kHeader + "<array><string>a</string><date>2009-02-13T23:31:30Z</date></array>" + kFooter));
}

TEST(ZvPropertyList, TreesWithoutAWrittenFormGiveNull)
{
    EXPECT_FALSE(Plist::dataFromPropertyList(nullptr));
    auto plain = ZvObjectPtr<ZvObject>::adopt(ZvObject::alloc());
    EXPECT_FALSE(Plist::dataFromPropertyList(plain.get()));
    // The bad object sits two arrays deep after a good string, so the refusal has to travel up
    // through both levels.
    auto nested = arrayOf({str(u"ok").get(), arrayOf({plain.get()}).get()});
    EXPECT_FALSE(Plist::dataFromPropertyList(nested.get()));

    // Keys must be strings.
    auto numberKey = ZvDictionary::dictionaryWithObjectForKey(str(u"v").get(), ZvNumber::numberWithInt(1).get());
    EXPECT_FALSE(Plist::dataFromPropertyList(numberKey.get()));

    // Characters XML cannot carry, and broken UTF-16.
    const char16_t control[] = {u'a', 0x0001, u'b', 0};
    // D83C is the first half of a surrogate pair and needs a second half after it; DFB5 below is a
    // second half without a first. Neither can be turned into UTF-8.
    const char16_t loneHigh[] = {u'a', 0xD83C, 0};
    const char16_t loneLow[] = {0xDFB5, u'a', 0};
    // U+FFFE is valid UTF-16 but excluded from XML documents, so it takes a check of its own
    // besides the one for surrogates.
    const char16_t nonCharacter[] = {0xFFFE, 0};
    for (const char16_t* bad : {control, loneHigh, loneLow, nonCharacter}) {
        EXPECT_FALSE(Plist::dataFromPropertyList(str(bad).get()));
        // Keys must go through the same checks as values.
        auto asKey = ZvDictionary::dictionaryWithObjectForKey(str(u"v").get(), str(bad).get());
        EXPECT_FALSE(Plist::dataFromPropertyList(asKey.get()));
    }
}

TEST(ZvPropertyList, MalformedDocumentsGiveNull)
{
    // Three sorts of fault: text that is not well-formed XML, XML that breaks the structure of a
    // property list, and bad characters. In the UTF-8 case C3 announces a second byte from 80 to
    // BF, but 28 follows.
    const std::string bad[] = {
        "",
        "not xml at all",
        kHeader,
        kHeader + "<dict>" + kFooter,
        kHeader + "<dict></array>" + kFooter,
        "<plist></plist>",                                                       // no root object
        kHeader + "<string>a</string><string>b</string>" + kFooter,              // two root objects
        kHeader + "<dict><key>a</key></dict>" + kFooter,                         // key without value
        kHeader + "<dict><string>v</string></dict>" + kFooter,                   // value without key
        kHeader + "<string>a<true/>b</string>" + kFooter,                        // element inside text
        kHeader + "<plist><string>a</string></plist>" + kFooter,                 // plist inside plist
        kHeader + "<unknown/>" + kFooter,
        kHeader + "<string>\xC3\x28</string>" + kFooter,                         // invalid UTF-8
        kHeader + "<string>a &bogus; b</string>" + kFooter,                      // undefined entity
        std::string("<?xml version=\"1.0\"?>\0<plist/>", 29),
    };
    for (const std::string& document : bad)
        EXPECT_FALSE(read(document)) << document;
    EXPECT_FALSE(Plist::propertyListFromData(nullptr));
}

// The tree holds a string, a dictionary with a real, data and a boolean, so the cuts fall inside
// many kinds of element.
TEST(ZvPropertyList, EveryTruncatedDocumentGivesNullWithoutCrashing)
{
    auto inner = ZvDictionary::dictionaryWithObjectForKey(ZvNumber::numberWithDouble(0.25).get(), str(u"r").get());
    auto tree = arrayOf({str(u"s").get(), inner.get(), dataOf({1, 2, 3}).get(), ZvNumber::numberWithBool(true).get()});
    const std::string document = write(tree.get());
    // The position just after the closing tag. The line break behind it is not needed, so the last
    // cut that must fail is one character before this point.
    const size_t closed = document.rfind("</plist>") + std::string("</plist>").size();
    for (size_t length = 0; length < closed; ++length)
        EXPECT_FALSE(read(document.substr(0, length))) << length;
    // Shows that the loop stopped at the right place: the very next length is a complete document.
    EXPECT_TRUE(read(document.substr(0, closed)));

    // Random bytes in place of one character of the document never crash the reader.
    std::mt19937 random(11);
    for (int i = 0; i < 2000; ++i) {
        std::string damaged = document;
        // Replaces one byte at a random place. The fixed seed makes the 2000 documents the same in
        // each run.
        damaged[random() % damaged.size()] = static_cast<char>(random());
        auto back = read(damaged);
        // Either outcome is allowed, since a changed letter inside a string still leaves a valid
        // document. If an object does come back, it must be of a class that a property list can
        // hold.
        if (back) {
            EXPECT_TRUE(back->isKindOfClass(&ZvArray::classRecord) || back->isKindOfClass(&ZvDictionary::classRecord)
                        || back->isKindOfClass(&ZvString::classRecord) || back->isKindOfClass(&ZvNumber::classRecord)
                        || back->isKindOfClass(&ZvData::classRecord));
        }
    }
}

TEST(ZvPropertyList, HandWrittenDocumentsRead)
{
    // Holds what the writer does not produce: a document type, a comment, free spacing, a decimal
    // character reference and a CDATA section. The test supplies no plist.dtd, so reading must not
    // depend on it.
    const std::string document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<!DOCTYPE plist SYSTEM \"plist.dtd\">\n"
                                 "<!-- a theme -->\n"
                                 "<plist version=\"1.0\">\n"
                                 "<dict>\n"
                                 "  <key>Name</key>   <string>Dark &#38; Quiet</string>\n"
                                 "  <key>Sizes</key>\n"
                                 "  <array><integer>1</integer><integer>2</integer></array>\n"
                                 "  <key>Shown</key><true/>\n"
                                 "  <key>Outside</key><string><![CDATA[a<b]]></string>\n"
                                 "</dict>\n"
                                 "</plist>\n";
    auto back = read(document);
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->isKindOfClass(&ZvDictionary::classRecord));
    auto* dictionary = static_cast<ZvDictionary*>(back.get());
    EXPECT_EQ(dictionary->count(), 4u);
    EXPECT_EQ(units(dictionary->objectForKey(str(u"Name").get())), u"Dark & Quiet");
    // Text in a CDATA section is taken as it stands, so the bracket needs no escape.
    EXPECT_EQ(units(dictionary->objectForKey(str(u"Outside").get())), u"a<b");
    EXPECT_TRUE(asNumber(dictionary->objectForKey(str(u"Shown").get()))->boolValue());
    auto* sizes = dictionary->objectForKey(str(u"Sizes").get());
    ASSERT_TRUE(sizes && sizes->isKindOfClass(&ZvArray::classRecord));
    EXPECT_EQ(static_cast<ZvArray*>(sizes)->count(), 2u);

    // A root object without the plist wrapper is a document too.
    auto bare = read("<string>alone</string>");
    ASSERT_TRUE(bare);
    EXPECT_EQ(units(bare.get()), u"alone");

    // A key outside a dictionary is ignored.
    auto stray = read(kHeader + "<array><key>x</key><integer>3</integer></array>" + kFooter);
    ASSERT_TRUE(stray);
    EXPECT_EQ(static_cast<ZvArray*>(stray.get())->count(), 1u);
}

// The description takes the document's UTF-8 bytes one by one as characters of the code page, so
// text outside ASCII comes out longer: the four characters of the value become five.
TEST(ZvPropertyList, DictionaryDescriptionIsItsDocumentInTheAnsiCodePage)
{
    auto dictionary = ZvDictionary::dictionaryWithObjectForKey(str(u"caf\u00e9").get(), str(u"name").get());
    auto description = dictionary->description();
    ASSERT_TRUE(description);
    // The UTF-8 bytes of the accent read as two Windows-1252 characters.
    const std::string document = kHeader + "\t<dict>\n\t\t<key>name</key>\n\t\t<string>caf\xC3\xA9</string>\n\t</dict>" + kFooter;
    std::u16string expected;
    // The two bytes of the accent are mapped by hand; the rest of the document is ASCII, where
    // byte and character have the same number.
    for (unsigned char byte : document)
        expected += byte == 0xC3 ? u'\u00c3' : byte == 0xA9 ? u'\u00a9' : char16_t(byte);
    EXPECT_EQ(std::u16string(description->wideChars(), description->length()), expected);
}

TEST(ZvPropertyList, ThreadsReadAndWriteAtOnce)
{
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    // t is captured by value, because the loop changes it while the threads are starting.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 200; ++i) {
                // The shift binds tighter than the or, so the thread number sits above bit 40 and
                // the round below it: t = 2, i = 5 gives 2199023255557. No two trees are alike, so
                // a result that crossed over from another thread would be noticed.
                auto value = ZvNumber::numberWithLongLong(int64_t(t) << 40 | i);
                auto tree = ZvDictionary::dictionaryWithObjectForKey(value.get(), ZvString::stringWithFormat(u"t%d", t).get());
                auto data = Plist::dataFromPropertyList(tree.get());
                auto back = data ? Plist::propertyListFromData(data.get()) : nullptr;
                // A refused write, a failed read and a wrong tree all count. Each thread touches
                // just its own element of the vector, which therefore needs no lock.
                if (!back || !back->isEqual(tree.get()))
                    ++failures[t];
            }
        });
    // The counts are compared after the joins, when no thread can still change them.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}
