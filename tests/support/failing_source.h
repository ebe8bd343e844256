// A genome source that breaks: it hands out the first `good` bytes of its text, at most `chunk`
// at a time, and then fails every read with EIO. Reading on and on after the failure, as a scan
// that never stops would, fails the test. The same file read at any offset breaks at the same
// byte.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>

#include "common/byte_io.h"

namespace keydist::support {

class FailingSource final : public ByteSource {
 public:
  explicit FailingSource(std::string bytes, std::size_t good = std::string::npos,
                         std::size_t chunk = std::string::npos)
      : bytes_(std::move(bytes)), good_(std::min(good, bytes_.size())), chunk_(chunk) {}

  std::ptrdiff_t read(char* buffer, std::size_t capacity) override {
    if (given_ == good_) {
      if (++readsAfterFailing_ > 100) ADD_FAILURE() << "read again and again after failing";
      return -1;
    }
    std::size_t n = std::min({capacity, chunk_, good_ - given_});
    bytes_.copy(buffer, n, given_);
    given_ += n;
    return static_cast<std::ptrdiff_t>(n);
  }
  int error() const override { return given_ == good_ ? EIO : 0; }

 private:
  std::string bytes_;
  std::size_t good_;  // invariant: good_ <= bytes_.size()
  std::size_t chunk_;
  std::size_t given_ = 0;  // invariant: given_ <= good_
  int readsAfterFailing_ = 0;
};

// A file read at any offset that fails every read reaching past its first `good` bytes, after
// handing over those: what a scan of a file with a bad sector meets.
class FailingPositionedFile final : public PositionedFile {
 public:
  FailingPositionedFile(std::string bytes, std::size_t good)
      : bytes_(std::move(bytes)), good_(std::min(good, bytes_.size())) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::ptrdiff_t readAt(char* buffer, std::size_t capacity, std::uint64_t offset) override {
    if (offset >= bytes_.size()) return 0;
    if (offset >= good_) {
      error_ = EIO;
      return -1;
    }
    const std::size_t n = std::min<std::uint64_t>(capacity, good_ - offset);
    bytes_.copy(buffer, n, offset);
    return static_cast<std::ptrdiff_t>(n);
  }
  int error() const override { return error_; }
  std::unique_ptr<PositionedFile> anotherReader() override {
    return std::make_unique<FailingPositionedFile>(bytes_, good_);
  }

 private:
  std::string bytes_;
  std::size_t good_;
  int error_ = 0;
};

}  // namespace keydist::support
