// Byte and unit buffers that a resize leaves unwritten: their users fill every element before
// reading it, so the zeroing std::vector does on growth (a memset of megabytes, and the page
// faults of touching them) would be pure cost. Growth past the capacity keeps nothing either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace keydist {

// Constructs elements without a value: `new T` rather than `new T()`.
template <class T>
struct UnzeroedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UnzeroedAllocator<U>;
  };
  UnzeroedAllocator() = default;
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
