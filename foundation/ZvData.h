// ZvData: an object holding a run of bytes; ZvMutableData adds resizing and editing. Not
// locked: data shared between threads is not edited after it is handed over.
#pragma once

#include "foundation/ZvBuffer.h"
#include "foundation/ZvObject.h"
#include "foundation/ZvRange.h"

namespace Zelvora {

class ZvString;

class ZvData : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvData", &ZvObject::classRecord};

    static ZvData* alloc();
    ZvData* initWithBytes(const void* bytes, uint32_t length);
    // Wraps the caller's malloc'd memory; frees it on destruction only when `freeWhenDone`.
    ZvData* initWithBytesNoCopy(void* bytes, uint32_t length, bool freeWhenDone);

    static ZvObjectPtr<ZvData> data();
    static ZvObjectPtr<ZvData> dataWithBytes(const void* bytes, uint32_t length);
    static ZvObjectPtr<ZvData> dataWithBytesNoCopy(void* bytes, uint32_t length, bool freeWhenDone);
    static ZvObjectPtr<ZvData> dataWithData(const ZvData* other);
    // The whole file, or empty data when it cannot be read.
    static ZvObjectPtr<ZvData> dataWithContentsOfFile(const ZvString* path);

    uint32_t length() const noexcept { return bytes_.count(); }
    // Valid until the next edit.
    const unsigned char* bytes() const noexcept { return bytes_.data(); }

    // Replaces the bytes with a copy of `other`'s (null changes nothing); answers this.
    virtual ZvData* initWithData(const ZvData* other);

    ZvObjectPtr<ZvObject> copy() const override;
    const CLASSINFO* classInfo() const override;
    uint32_t hash() const override;
    bool isEqual(const ZvObject* other) const override;
    ~ZvData() override;

protected:
    ZvData();

    ZvBuffer<unsigned char> bytes_;
};

class ZvMutableData : public ZvData
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvMutableData", &ZvData::classRecord};

    static ZvMutableData* alloc();
    static ZvObjectPtr<ZvMutableData> dataWithCapacity(uint32_t n);
    static ZvObjectPtr<ZvMutableData> dataWithLength(uint32_t n);
    static ZvObjectPtr<ZvMutableData> dataWithData(const ZvData* other);

    unsigned char* mutableBytes() noexcept { return bytes_.data(); }
    // New bytes are zero.
    void setLength(uint32_t n);
    void increaseLengthBy(uint32_t n);
    // The source may lie inside this data.
    void appendBytes(const void* bytes, uint32_t n);
    void appendData(const ZvData* other);
    // Zero-fills a range that lies inside the data; nothing otherwise.
    void resetBytesInRange(ZvRange range);
    // Writes n bytes at index, growing when they reach past the end.
    void replaceBytesAtIndex(uint32_t index, uint32_t n, const void* bytes);

    const CLASSINFO* classInfo() const override;
    ~ZvMutableData() override;

protected:
    ZvMutableData() = default;
};

} // namespace Zelvora
