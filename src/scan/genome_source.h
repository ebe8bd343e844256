// The genome file's bytes as the genome holds them. A file that begins with the gzip magic is
// inflated while it is read, whatever its name; any other file is handed on byte for byte. The
// choice is made once, on the first read, from the file's first two bytes, which are then
// handed on like any others, so the file is read once, front to back, and may be a pipe.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "common/byte_io.h"
#include "scan/gzip_source.h"

namespace keydist {

class GenomeSource final : public ByteSource {
 public:
  explicit GenomeSource(ByteSource& file,
                        std::size_t compressedBufferSize = GzipSource::kDefaultInputSize);

  std::ptrdiff_t read(char* buffer, std::size_t capacity) override;
  int error() const override;
  std::string failure() const override;
  // Known after the first read: whether the file is gzip data.
  bool compressed() const { return gzip_ != nullptr; }

 private:
  // The file with its first bytes put back in front.
  class Replay final : public ByteSource {
   public:
    explicit Replay(ByteSource& file) : file_(file) {}
    std::ptrdiff_t read(char* buffer, std::size_t capacity) override;
    int error() const override { return file_.error(); }
    std::string failure() const override { return file_.failure(); }

    ByteSource& file_;
    char head_[2] = {};
    std::size_t headSize_ = 0;  // bytes of head_ not yet handed on
    bool failed_ = false;       // a read failed while head_ was being filled or handed on
  };

  void sniff();

  Replay replay_;
  std::size_t compressedBufferSize_;
  std::unique_ptr<GzipSource> gzip_;  // set when the file is gzip data
  ByteSource* bytes_ = nullptr;       // where reads go once the first two bytes are known
};

}  // namespace keydist
