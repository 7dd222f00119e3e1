// ZvObjectPtr<T>: the owning smart pointer of reference-counted foundation objects. A
// non-empty pointer owns exactly one reference. Factories hand back pointers that adopt the
// new object's single reference; wrapping a borrowed raw pointer retains it.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

namespace Zelvora {

// Tag for the adopting constructor: the pointer takes over a reference the caller owns.
struct ZvAdoptTag
{
    explicit constexpr ZvAdoptTag() = default;
};
inline constexpr ZvAdoptTag ZvAdopt{};

template <class T>
class ZvObjectPtr
{
public:
    using element_type = T;

    constexpr ZvObjectPtr() noexcept = default;
    constexpr ZvObjectPtr(std::nullptr_t) noexcept {}
    // Adopts: no retain.
    ZvObjectPtr(T* object, ZvAdoptTag) noexcept : object_(object) {}
    // Retains a borrowed pointer.
    explicit ZvObjectPtr(T* object) noexcept : object_(object) { retainObject(); }

    ZvObjectPtr(const ZvObjectPtr& other) noexcept : object_(other.object_) { retainObject(); }
    ZvObjectPtr(ZvObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}

    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    ZvObjectPtr(const ZvObjectPtr<U>& other) noexcept : object_(other.get())
    {
        retainObject();
    }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    ZvObjectPtr(ZvObjectPtr<U>&& other) noexcept : object_(other.detach())
    {
    }

    ~ZvObjectPtr() { reset(); }

    // A pointer that adopts `object`'s reference (the form factories use).
    static ZvObjectPtr adopt(T* object) noexcept { return ZvObjectPtr(object, ZvAdopt); }

    ZvObjectPtr& operator=(const ZvObjectPtr& other) noexcept
    {
        assign(other.object_);
        return *this;
    }
    ZvObjectPtr& operator=(ZvObjectPtr&& other) noexcept
    {
        if (this != &other) {
            T* old = std::exchange(object_, std::exchange(other.object_, nullptr));
            if (old)
                old->release();
        }
        return *this;
    }
    ZvObjectPtr& operator=(std::nullptr_t) noexcept
    {
        reset();
        return *this;
    }

    // Holds `object` (retained); the old object is released after the new one is retained,
    // so an object that only the old reference kept alive survives assigning it to itself.
    void assign(T* object) noexcept
    {
        if (object == object_)
            return;
        if (object)
            object->retain();
        T* old = std::exchange(object_, object);
        if (old)
            old->release();
    }

    // The same assignment written with the source first.
    void copyTo(ZvObjectPtr& target) const noexcept { target.assign(object_); }

    void reset() noexcept
    {
        if (T* old = std::exchange(object_, nullptr))
            old->release();
    }

    // Gives up the reference without releasing it.
    [[nodiscard]] T* detach() noexcept { return std::exchange(object_, nullptr); }

    T* get() const noexcept { return object_; }
    T* operator->() const noexcept { return object_; }
    T& operator*() const noexcept { return *object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }

    template <class U>
    bool operator==(const ZvObjectPtr<U>& other) const noexcept
    {
        return object_ == other.get();
    }
    bool operator==(std::nullptr_t) const noexcept { return object_ == nullptr; }

private:
    void retainObject() noexcept
    {
        if (object_)
            object_->retain();
    }

    T* object_ = nullptr;
};

// The held object as a U when it is one (by the language's type check); else an empty pointer.
template <class U, class T>
ZvObjectPtr<U> ZvDynamicCast(const ZvObjectPtr<T>& from) noexcept
{
    return ZvObjectPtr<U>(dynamic_cast<U*>(from.get()));
}

} // namespace Zelvora
