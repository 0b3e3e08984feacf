// NoFillAllocator: vectors made longer leave their new elements unwritten.
// For buffers a read, a decoder or a filler thread overwrites anyway: on a
// 1 GB file the zero fill is a second pass, and a large array is best first
// touched by the threads that fill it.
#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace vexlo::core {

template <class T>
struct NoFillAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = NoFillAllocator<U>;
    };
    NoFillAllocator() = default;
    template <class U>
    NoFillAllocator(const NoFillAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(at)) U;
    }
    template <class U, class... Args>
    void construct(U* at, Args&&... args) {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
};

template <class T>
using NoFillVector = std::vector<T, NoFillAllocator<T>>;

}  // namespace vexlo::core
