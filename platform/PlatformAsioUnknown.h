// The small reference-counted object base that the ASIO-shaped drivers share: a 16-byte class
// id, the three base operations (ask for an interface, add a reference, drop one) and a helper
// that implements them. A driver object is owned by whoever holds a reference; the counts are
// atomic, so references may be taken and dropped on any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace Platform {

// A class or interface id: 16 bytes, written as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with
// the first three groups read as little-endian numbers, as the registry stores them.
struct ClassId
{
    std::array<uint8_t, 16> bytes{};

    bool isNull() const noexcept
    {
        for (uint8_t byte : bytes) {
            if (byte)
                return false;
        }
        return true;
    }
    friend bool operator==(const ClassId&, const ClassId&) = default;
};

// Results of creating an object and of asking it for an interface, with the system's numbers,
// so that a failed creation can be passed through as it stands.
inline constexpr int32_t kResultOk = 0;
inline constexpr int32_t kResultNoInterface = int32_t(0x80004002u);
inline constexpr int32_t kResultNullPointer = int32_t(0x80004003u);
inline constexpr int32_t kResultClassNotRegistered = int32_t(0x80040154u);
inline constexpr int32_t kResultOutOfMemory = int32_t(0x8007000Eu);

// The interface id every object answers to.
inline constexpr ClassId kUnknownInterfaceId{{0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

class AsioUnknown
{
public:
    // Stores this object, with a new reference, in `object` when it offers `interfaceId`;
    // otherwise stores null and answers kResultNoInterface.
    virtual int32_t queryInterface(const ClassId& interfaceId, void** object) noexcept = 0;
    // The new and the remaining reference counts. The release that drops the last reference
    // destroys the object.
    virtual uint32_t addRef() noexcept = 0;
    virtual uint32_t release() noexcept = 0;

protected:
    AsioUnknown() = default;
    virtual ~AsioUnknown() = default;
    AsioUnknown(const AsioUnknown&) = delete;
    AsioUnknown& operator=(const AsioUnknown&) = delete;
};

// Implements the three base operations for a class `Interface` derived from AsioUnknown. The
// object answers to the base interface id and to its own class id (drivers are asked for their
// interface by their class id). Starts with one reference.
template <class Interface>
class AsioUnknownObject : public Interface
{
public:
    explicit AsioUnknownObject(const ClassId& classId) : classId_(classId) {}

    int32_t queryInterface(const ClassId& interfaceId, void** object) noexcept override
    {
        if (!object)
            return kResultNullPointer;
        if (interfaceId == classId_ || interfaceId == kUnknownInterfaceId) {
            addRef();
            *object = static_cast<Interface*>(this);
            return kResultOk;
        }
        *object = nullptr;
        return kResultNoInterface;
    }
    uint32_t addRef() noexcept override { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32_t release() noexcept override
    {
        uint32_t remaining = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (remaining == 0)
            delete this;
        return remaining;
    }

    const ClassId& classId() const noexcept { return classId_; }

private:
    ClassId classId_;
    std::atomic<uint32_t> count_{1};
};

} // namespace Platform
