// Decoded bytes handed out a piece at a time by a source that keeps them in its own buffers: a
// piece is lent whole or copied out in parts, and its owner makes the next only once spent().
// The bytes stay the owner's; a piece points into them until it is set or cleared again.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace keydist {

class HandedPiece {
 public:
  void set(const void* bytes, std::size_t size) {
    bytes_ = static_cast<const char*>(bytes);
    size_ = size;
    taken_ = 0;
  }
  void clear() { size_ = taken_ = 0; }
  std::size_t size() const { return size_; }
  bool spent() const { return taken_ == size_; }

  // Copies up to `capacity` of the bytes not yet handed out into `buffer`; returns how many.
  std::size_t copyTo(char* buffer, std::size_t capacity) {
    const std::size_t n = std::min(capacity, size_ - taken_);
    std::memcpy(buffer, bytes_ + taken_, n);
    taken_ += n;
    return n;
  }
  // Lends every byte not yet handed out; returns how many.
  std::size_t lend(const char*& bytes) {
    bytes = bytes_ + taken_;
    const std::size_t n = size_ - taken_;
    taken_ = size_;
    return n;
  }

 private:
  const char* bytes_ = nullptr;
  std::size_t size_ = 0;
  std::size_t taken_ = 0;  // invariant: taken_ <= size_
};

}  // namespace keydist
