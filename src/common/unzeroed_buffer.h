// Byte and unit buffers that a resize leaves unwritten: their users fill every element before
// reading it, so the zeroing std::vector does on growth (a memset of megabytes, and the page
// faults of touching them) would be pure cost. Growth past the capacity keeps nothing either.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

namespace keydist {

// Constructs elements without a value: `new T` rather than `new T()`.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kHugeFrom = 2 * kHugePage;

template <class T>
struct UnzeroedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UnzeroedAllocator<U>;
  };
  UnzeroedAllocator() = default;
  // Buffers of megabytes are backed by huge pages where the system allows: one page fault
  // rather than 512 for each 2 MiB first written.
  T* allocate(std::size_t count) {
    const std::size_t size = count * sizeof(T);
    if (size < kHugeFrom) return std::allocator<T>::allocate(count);
    void* at = std::aligned_alloc(kHugePage, (size + kHugePage - 1) / kHugePage * kHugePage);
    if (at == nullptr) throw std::bad_alloc();
    ::madvise(at, size, MADV_HUGEPAGE);
    return static_cast<T*>(at);
  }
  void deallocate(T* at, std::size_t count) {
    if (count * sizeof(T) < kHugeFrom) return std::allocator<T>::deallocate(at, count);
    std::free(at);
  }
  template <class U>
  UnzeroedAllocator(const UnzeroedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};

template <class T>
using UnzeroedVector = std::vector<T, UnzeroedAllocator<T>>;
using ByteBuffer = UnzeroedVector<std::uint8_t>;

// Makes `buffer` `size` elements long, their values undefined: past its capacity, a new
// allocation without a copy of the old elements.
template <class T>
void resizeUnkept(UnzeroedVector<T>& buffer, std::size_t size) {
  if (size > buffer.capacity()) buffer.clear();
  buffer.resize(size);
}

}  // namespace keydist
