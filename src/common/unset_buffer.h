// A buffer of elements that are always written before they are read, reused for frame after
// frame or chunk after chunk: growing it keeps the elements held and leaves the new ones unset,
// so it costs neither a memset nor a first touch of every new page. It never shrinks. Buffers of
// megabytes are backed by huge pages where the system allows: one page fault for each 2 MiB
// first written rather than 512.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace keydist {

template <typename T>
class UnsetBuffer {
  static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_copyable_v<T>);

 public:
  UnsetBuffer() = default;
  UnsetBuffer(UnsetBuffer&& other) noexcept { swap(other); }
  UnsetBuffer& operator=(UnsetBuffer&& other) noexcept {
    swap(other);
    return *this;
  }
  void swap(UnsetBuffer& other) noexcept {
    std::swap(elements_, other.elements_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }
  friend void swap(UnsetBuffer& a, UnsetBuffer& b) noexcept { a.swap(b); }

  T* data() { return elements_.get(); }
  const T* data() const { return elements_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* begin() { return data(); }
  T* end() { return data() + size_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }
  T& operator[](std::size_t at) { return elements_[at]; }
  const T& operator[](std::size_t at) const { return elements_[at]; }

  // Holds `size` elements: the first ones as they were, any new ones unset.
  void resize(std::size_t size) {
    reserve(size);
    size_ = size;
  }
  // Room for `capacity` elements without growing again.
  void reserve(std::size_t capacity) {
    if (capacity <= capacity_) return;
    Elements grown(allocate(capacity));
    std::copy(begin(), end(), grown.get());
    elements_ = std::move(grown);
    capacity_ = capacity;
  }

 private:
  static constexpr std::size_t kHugePage = std::size_t{2} << 20;
  static constexpr std::size_t kHugeFrom = 2 * kHugePage;
  struct Free {
    void operator()(T* elements) const { std::free(elements); }
  };
  using Elements = std::unique_ptr<T[], Free>;

  // Room for `count` elements, left unset (the elements are trivial: malloc's bytes are theirs).
  static T* allocate(std::size_t count) {
    const std::size_t bytes = count * sizeof(T);
    void* at = nullptr;
    if (bytes >= kHugeFrom) {
      at = std::aligned_alloc(kHugePage, (bytes + kHugePage - 1) / kHugePage * kHugePage);
      if (at != nullptr) ::madvise(at, bytes, MADV_HUGEPAGE);
    } else {
      at = std::malloc(bytes);
    }
    if (at == nullptr) throw std::bad_alloc();
    return static_cast<T*>(at);
  }

  Elements elements_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace keydist
