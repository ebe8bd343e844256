// A deflate decoder that can start at any block boundary of a stream, with the 32 KiB before it
// unknown: a back-reference into that window gives a placeholder (kPlaceholder + the window
// position) instead of a byte, and copies of placeholders stay placeholders. It stops at every
// block end, when its output is full and when its input runs short, always between two symbols,
// so the caller knows exactly where each block ends and can carry the state on. It is at least
// as strict as ISA-L: data it takes, ISA-L takes too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/unset_buffer.h"
#include "input/gzip/deflate_header.h"

namespace keydist {

constexpr std::size_t kDeflateWindow = 32768;
// Output units below this are bytes; kPlaceholder + i is byte i of the window before the start
// (i = kDeflateWindow - 1 is the byte right before it).
constexpr std::uint16_t kPlaceholder = 256;
class DeflateDecoder {
 public:
  enum class Stop { blockEnd, streamEnd, outputFull, needInput, bad };

  // `outputCapacity` units are decoded before outputFull (at least 258 more fit).
  explicit DeflateDecoder(std::size_t outputCapacity);

  // Starts at the block header at file bit `bit`, the window before it all placeholders.
  void start(std::uint64_t bit);
  void setInput(const DeflateInput& input) { input_ = input; }
  // Decodes until one of the stops; after bad, the state is not to be used again.
  Stop decode();

  std::uint64_t bit() const { return bit_; }
  bool atBlockStart() const { return !inBlock_; }
  bool ended() const { return ended_; }
  // The units decoded since start() or restart().
  const std::uint16_t* output() const { return out_.data() + kDeflateWindow; }
  std::size_t outputSize() const { return end_ - kDeflateWindow; }
  // Forgets the output; the history of what follows is `window`'s last `known` bytes, the
  // units before them placeholders (kPlaceholder, standing for no byte).
  void restart(const std::uint8_t* window, std::size_t known);

 private:
  Stop readHeader();
  Stop readDynamicHeader(std::uint64_t& at);
  Stop copyStored();
  Stop decodeSymbols();
  std::uint64_t peek(std::uint64_t at) const;
  std::uint64_t endBit() const { return input_.firstBit + 8 * std::uint64_t{input_.size}; }

  UnsetBuffer<std::uint16_t> out_;  // written before it is read: see start()
  std::size_t end_ = kDeflateWindow;   // units in out_
  std::size_t limit_;                  // outputFull once end_ passes this
  DeflateInput input_;
  std::uint64_t bit_ = 0;
  bool inBlock_ = false;
  bool final_ = false;  // the current (or last) block is the stream's last
  bool ended_ = false;
  bool stored_ = false;
  std::uint32_t storedLeft_ = 0;
  HuffmanTable literals_, distances_;
};

}  // namespace keydist
