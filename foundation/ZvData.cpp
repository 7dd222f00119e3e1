#include "foundation/ZvData.h"

#include "foundation/ZvFatal.h"
#include "foundation/ZvString.h"
#include "foundation/ZvUtfConversion.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace Zelvora {

namespace {

// Only the first bytes count towards the hash, so hashing large blobs stays cheap.
constexpr uint32_t kHashedBytes = 64;
// Files whose size the system reports as 0 (such as /proc entries) are read in blocks.
constexpr uint32_t kUnsizedReadBlock = 512;

struct FileCloser
{
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

struct FreeDeleter
{
    void operator()(void* block) const noexcept { std::free(block); }
};

// The path as the NUL-terminated UTF-8 the file system takes, or null when the path cannot
// be written as such: an empty path, an unpaired surrogate or an embedded NUL would open
// some other file than the one named.
std::unique_ptr<char, FreeDeleter> fileSystemPath(const ZvString* path)
{
    const uint32_t length = path->length();
    if (length == 0)
        return nullptr;
    const char16_t* units = path->wideChars();
    const size_t room = size_t(length) * 3 + 1;
    std::unique_ptr<char, FreeDeleter> bytes(static_cast<char*>(ZvCheckedMalloc(room, "ZvData path")));
    const char16_t* source = units;
    auto* target = reinterpret_cast<unsigned char*>(bytes.get());
    const ZvConversionResult result =
        ZvUtf16ToUtf8(&source, units + length, &target, target + room - 1, ZvConversionMode::Strict);
    if (result != ZvConversionResult::Ok)
        return nullptr;
    const auto produced = static_cast<size_t>(target - reinterpret_cast<unsigned char*>(bytes.get()));
    if (std::memchr(bytes.get(), 0, produced))
        return nullptr;
    *target = 0;
    return bytes;
}

// Reads the whole file into `bytes`; false on any failure (the caller then empties it).
bool readWholeFile(std::FILE* file, ZvBuffer<unsigned char>& bytes)
{
    if (std::fseek(file, 0, SEEK_END) != 0)
        return false;
    const long size = std::ftell(file);
    if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0)
        return false;
    // A data object holds at most 32 bits of length; larger files (and the bogus sizes some
    // file systems report for folders) are refused rather than cut.
    if (static_cast<unsigned long>(size) > UINT32_MAX)
        return false;
    if (size > 0) {
        bytes.setLength(size);
        return std::fread(bytes.data(), 1, static_cast<size_t>(size), file) == static_cast<size_t>(size);
    }
    unsigned char block[kUnsizedReadBlock];
    for (;;) {
        const size_t got = std::fread(block, 1, sizeof block, file);
        if (got == 0)
            return !std::ferror(file);
        if (got > UINT32_MAX - bytes.count())
            return false;
        bytes.append(block, int64_t(got));
    }
}

// Replaces the buffer's bytes with a copy of `source` (which may lie inside the buffer).
// Memory the buffer only wraps belongs to the caller, possibly read-only, so it is never
// written: the copy then goes into a block of our own.
void replaceContents(ZvBuffer<unsigned char>& buffer, const unsigned char* source, uint32_t n)
{
    if (buffer.ownsData()) {
        buffer.assign(source, n);
        return;
    }
    auto* copy = static_cast<unsigned char*>(ZvCheckedMalloc(n, "ZvData"));
    if (n)
        std::memcpy(copy, source, n);
    buffer.adopt(copy, n, true);
}

} // namespace

// ---- ZvData

ZvData::ZvData() = default;

ZvData::~ZvData() = default;

ZvData* ZvData::alloc() { return ZvNew("ZvData::alloc", [] { return new ZvData; }); }

ZvData* ZvData::initWithBytes(const void* bytes, uint32_t length)
{
    if (bytes)
        replaceContents(bytes_, static_cast<const unsigned char*>(bytes), length);
    else
        bytes_.setLength(0);
    return this;
}

ZvData* ZvData::initWithBytesNoCopy(void* bytes, uint32_t length, bool freeWhenDone)
{
    bytes_.adopt(static_cast<unsigned char*>(bytes), length, freeWhenDone);
    return this;
}

ZvData* ZvData::initWithData(const ZvData* other)
{
    if (other)
        replaceContents(bytes_, other->bytes(), other->length());
    return this;
}

ZvObjectPtr<ZvData> ZvData::data() { return ZvObjectPtr<ZvData>::adopt(alloc()); }

