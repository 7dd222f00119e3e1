#include "foundation/ZvPropertyListSerialization.h"

#include "foundation/ZvArray.h"
#include "foundation/ZvCharacterSet.h"
#include "foundation/ZvData.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvFatal.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "foundation/ZvUtfConversion.h"

#include <expat.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace Zelvora {

namespace {

// ---- Writing ------------------------------------------------------------------------------

// Stored preferences and theme files start with exactly these 61 bytes; there is no
// document-type line.
constexpr std::string_view kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
constexpr std::string_view kFooter = "\n</plist>\n";
constexpr uint32_t kInitialCapacity = 1024;

void append(ZvMutableData& data, std::string_view bytes)
{
    if (bytes.size() > UINT32_MAX - data.length())
        ZvFatalOutOfMemory("ZvPropertyListSerialization: document larger than a data object holds");
    data.appendBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

void appendIndent(ZvMutableData& data, uint32_t depth)
{
    for (uint32_t i = 0; i < depth; ++i)
        append(data, "\t");
}

// Characters XML 1.0 cannot carry at all, not even as a character reference: a string
// holding one would be written fine and then never read back.
bool isForbiddenInXml(char32_t c) noexcept
{
    return (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || c == 0xFFFE || c == 0xFFFF;
}

// The text in UTF-8 with the five markup characters escaped ("&" first, so that no ampersand
// is escaped twice). A carriage return goes as a character reference, because a parser turns
// a literal one into a line feed. False for an unpaired surrogate or a character XML cannot
// carry.
bool appendEscaped(ZvMutableData& data, const ZvString* text)
{
    const char16_t* units = text->wideChars();
    const uint32_t count = text->length();
    std::string out;
    out.reserve(count + 16);
    for (uint32_t i = 0; i < count; ++i) {
        char32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= count || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF)
                return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
        if (isForbiddenInXml(c))
            return false;
        switch (c) {
        case U'&': out += "&amp;"; continue;
        case U'<': out += "&lt;"; continue;
        case U'>': out += "&gt;"; continue;
        case U'"': out += "&quot;"; continue;
        case U'\'': out += "&#39;"; continue;
        case U'\r': out += "&#13;"; continue;
        default: break;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    append(data, out);
    return true;
}

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void appendBase64(ZvMutableData& data, const ZvData* bytes)
{
    const unsigned char* in = bytes->bytes();
    const uint32_t length = bytes->length();
    std::string out;
    out.reserve((uint64_t(length) + 2) / 3 * 4);
    uint32_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const uint32_t word = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
        out += kBase64Alphabet[word >> 18];
        out += kBase64Alphabet[(word >> 12) & 63];
        out += kBase64Alphabet[(word >> 6) & 63];
        out += kBase64Alphabet[word & 63];
    }
    if (const uint32_t rest = length - i; rest > 0) {
        const uint32_t word = uint32_t(in[i]) << 16 | (rest == 2 ? uint32_t(in[i + 1]) << 8 : 0);
        out += kBase64Alphabet[word >> 18];
        out += kBase64Alphabet[(word >> 12) & 63];
        out += rest == 2 ? kBase64Alphabet[(word >> 6) & 63] : '=';
        out += '=';
    }
    append(data, out);
}

// A real in the shortest text that reads back as the very same double ("0.333", "1e+300"),
// so that no stored value loses digits.
void appendReal(ZvMutableData& data, double value)
{
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    append(data, std::string_view(text, result.ptr - text));
}

bool writeObject(ZvMutableData* data, const ZvObject* object, uint32_t depth);

bool writeDictionary(ZvMutableData& data, const ZvDictionary* dictionary, uint32_t depth)
{
    append(data, "<dict>");
    // Both enumerators walk the dictionary's one order, so keys and values stay paired.
    const auto keys = dictionary->keyEnumerator();
    const auto values = dictionary->objectEnumerator();
    for (ZvObject* key = keys->nextObject(); key; key = keys->nextObject()) {
        ZvObject* value = values->nextObject();
        if (!key->isKindOfClass(&ZvString::classRecord))
            return false;
        append(data, "\n");
        appendIndent(data, depth + 1);
        append(data, "<key>");
        if (!appendEscaped(data, static_cast<const ZvString*>(key)))
            return false;
        append(data, "</key>\n");
        if (!writeObject(&data, value, depth + 1))
            return false;
    }
    append(data, "\n");
    appendIndent(data, depth);
    append(data, "</dict>");
    return true;
}

bool writeArray(ZvMutableData& data, const ZvArray* array, uint32_t depth)
{
    append(data, "<array>");
    for (uint32_t i = 0; i < array->count(); ++i) {
        append(data, "\n");
        if (!writeObject(&data, array->objectAtIndex(i), depth + 1))
            return false;
    }
    append(data, "\n");
    appendIndent(data, depth);
    append(data, "</array>");
    return true;
}

void writeNumber(ZvMutableData& data, const ZvNumber* number)
{
    switch (number->numberKind()) {
    case ZvNumber::KindFloatingPoint:
        append(data, "<real>");
        appendReal(data, number->doubleValue());
        append(data, "</real>");
        return;
    case ZvNumber::KindBoolean:
        append(data, number->boolValue() ? "<true/>" : "<false/>");
        return;
    default: {
        // The integer display formats ("%d", "%I64d", "%llu", ...) give every digit.
        append(data, "<integer>");
        const auto text = number->stringValue();
        appendEscaped(data, text.get());
        append(data, "</integer>");
        return;
    }
    }
}

bool writeObject(ZvMutableData* data, const ZvObject* object, uint32_t depth)
{
    if (!data || !object)
        return false;
    appendIndent(*data, depth);
    if (object->isKindOfClass(&ZvArray::classRecord))
        return writeArray(*data, static_cast<const ZvArray*>(object), depth);
    if (object->isKindOfClass(&ZvDictionary::classRecord))
        return writeDictionary(*data, static_cast<const ZvDictionary*>(object), depth);
    if (object->isKindOfClass(&ZvString::classRecord)) {
        append(*data, "<string>");
        if (!appendEscaped(*data, static_cast<const ZvString*>(object)))
            return false;
        append(*data, "</string>");
        return true;
    }
    if (object->isKindOfClass(&ZvNumber::classRecord)) {
        writeNumber(*data, static_cast<const ZvNumber*>(object));
        return true;
    }
    if (object->isKindOfClass(&ZvData::classRecord)) {
        append(*data, "<data>");
        appendBase64(*data, static_cast<const ZvData*>(object));
        append(*data, "</data>");
        return true;
    }
    return false;
}

// ---- Reading ------------------------------------------------------------------------------

// A container being filled: the document's root slot, an array, or a dictionary (values and
// keys gathered apart and paired by position at its end).
struct Collector
{
    enum class Kind { Root, Array, Dictionary };
    Kind kind;
    ZvObjectPtr<ZvMutableArray> values;
    ZvObjectPtr<ZvMutableArray> keys;
};

enum class Element { Plist, Array, Dict, Key, String, Integer, Real, True, False, Data, Unknown };

Element elementNamed(const char* name)
{
    struct Entry
    {
        std::string_view name;
        Element element;
    };
    static constexpr Entry kElements[] = {
        {"plist", Element::Plist},     {"array", Element::Array}, {"dict", Element::Dict},
        {"key", Element::Key},         {"string", Element::String}, {"integer", Element::Integer},
        {"real", Element::Real},       {"true", Element::True},   {"false", Element::False},
        {"data", Element::Data},
    };
    for (const Entry& entry : kElements)
        if (entry.name == name)
            return entry.element;
    return Element::Unknown;
}

bool isXmlSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Strict base64 (whitespace aside, as line-wrapped documents hold it): four characters per
// group, padding only at the very end. False for anything else.
bool decodeBase64(const std::string& text, std::vector<unsigned char>& out)
{
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
        if (!isXmlSpace(c))
            clean += c;
    if (clean.size() % 4 != 0)
        return false;
    auto valueOf = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    out.clear();
    out.reserve(clean.size() / 4 * 3);
    for (size_t i = 0; i < clean.size(); i += 4) {
        const bool last = i + 4 == clean.size();
        int padding = 0;
        if (last && clean[i + 3] == '=')
            padding = clean[i + 2] == '=' ? 2 : 1;
        uint32_t word = 0;
        for (int j = 0; j < 4; ++j) {
            int value = 0;
            if (j < 4 - padding) {
                value = valueOf(clean[i + j]);
                if (value < 0)
                    return false;
            }
            word = word << 6 | uint32_t(value);
        }
        out.push_back(static_cast<unsigned char>(word >> 16));
        if (padding < 2)
            out.push_back(static_cast<unsigned char>(word >> 8));
        if (padding < 1)
            out.push_back(static_cast<unsigned char>(word));
    }
    return true;
}

// An integer's text read as a 64-bit value, in the manner of intValue (leading sign, then the
// digits up to the first other character; none gives 0) but without cutting it to 32 bits.
// Values beyond 64 bits stop at the nearest end. The smallest number type that holds it.
ZvObjectPtr<ZvNumber> integerFromText(const ZvString* text)
{
    const char16_t* at = text->wideChars();
    const bool negative = *at == u'-';
    if (*at == u'-' || *at == u'+')
        ++at;
    uint64_t magnitude = 0;
    bool overflow = false;
    for (; *at >= u'0' && *at <= u'9'; ++at) {
        const uint64_t digit = uint64_t(*at - u'0');
        if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            overflow = true;
        else
            magnitude = magnitude * 10 + digit;
    }
    if (negative) {
        constexpr uint64_t kLowestMagnitude = uint64_t(1) << 63;
        if (overflow || magnitude >= kLowestMagnitude)
            return ZvNumber::numberWithLongLong(std::numeric_limits<int64_t>::min());
        const int64_t value = -static_cast<int64_t>(magnitude);
        if (value >= std::numeric_limits<int32_t>::min())
            return ZvNumber::numberWithInt(static_cast<int32_t>(value));
        return ZvNumber::numberWithLongLong(value);
    }
    if (overflow)
        magnitude = std::numeric_limits<uint64_t>::max();
    if (magnitude <= uint64_t(std::numeric_limits<int32_t>::max()))
        return ZvNumber::numberWithInt(static_cast<int32_t>(magnitude));
    if (magnitude <= uint64_t(std::numeric_limits<int64_t>::max()))
        return ZvNumber::numberWithLongLong(static_cast<int64_t>(magnitude));
    return ZvNumber::numberWithUnsignedLongLong(magnitude);
}

// A real's text: the writer's "inf", "-inf" and "nan" forms, else doubleValue, which reads
// every digit exactly.
double realFromText(const ZvString* text)
{
    struct Special
    {
        const char16_t* text;
        double value;
    };
    static const Special kSpecials[] = {
        {u"inf", std::numeric_limits<double>::infinity()},
        {u"+inf", std::numeric_limits<double>::infinity()},
        {u"-inf", -std::numeric_limits<double>::infinity()},
        {u"nan", std::numeric_limits<double>::quiet_NaN()},
        {u"-nan", -std::numeric_limits<double>::quiet_NaN()},
    };
    for (const Special& special : kSpecials) {
        const auto candidate = ZvString::stringWithWideChars(special.text);
        if (text->isEqualToStringIgnoringCase(candidate.get()))
            return special.value;
    }
    return text->doubleValue();
}

class Reader
{
public:
    Reader()
    {
        collectors_.push_back({Collector::Kind::Root, ZvMutableArray::arrayWithCapacity(10), nullptr});
        whitespace_ = ZvCharacterSet::whitespaceAndNewlineCharacterSet();
    }

    ZvObjectPtr<ZvObject> parse(const ZvData* data)
    {
        XML_Parser parser = XML_ParserCreate(nullptr);
        if (!parser)
            ZvFatalOutOfMemory("ZvPropertyListSerialization: XML parser");
        parser_ = parser;
        XML_SetUserData(parser, this);
        XML_SetElementHandler(parser, &Reader::startElement, &Reader::endElement);
        XML_SetCharacterDataHandler(parser, &Reader::characters);

        // The parser takes int lengths: a larger document goes in pieces.
        constexpr uint32_t kPiece = 1u << 30;
        const char* bytes = reinterpret_cast<const char*>(data->bytes());
        bool ok = true;
        for (uint32_t done = 0, length = data->length(); ok && done < length;) {
            const uint32_t piece = std::min(kPiece, length - done);
            ok = XML_Parse(parser, bytes + done, static_cast<int>(piece), XML_FALSE) == XML_STATUS_OK;
            done += piece;
        }
        ok = ok && XML_Parse(parser, "", 0, XML_TRUE) == XML_STATUS_OK;
        XML_ParserFree(parser);
        parser_ = nullptr;

        if (!ok || failed_ || collectors_.size() != 1 || collectors_[0].values->count() != 1)
            return nullptr;
        return ZvObjectPtr<ZvObject>(collectors_[0].values->objectAtIndex(0));
    }

private:
    // No exception may unwind through the parser's C frames; running out of memory ends the
    // program anyway.
    template <class Fn>
    static void guarded(void* user, Fn&& fn)
    {
        auto* reader = static_cast<Reader*>(user);
        ZvOrDie("ZvPropertyListSerialization: reading", [&] {
            if (!reader->failed_)
                fn(*reader);
        });
    }

    static void XMLCALL startElement(void* user, const XML_Char* name, const XML_Char**)
    {
        guarded(user, [name](Reader& reader) { reader.start(elementNamed(name)); });
    }
    static void XMLCALL endElement(void* user, const XML_Char* name)
    {
        guarded(user, [name](Reader& reader) { reader.end(elementNamed(name)); });
    }
    static void XMLCALL characters(void* user, const XML_Char* text, int length)
    {
        guarded(user, [text, length](Reader& reader) {
            if (reader.collecting_)
                reader.text_.append(text, static_cast<size_t>(length));
        });
    }

    // Stops the parse: the document has a form that no object tree matches.
    void fail()
    {
        failed_ = true;
        XML_StopParser(parser_, XML_FALSE);
    }

    void start(Element element)
    {
        // Text elements hold text only, and plist only wraps the document.
        if (collecting_ || (element == Element::Plist && depth_ != 0) || element == Element::Unknown)
            return fail();
        ++depth_;
        switch (element) {
        case Element::Array:
            collectors_.push_back({Collector::Kind::Array, ZvMutableArray::arrayWithCapacity(10), nullptr});
            break;
        case Element::Dict:
            collectors_.push_back({Collector::Kind::Dictionary, ZvMutableArray::arrayWithCapacity(10),
                                   ZvMutableArray::arrayWithCapacity(10)});
            break;
        case Element::Integer:
        case Element::Key:
        case Element::Real:
        case Element::String:
        case Element::Data:
            collecting_ = true;
            text_.clear();
            break;
        default:
            break;
        }
    }

    void end(Element element)
    {
        --depth_;
        const bool wasCollecting = collecting_;
        collecting_ = false;
        switch (element) {
        case Element::Array: {
            auto array = ZvArray::arrayWithArray(collectors_.back().values.get());
            collectors_.pop_back();
            add(array.get());
            break;
        }
        case Element::Dict: {
            Collector& top = collectors_.back();
            if (top.keys->count() != top.values->count())
                return fail();
            auto dictionary = ZvDictionary::dictionaryWithObjectsForKeys(top.values.get(), top.keys.get());
            collectors_.pop_back();
            add(dictionary.get());
            break;
        }
        case Element::True:
            add(ZvNumber::numberWithBool(true).get());
            break;
        case Element::False:
            add(ZvNumber::numberWithBool(false).get());
            break;
        case Element::Integer:
            add(integerFromText(trimmedText().get()).get());
            break;
        case Element::Real:
            add(ZvNumber::numberWithDouble(realFromText(trimmedText().get())).get());
            break;
        case Element::String:
            add(trimmedText().get());
            break;
        case Element::Key:
            // A key belongs to the dictionary directly around it; anywhere else it is ignored.
            if (wasCollecting && collectors_.back().kind == Collector::Kind::Dictionary)
                collectors_.back().keys->addObject(trimmedText().get());
            break;
        case Element::Data: {
            std::vector<unsigned char> bytes;
            if (!decodeBase64(text_, bytes) || bytes.size() > UINT32_MAX)
                return fail();
            add(ZvData::dataWithBytes(bytes.data(), static_cast<uint32_t>(bytes.size())).get());
            break;
        }
        default:
            break;
        }
        text_.clear();
    }

    // The element's text, every character of it: a U+FEFF at its start is text here, not the
    // byte-order mark the UTF-8 decoding of a whole file would drop.
    ZvObjectPtr<ZvString> trimmedText() const
    {
        std::u16string units(text_.size(), u'\0');
        const auto* source = reinterpret_cast<const unsigned char*>(text_.data());
        char16_t* target = units.data();
        // The parser hands over well-formed UTF-8 only, at most one unit per byte.
        ZvUtf8ToUtf16(&source, source + text_.size(), &target, units.data() + units.size(), ZvConversionMode::Strict);
        const auto text = ZvString::stringWithCharacters(units.data(), static_cast<uint32_t>(target - units.data()));
        return text->stringByTrimmingCharactersInSet(whitespace_.get());
    }

    void add(ZvObject* object) { collectors_.back().values->addObject(object); }

    XML_Parser parser_ = nullptr;
    std::vector<Collector> collectors_;
    ZvObjectPtr<ZvCharacterSet> whitespace_;
    // The gathered character data, in UTF-8 as the parser hands it over; converted once at the
    // element's end, so that no character is split between two pieces.
    std::string text_;
    bool collecting_ = false;
    bool failed_ = false;
    uint32_t depth_ = 0;
};

} // namespace

bool ZvPropertyListSerialization::writePropertyListObject(ZvMutableData* data, const ZvObject* object, uint32_t depth)
{
    return ZvOrDie("ZvPropertyListSerialization::writePropertyListObject",
                 [&] { return writeObject(data, object, depth); });
}

ZvObjectPtr<ZvData> ZvPropertyListSerialization::dataFromPropertyList(const ZvObject* object)
{
    if (!object)
        return nullptr;
    return ZvOrDie("ZvPropertyListSerialization::dataFromPropertyList", [&]() -> ZvObjectPtr<ZvData> {
        auto data = ZvMutableData::dataWithCapacity(kInitialCapacity);
        append(*data, kHeader);
        if (!writeObject(data.get(), object, 1))
            return nullptr;
        append(*data, kFooter);
        return data;
    });
}

ZvObjectPtr<ZvObject> ZvPropertyListSerialization::propertyListFromData(const ZvData* data)
{
    if (!data)
        return nullptr;
    return ZvOrDie("ZvPropertyListSerialization::propertyListFromData", [&] {
        Reader reader;
        return reader.parse(data);
    });
}

} // namespace Zelvora
