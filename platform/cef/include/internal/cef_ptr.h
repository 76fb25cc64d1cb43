/*
 * Keeps a counted object alive for as long as a pointer to it is held. Copies add a reference,
 * moves take over the existing one, and destruction gives one back. The assignments from a raw
 * pointer or a copy go through one operator, which fixes the order of counting.
 */
#pragma once

#include <cstddef>
#include <utility>

// Counted reference to an object with AddRef()/Release().
template <class T>
class scoped_refptr
{
public:
    typedef T element_type;

    scoped_refptr() : ptr_(nullptr) {}
    scoped_refptr(std::nullptr_t) : ptr_(nullptr) {}
    // Adds a reference of its own and does not take over one the caller already holds.
    scoped_refptr(T* p) : ptr_(p)
    {
        if (ptr_) ptr_->AddRef();
    }
    scoped_refptr(const scoped_refptr<T>& r) : ptr_(r.ptr_)
    {
        if (ptr_) ptr_->AddRef();
    }
    template <typename U>
    scoped_refptr(const scoped_refptr<U>& r) : ptr_(r.get())
    {
        if (ptr_) ptr_->AddRef();
    }
    // The source becomes null, so its destructor releases nothing and the count stays unchanged.
    scoped_refptr(scoped_refptr<T>&& r) noexcept : ptr_(r.ptr_) { r.ptr_ = nullptr; }
    template <typename U>
    scoped_refptr(scoped_refptr<U>&& r) noexcept : ptr_(r.release_unchecked()) {}

    ~scoped_refptr()
    {
        if (ptr_) ptr_->Release();
    }

    T* get() const { return ptr_; }
    // The raw pointer carries no reference and is good only while some counted one remains.
    operator T*() const { return ptr_; }
    T& operator*() const { return *ptr_; }
    T* operator->() const { return ptr_; }

    scoped_refptr<T>& operator=(T* p)
    {
        // The new object is counted before the old one is released, so assigning the same pointer
        // cannot destroy it in between.
        if (p) p->AddRef();
        T* old = ptr_;
        ptr_ = p;
        if (old) old->Release();
        return *this;
    }
    scoped_refptr<T>& operator=(const scoped_refptr<T>& r) { return *this = r.ptr_; }
    template <typename U>
    scoped_refptr<T>& operator=(const scoped_refptr<U>& r)
    {
        return *this = r.get();
    }
    scoped_refptr<T>& operator=(scoped_refptr<T>&& r) noexcept
    {
        // The temporary ends up with the old pointer and releases it at the end of this statement.
        scoped_refptr<T>(std::move(r)).swap(*this);
        return *this;
    }

    void swap(scoped_refptr<T>& r) noexcept { std::swap(ptr_, r.ptr_); }
    void reset() { *this = nullptr; }

    // Hands the reference over without releasing it (used by the converting move).
    T* release_unchecked()
    {
        T* p = ptr_;
        ptr_ = nullptr;
        return p;
    }

private:
    T* ptr_;
};

template <class T>
using CefRefPtr = scoped_refptr<T>;

// Raw pointer used where the framework passes an object only for the duration of a call.
template <class T>
using CefRawPtr = T*;
