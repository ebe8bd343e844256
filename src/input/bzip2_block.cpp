// The magic search looks at whole bytes: for a magic to begin at bit s of byte i, byte i + 1
// must hold one of sixteen values (eight shifts, two magics), so only those bytes are looked at
// closely, and the compressed stream is searched at several hundred megabytes a second.
#include "input/bzip2_block.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <new>

namespace keydist {
namespace {

constexpr std::uint64_t kMask48 = (std::uint64_t{1} << 48) - 1;

// For each value of the byte after the one a magic begins in: the shifts it may begin at.
constexpr std::array<std::uint8_t, 256> secondBytes() {
  std::array<std::uint8_t, 256> table{};
  for (std::uint64_t magic : {kBzip2BlockMagic, kBzip2EndMagic}) {
    for (int s = 0; s < 8; ++s) table[(magic >> (32 + s)) & 0xff] |= std::uint8_t(1u << s);
  }
  return table;
}
constexpr std::array<std::uint8_t, 256> kSecondBytes = secondBytes();

std::uint64_t bigEndian64(const std::uint8_t* bytes, std::size_t available) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) value = value << 8 | (i < available ? bytes[i] : 0);
  return value;
}

class BitWriter {
 public:
  explicit BitWriter(std::vector<char>& out) : out_(out) {}
  void put(std::uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      if (used_ == 0) out_.push_back(0);
      if ((value >> i) & 1) out_.back() = static_cast<char>(out_.back() | (0x80 >> used_));
      used_ = (used_ + 1) % 8;
    }
  }
  // `bits` bits from bit `offset` of `bytes`, a byte at a time where the output is aligned.
  void copy(const std::uint8_t* bytes, std::uint64_t offset, std::uint64_t bits) {
    const std::uint8_t* from = bytes + offset / 8;
    const unsigned shift = offset % 8;
    std::uint64_t whole = used_ == 0 ? bits / 8 : 0;
    const std::size_t at = out_.size();
    out_.resize(at + whole);
    for (std::uint64_t i = 0; i < whole; ++i) {
      const unsigned next = shift ? from[i + 1] >> (8 - shift) : 0;
      out_[at + i] = static_cast<char>((from[i] << shift | next) & 0xff);
    }
    for (std::uint64_t bit = offset + whole * 8; bit < offset + bits; ++bit) {
      put((bytes[bit / 8] >> (7 - bit % 8)) & 1, 1);
    }
  }

 private:
  std::vector<char>& out_;
  int used_ = 0;  // bits used in the last byte
};

}  // namespace

std::uint64_t findBzip2Magic(const std::uint8_t* bytes, std::uint64_t from, std::uint64_t bits) {
  if (bits < 48) return bits;
  const std::uint64_t last = bits - 48;  // the last bit a whole magic can begin at
  const std::size_t size = (bits + 7) / 8;
  for (std::uint64_t i = from / 8; i * 8 <= last; ++i) {
    if (i + 1 >= size) break;
    std::uint8_t shifts = kSecondBytes[bytes[i + 1]];
    if (shifts == 0) continue;
    const std::uint64_t window = bigEndian64(bytes + i, size - i);
    for (int s = 0; s < 8; ++s) {
      const std::uint64_t at = i * 8 + s;
      if (!((shifts >> s) & 1) || at < from || at > last) continue;
      const std::uint64_t value = (window >> (16 - s)) & kMask48;
      if (value == kBzip2BlockMagic || value == kBzip2EndMagic) return at;
    }
  }
  return bits;
}

std::uint32_t bzip2BlockCrc(const std::uint8_t* bytes, std::uint64_t offset) {
  std::uint32_t crc = 0;
  for (std::uint64_t bit = offset + 48; bit < offset + 80; ++bit) {
    crc = crc << 1 | ((bytes[bit / 8] >> (7 - bit % 8)) & 1);
  }
  return crc;
}

void wrapBzip2Block(const std::uint8_t* bytes, std::uint64_t offset, std::uint64_t bits, char level,
                    bool close, std::vector<char>& wrapped) {
  wrapped.assign({'B', 'Z', 'h', level});
  BitWriter writer(wrapped);
  writer.copy(bytes, offset, bits);
  if (close) {
    writer.put(kBzip2EndMagic, 48);
    // A segment too short to hold the CRC holds no block; what is put there then makes no odds.
    writer.put(bits >= 80 ? bzip2BlockCrc(bytes, offset) : 0, 32);
  }
}

void* Bzip2Memory::take(std::size_t size) {
  Area* free = nullptr;
  for (Area& area : areas_) {
    if (area.taken) continue;
    if (area.size >= size) {
      area.taken = true;
      return area.bytes.get();
    }
    free = &area;
  }
  if (free == nullptr) free = &areas_.emplace_back();
  free->bytes.reset(new (std::nothrow) char[size]);
  free->size = free->bytes ? size : 0;
  free->taken = free->bytes != nullptr;
  return free->bytes.get();
}

void Bzip2Memory::give(void* pointer) {
  for (Area& area : areas_) {
    if (area.bytes.get() == pointer) area.taken = false;
  }
}

bool Bzip2BlockDecoder::start(const std::vector<char>& wrapped) {
  stop();
  stream_ = bz_stream{};
  stream_.opaque = &memory_;
  stream_.bzalloc = [](void* memory, int items, int size) {
    return static_cast<Bzip2Memory*>(memory)->take(static_cast<std::size_t>(items) *
                                                   static_cast<std::size_t>(size));
  };
  stream_.bzfree = [](void* memory, void* pointer) {
    static_cast<Bzip2Memory*>(memory)->give(pointer);
  };
  if (BZ2_bzDecompressInit(&stream_, 0, 0) != BZ_OK) return false;
  started_ = true;
  stream_.next_in = const_cast<char*>(wrapped.data());
  stream_.avail_in = static_cast<unsigned>(wrapped.size());
  return true;
}

void Bzip2BlockDecoder::stop() {
  if (started_) BZ2_bzDecompressEnd(&stream_);
  started_ = false;
}

Bzip2BlockDecoder::Step Bzip2BlockDecoder::decode(char* out, std::size_t capacity,
                                                  std::size_t& produced) {
  for (;;) {
    const auto room = static_cast<unsigned>(std::min<std::size_t>(capacity - produced, UINT_MAX));
    if (room == 0) return Step::more;
    stream_.next_out = out + produced;
    stream_.avail_out = room;
    const unsigned inBefore = stream_.avail_in;
    const int result = BZ2_bzDecompress(&stream_);
    produced += room - stream_.avail_out;
    if (result == BZ_STREAM_END) return Step::done;
    if (result != BZ_OK) return Step::failed;
    if (stream_.avail_out == room && stream_.avail_in == inBefore) return Step::cutShort;
  }
}

Bzip2BlockDecoder::Step Bzip2BlockDecoder::check() {
  std::vector<char> scratch(1 << 16);
  for (;;) {
    std::size_t produced = 0;
    const Step step = decode(scratch.data(), scratch.size(), produced);
    if (step != Step::more) return step;
  }
}

}  // namespace keydist