ZvObjectPtr<ZvData> ZvData::dataWithBytes(const void* bytes, uint32_t length)
{
    return ZvObjectPtr<ZvData>::adopt(alloc()->initWithBytes(bytes, length));
}

ZvObjectPtr<ZvData> ZvData::dataWithBytesNoCopy(void* bytes, uint32_t length, bool freeWhenDone)
{
    return ZvObjectPtr<ZvData>::adopt(alloc()->initWithBytesNoCopy(bytes, length, freeWhenDone));
}

ZvObjectPtr<ZvData> ZvData::dataWithData(const ZvData* other)
{
    return ZvObjectPtr<ZvData>::adopt(alloc()->initWithData(other));
}

ZvObjectPtr<ZvData> ZvData::dataWithContentsOfFile(const ZvString* path)
{
    auto data = ZvObjectPtr<ZvData>::adopt(alloc());
    if (!path)
        return data;
    // Paths are UTF-8 on disk; opening through the path's UTF-8 form reaches every file the
    // path can name, not only those an 8-bit code page could spell.
    const auto fsPath = fileSystemPath(path);
    if (!fsPath)
        return data;
    FileHandle file(std::fopen(fsPath.get(), "rb"));
    if (!file)
        return data;
    if (!readWholeFile(file.get(), data->bytes_))
        data->bytes_.setLength(0);
    return data;
}

ZvObjectPtr<ZvObject> ZvData::copy() const
{
    return ZvObjectPtr<ZvObject>::adopt(ZvMutableData::alloc()->initWithData(this));
}

const CLASSINFO* ZvData::classInfo() const { return &classRecord; }

uint32_t ZvData::hash() const
{
    const uint32_t n = std::min(length(), kHashedBytes);
    if (n == 0)
        return 0xFFFFFFFEu;
    const unsigned char* data = bytes();
    uint32_t h = 0;
    for (uint32_t i = n; i-- > 0;)
        h = h * 33 + data[i];
    return h == 0 ? 0xFFFFFFFFu : h;
}

bool ZvData::isEqual(const ZvObject* other) const
{
    if (!other || !other->isKindOfClass(&ZvData::classRecord))
        return false;
    if (other == this)
        return true;
    const auto* data = static_cast<const ZvData*>(other);
    return data->length() == length() && (length() == 0 || std::memcmp(data->bytes(), bytes(), length()) == 0);
}

// ---- ZvMutableData

ZvMutableData::~ZvMutableData() = default;

ZvMutableData* ZvMutableData::alloc() { return ZvNew("ZvMutableData::alloc", [] { return new ZvMutableData; }); }

ZvObjectPtr<ZvMutableData> ZvMutableData::dataWithCapacity(uint32_t n)
{
    auto data = ZvObjectPtr<ZvMutableData>::adopt(alloc());
    data->bytes_.reserve(n);
    return data;
}

ZvObjectPtr<ZvMutableData> ZvMutableData::dataWithLength(uint32_t n)
{
    auto data = ZvObjectPtr<ZvMutableData>::adopt(alloc());
    data->setLength(n);
    return data;
}

ZvObjectPtr<ZvMutableData> ZvMutableData::dataWithData(const ZvData* other)
{
    auto data = ZvObjectPtr<ZvMutableData>::adopt(alloc());
    data->initWithData(other);
    return data;
}

void ZvMutableData::setLength(uint32_t n) { bytes_.setLength(n); }

void ZvMutableData::increaseLengthBy(uint32_t n) { bytes_.setLength(int64_t(length()) + n); }

void ZvMutableData::appendBytes(const void* bytes, uint32_t n)
{
    bytes_.append(static_cast<const unsigned char*>(bytes), n);
}

void ZvMutableData::appendData(const ZvData* other)
{
    if (other)
        appendBytes(other->bytes(), other->length());
}

void ZvMutableData::resetBytesInRange(ZvRange range)
{
    if (uint64_t(range.location) + range.length > length())
        return;
    if (range.length)
        std::memset(bytes_.data() + range.location, 0, range.length);
}

void ZvMutableData::replaceBytesAtIndex(uint32_t index, uint32_t n, const void* bytes)
{
    bytes_.replace(index, n, static_cast<const unsigned char*>(bytes));
}

const CLASSINFO* ZvMutableData::classInfo() const { return &classRecord; }

} // namespace Zelvora
