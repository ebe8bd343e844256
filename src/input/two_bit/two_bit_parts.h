// A checked 2bit genome's text in two parts, for a scan split between threads: the first is the
// checked source's own text up to the meeting sequence (the middle one of the index), the second
// the text from that sequence on, made by a second source through a reader of its own. Each
// sequence is one line, so the parts can only meet at a sequence.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "common/part_readers.h"
#include "input/two_bit/two_bit_source.h"

namespace keydist {

class TwoBitParts final : public PartReaders {
 public:
  // `checked` has passed its check and reads `file`.
  TwoBitParts(PositionedFile& file, const TwoBitSource& checked) : file_(file), checked_(checked) {}

  // Where the parts begin: 0, and the meeting sequence's text when sequences come before it.
  std::vector<std::uint64_t> starts() const {
    if (checked_.textBeforeMeeting() == 0) return {0};
    return {0, checked_.textBeforeMeeting()};
  }

  // Only the meeting sequence's text starts a later part; each runs to the end of the text.
  std::unique_ptr<ByteSource> own(std::uint64_t, std::uint64_t) override {
    std::unique_ptr<PositionedFile> reader = file_.anotherReader();
    if (!reader) return nullptr;
    return std::make_unique<Text>(std::move(reader), checked_);
  }
  std::unique_ptr<ByteSource> shared(std::uint64_t, std::uint64_t) override {
    return std::make_unique<TwoBitSource>(file_, checked_);
  }
  std::uint64_t end() const override { return std::numeric_limits<std::uint64_t>::max(); }

 private:
  // The later part's text through a reader that it owns.
  class Text final : public ByteSource {
   public:
    Text(std::unique_ptr<PositionedFile> reader, const TwoBitSource& checked)
        : reader_(std::move(reader)), text_(*reader_, checked) {}
    std::ptrdiff_t read(char* buffer, std::size_t capacity) override {
      return text_.read(buffer, capacity);
    }
    int error() const override { return text_.error(); }
    std::string failure() const override { return text_.failure(); }

   private:
    std::unique_ptr<PositionedFile> reader_;
    TwoBitSource text_;
  };

  PositionedFile& file_;
  const TwoBitSource& checked_;
};

}  // namespace keydist
