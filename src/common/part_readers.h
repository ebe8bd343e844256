// The bytes of a genome split into parts, each part read from its start by a reader of its own:
// a plain file's bytes at their offsets, or a 2bit file's text from a sequence on. A reader for
// a part's thread has a failure state of its own, so each thread is told only its own failures.
#pragma once

#include <cstdint>
#include <memory>

#include "common/byte_io.h"

namespace keydist {

class PartReaders {
 public:
  virtual ~PartReaders() = default;
  // The genome's bytes [begin, end) (begin a part's start) through a reader of their own, which a
  // part's thread may use while others read; null when none can be made.
  virtual std::unique_ptr<ByteSource> own(std::uint64_t begin, std::uint64_t end) = 0;
  // The same bytes through the run's own reader, for the writing side's thread only.
  virtual std::unique_ptr<ByteSource> shared(std::uint64_t begin, std::uint64_t end) = 0;
  // Where the last part ends.
  virtual std::uint64_t end() const = 0;
};

// A plain file's parts: its bytes [begin, end), read at their offsets.
class FileParts final : public PartReaders {
 public:
  explicit FileParts(PositionedFile& file) : file_(file) {}
  std::unique_ptr<ByteSource> own(std::uint64_t begin, std::uint64_t end) override {
    std::unique_ptr<PositionedFile> reader = file_.anotherReader();
    if (!reader) return nullptr;
    PositionedFile& file = *reader;
    return std::make_unique<Range>(std::move(reader), file, begin, end);
  }
  std::unique_ptr<ByteSource> shared(std::uint64_t begin, std::uint64_t end) override {
    return std::make_unique<Range>(nullptr, file_, begin, end);
  }
  std::uint64_t end() const override { return file_.size(); }

 private:
  class Range final : public ByteSource {
   public:
    Range(std::unique_ptr<PositionedFile> owned, PositionedFile& file, std::uint64_t begin,
          std::uint64_t end)
        : owned_(std::move(owned)), range_(file, begin), bytes_(range_, end - begin) {}
    std::ptrdiff_t read(char* buffer, std::size_t capacity) override {
      return bytes_.read(buffer, capacity);
    }
    int error() const override { return bytes_.error(); }
    std::string failure() const override { return bytes_.failure(); }

   private:
    std::unique_ptr<PositionedFile> owned_;  // null: the range reads the run's own file
    PositionedRange range_;
    LimitedSource bytes_;
  };

  PositionedFile& file_;
};

}  // namespace keydist
