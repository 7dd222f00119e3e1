// The object as a U when it is one, else an empty pointer; for the foundation objects the
// library's dictionaries, arrays and preferences hand back.
#pragma once

#include "foundation/ZvObjectPtr.h"

template <class U> Zelvora::ZvObjectPtr<U> objectAs(Zelvora::ZvObject* object) noexcept
{
    return Zelvora::ZvObjectPtr<U>(dynamic_cast<U*>(object));
}

template <class U, class T> Zelvora::ZvObjectPtr<U> objectAs(const Zelvora::ZvObjectPtr<T>& object) noexcept
{
    return Zelvora::ZvObjectPtr<U>(dynamic_cast<U*>(object.get()));
}
