// xz data decompressed as it is read, through liblzma: every stream of the file, one after
// another, with the null stream padding the format allows between and after them, as `xz -dc`
// reads a file. Each stream's integrity check (CRC-32, CRC-64 or SHA-256) is verified. Memory is
// fixed once the first stream has set up its dictionary: one input buffer and one decoder. In a
// regular file, a stream whose blocks say their sizes (as a threaded xz writes them) goes to
// liblzma's threaded decoder; should it fail, the stream is decoded again from its start on one
// thread, and what comes after the bytes already handed out, and the fault, are that decoder's,
// so bytes and messages never depend on the number of threads (liblzma 5.4.1's threaded decoder
// hands out a varying number of the bytes before damage).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/byte_io.h"
#include "input/compressed_input.h"

namespace keydist {

// Where an XzSource begins when it takes over part way through a file: the streams before it and
// their bytes, so that its messages count streams and bytes from the file's start.
struct XzStart {
  std::uint64_t streamsBefore = 0;
  std::uint64_t offsetBefore = 0;
};

class XzSource final : public ByteSource {
 public:
  static constexpr std::size_t kDefaultInputSize = 256 * 1024;
  // What the threaded decoder may hold at most, its threads' buffers and dictionaries together;
  // blocks that need more are decoded by fewer threads, down to one.
  static constexpr std::uint64_t kThreadedMemory = 40u << 20;

  // With `positioned`, the same file read at any offset, `workers` threads beside the reading
  // one decode a stream of sized blocks (with none, one thread of liblzma's own does).
  explicit XzSource(ByteSource& compressed, std::size_t inputSize = kDefaultInputSize,
                    unsigned workers = 0, PositionedFile* positioned = nullptr, XzStart start = {});
  ~XzSource() override;
  XzSource(const XzSource&) = delete;
  XzSource& operator=(const XzSource&) = delete;

  // Decompresses into `buffer`: at least one byte unless the last stream has ended (0) or
  // reading or decompressing failed (-1, for this call and every later one; failure() tells why).
  std::ptrdiff_t read(char* buffer, std::size_t capacity) override;
  int error() const override;
  std::string failure() const override;

 private:
  struct Decoder;  // liblzma's stream, kept out of this header

  bool skipPadding(std::uint64_t& padding);
  bool startStream();
  bool blocksSayTheirSizes();
  void decodeStep();
  void decodeAgain();
  std::ptrdiff_t readAgain(char* buffer, std::size_t capacity);
  void fail(DecodeFault::Kind kind, std::string reason = {});

  CompressedInput input_;
  std::unique_ptr<Decoder> decoder_;
  const unsigned workers_;
  PositionedFile* const positioned_;
  const std::size_t inputSize_;
  std::uint64_t streamOut_ = 0;        // bytes of the current stream decoded so far
  std::unique_ptr<ByteSource> range_;  // the file from the failed stream's start on
  std::unique_ptr<XzSource> again_;    // the one-thread decoder that took over there
  static constexpr std::size_t kAgainOutSize = 1 << 20;
  std::vector<char> againOut_;  // its bytes, asked for kAgainOutSize at a time
  std::size_t againSize_ = 0, againTaken_ = 0;
  std::uint64_t skipLeft_ = 0;      // of its bytes, those handed out before it took over
  bool threaded_ = false;           // the current stream goes through the threaded decoder
  std::uint64_t streamOffset_ = 0;  // where in the file the current stream began
  bool readFailed_ = false;         // reading the file failed: the decoder is drained, then fails
  bool betweenStreams_ = true;      // the last stream has ended (or none began): padding or another
  std::uint64_t stream_ = 0;        // streams begun so far
  DecodeFault fault_;
};

}  // namespace keydist
