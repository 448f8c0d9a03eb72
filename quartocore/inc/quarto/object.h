// IObject, the reference-counted virtual base of every interface, and CPtr, one counted reference.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quarto/errors.h"
#include "quarto/export.h"
#include "quarto/interlocked.h"
#include "quarto/memory.h"

namespace Qto {

class QTO_API IObject {
public:
    // First operation, kept for the framework; its default answers every call with an internal error.
    virtual void Invoke(void* argument);
    // Deleting destructor: run by the last Release; the memory goes back through doFree.
    virtual ~IObject();

    void AddRef() const noexcept { InterlockedIncrementCount(&m_referenceCount); }
    void Release() const noexcept {
        if (InterlockedDecrementCount(&m_referenceCount) == 0) delete this;
    }
    std::int32_t GetReferenceCount() const noexcept { return m_referenceCount; }

    // Objects live in framework memory: doAlloc (memory exception on null) and doFree.
    static void* operator new(std::size_t size) { return AllocOrThrow(size); }
    static void operator delete(void* block) noexcept { doFree(block); }

protected:
    IObject() noexcept = default;
    IObject(const IObject&) noexcept {} // a copy is a new object: its count starts at 0
    IObject& operator=(const IObject&) noexcept { return *this; }

private:
    mutable volatile std::int32_t m_referenceCount = 0;
};

// One interface pointer owning one reference. Assignment takes the new reference before it releases
// the old one, so assigning an object to the pointer that holds it is harmless.
template <class T> class CPtr {
public:
    CPtr() noexcept = default;
    CPtr(std::nullptr_t) noexcept {}
    CPtr(T* object) noexcept : m_object(object) { AddRef(m_object); }
    CPtr(const CPtr& other) noexcept : CPtr(other.m_object) {}
    template <class U> CPtr(const CPtr<U>& other) noexcept : CPtr(other.Get()) {}
    CPtr(CPtr&& other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
    ~CPtr() { Clear(); }

    CPtr& operator=(T* object) noexcept {
        AddRef(object);
        T* old = m_object;
        m_object = object;
        ReleaseObject(old);
        return *this;
    }
    CPtr& operator=(const CPtr& other) noexcept { return *this = other.m_object; }
    CPtr& operator=(CPtr&& other) noexcept {
        if (this != &other) {
            T* old = m_object;
            m_object = other.m_object;
            other.m_object = nullptr;
            ReleaseObject(old);
        }
        return *this;
    }

    T& operator*() const {
        if (m_object == nullptr) FailInternalError();
        return *m_object;
    }
    T* operator->() const { return &**this; }
    T* Get() const noexcept { return m_object; }
    explicit operator bool() const noexcept { return m_object != nullptr; }

    void Clear() noexcept {
        T* old = m_object;
        m_object = nullptr;
        ReleaseObject(old);
    }

private:
    static void AddRef(T* object) noexcept {
        if (object != nullptr) static_cast<const IObject*>(object)->AddRef();
    }
    static void ReleaseObject(T* object) noexcept {
        if (object != nullptr) static_cast<const IObject*>(object)->Release();
    }

    T* m_object = nullptr;
};

// Run-time type query from one interface of an object to another.
template <class T, class U> T* QueryInterface(U* object) noexcept {
    return object == nullptr ? nullptr : dynamic_cast<T*>(static_cast<IObject*>(object));
}

} // namespace Qto
