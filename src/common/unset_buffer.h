// A buffer of elements that are always written before they are read, reused for frame after
// frame or chunk after chunk: growing it keeps the elements held and leaves the new ones unset,
// so it costs neither a memset nor a first touch of every new page. It never shrinks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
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
    std::unique_ptr<T[]> grown(new T[capacity]);  // default-initialised: left unset
    std::copy(begin(), end(), grown.get());
    elements_ = std::move(grown);
    capacity_ = capacity;
  }

 private:
  std::unique_ptr<T[]> elements_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace keydist
