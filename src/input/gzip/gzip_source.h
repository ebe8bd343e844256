// Gzip data inflated as it is read, through ISA-L: every member of the file, one after another,
// to the end of the last, so bgzip files and concatenated .gz files give all of their bytes.
// Memory is fixed at construction: one input buffer, one output piece and one inflate state. A
// file that ends inside a member, or whose data or checksums are wrong, is a read error, told
// only after every byte inflated before it went out. It can also take over part way through a
// file, after members another reader has inflated, with the same bytes and messages from there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/byte_io.h"
#include "input/piece_source.h"

struct inflate_state;

namespace keydist {

// True when `bytes` begins with the two bytes every gzip member begins with.
bool startsWithGzipMagic(const char* bytes, std::size_t size);

// The length of the member header at the front of `bytes` (RFC 1952: ten fixed bytes, then the
// optional extra field, name, comment and header CRC the flags announce), or 0 while it runs on
// past `size`.
std::size_t gzipHeaderLength(const std::uint8_t* bytes, std::size_t size);

// Where a GzipSource starts: at the file's first byte, or right after `membersBefore` whole
// members that took the file's first `offsetBefore` bytes, its source then holding the bytes
// after them. Messages count members and bytes of the whole file either way.
struct GzipStart {
  std::uint64_t membersBefore = 0;
  std::uint64_t offsetBefore = 0;
};

class GzipSource final : public PieceSource {
 public:
  static constexpr std::size_t kDefaultInputSize = 256 * 1024;

  explicit GzipSource(ByteSource& compressed, std::size_t inputSize = kDefaultInputSize,
                      GzipStart start = {});
  ~GzipSource() override;
  GzipSource(const GzipSource&) = delete;
  GzipSource& operator=(const GzipSource&) = delete;

  // Reads and lends hand out the bytes inflated into the output piece (lent bytes are valid
  // until the next call): at least one unless the last member has ended (0) or reading or
  // inflating failed (-1, for this call and every later one; failure() tells why).
  int error() const override;
  std::string failure() const override;

 private:
  enum class Fault { none, compressedSource, truncated, corrupt, trailingData };

  std::ptrdiff_t inflatePiece();
  void advance() override;
  bool refillInput();
  bool gatherHeader();
  bool startNextMember();
  std::ptrdiff_t fail(Fault fault, int inflateResult = 0);

  ByteSource& compressed_;
  std::vector<std::uint8_t> input_;
  std::unique_ptr<inflate_state> state_;
  // ISA-L is always given this piece to fill, whatever a caller asks for: what it makes of damage
  // (how many bytes come before it) then depends on the file alone.
  std::vector<std::uint8_t> output_;
  bool inputEnded_ = false;        // the compressed source said end; it is not asked again
  bool sourceFailed_ = false;      // ... or failed: told once the bytes before it are inflated
  std::uint64_t inputOffset_ = 0;  // compressed bytes read so far, whether inflated or not
  std::uint64_t member_ = 1;       // the member being inflated, counted from 1
  bool betweenMembers_ = false;    // started after whole members: the next bytes begin another
  bool headerPending_ = true;      // the member's header is not yet whole in the input buffer
  Fault fault_ = Fault::none;
  int inflateResult_ = 0;          // ISA-L's code for a corrupt fault
  std::uint64_t faultOffset_ = 0;  // about where in the file the fault was met
};

}  // namespace keydist
