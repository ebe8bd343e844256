// ISA-L's inflater started at any block boundary of a raw deflate stream whose window is known,
// and able to tell whether it stands exactly at a chosen block boundary: it is given the input
// only up to the byte holding that bit, and once it took all of it, its block state and the bits
// it holds back say where it is. The decoding itself is ISA-L's, at full speed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "input/gzip/deflate_header.h"

struct inflate_state;

namespace keydist {

class IsalBlockInflater {
 public:
  enum class Stop { reached, passed, outputFull, needInput, streamEnd, bad };

  IsalBlockInflater();
  ~IsalBlockInflater();
  IsalBlockInflater(const IsalBlockInflater&) = delete;
  IsalBlockInflater& operator=(const IsalBlockInflater&) = delete;

  // Starts at the block header at file bit `bit`, which `input` holds; the stream's history is
  // the `known` bytes before `historyEnd`.
  void start(const DeflateInput& input, std::uint64_t bit, const std::uint8_t* historyEnd,
             std::size_t known);
  // More input, from a file byte at or before inputByte() on.
  void setInput(const DeflateInput& input);
  // Decodes into out[produced, capacity) until the output is full, the input runs short, the
  // stream ends or, before that, the input before file bit `until` is taken whole. Then, with
  // `checkBlock`, reached when the decoding stands at a block start exactly at `until` and
  // passed when not (also at the start of a fixed-Huffman block, whose header ISA-L reads with
  // its first symbols' bits: guessed starts are never fixed-Huffman blocks); without it (`until` a
  // multiple of 8), reached.
  Stop decode(std::uint8_t* out, std::size_t capacity, std::size_t& produced, std::uint64_t until,
              bool checkBlock);

  // The file bit of the next bit the decoding needs.
  std::uint64_t bit() const;
  // The file byte the inflater takes next (the bits before it may still be held back).
  std::uint64_t inputByte() const { return nextByte_; }
  bool atBlockStart() const;
  bool ended() const;

 private:
  std::unique_ptr<inflate_state> state_;
  DeflateInput input_;
  std::uint64_t nextByte_ = 0;
};

}  // namespace keydist
