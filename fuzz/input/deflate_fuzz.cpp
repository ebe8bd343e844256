// keydist's deflate decoder against zlib's inflate on arbitrary bytes as raw deflate data: once
// from bit 0 with an empty window, once from a block boundary zlib stopped at, with the real
// window before it. Both must find the data whole or not alike and give the same bytes up to
// where zlib stops: at damage well before the data's end, the very same bytes; at a cut, at least
// zlib's (the decoder reads the padding after the input before it finds the input ended); a
// whole stream must end at zlib's byte. A back-reference before the data is damage to both.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "input/gzip/deflate_decoder.h"

namespace {

using keydist::DeflateDecoder;
using keydist::kDeflateWindow;

// Output past this is not compared: deflate makes up to 1032 bytes of one.
constexpr std::size_t kMostOutput = 1 << 22;

enum class Verdict { whole, damaged, cutShort, tooLong };

struct Boundary {
  std::uint64_t bit;   // where a block begins
  std::size_t output;  // the bytes decoded before it
};

struct Decoded {
  Verdict verdict = Verdict::cutShort;
  std::string bytes;
  std::uint64_t inputUsed = 0;       // bytes taken, for a whole stream
  std::vector<Boundary> boundaries;  // zlib's only
};

Decoded inflateWithZlib(const std::uint8_t* data, std::size_t size) {
  Decoded out;
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) std::abort();
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  std::vector<unsigned char> buffer(1 << 16);
  out.boundaries.push_back({0, 0});
  for (;;) {
    z.next_out = buffer.data();
    z.avail_out = static_cast<uInt>(buffer.size());
    // Z_BLOCK: it stops after each block's end, where the next block's bit is known.
    const int result = inflate(&z, Z_BLOCK);
    out.bytes.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - z.avail_out);
    if (result == Z_STREAM_END) {
      out.verdict = Verdict::whole;
      break;
    }
    if (result != Z_OK) {
      out.verdict = result == Z_BUF_ERROR ? Verdict::cutShort : Verdict::damaged;
      break;
    }
    if (out.bytes.size() > kMostOutput) {
      out.verdict = Verdict::tooLong;
      break;
    }
    const std::uint64_t bit = 8 * std::uint64_t{z.total_in} - (z.data_type & 7);
    // 128: at a block's start; 64: the block that ended was the last (no block starts there).
    if ((z.data_type & 192) == 128 && bit != out.boundaries.back().bit) {
      out.boundaries.push_back({bit, out.bytes.size()});
    }
  }
  out.inputUsed = z.total_in;
  inflateEnd(&z);
  return out;
}

// From the block at `bit`, after `history` (none: every back-reference reaches before the data).
Decoded decodeOurs(const std::vector<std::uint8_t>& padded, std::size_t size, std::uint64_t bit,
                   const std::string& history) {
  Decoded out;
  DeflateDecoder decoder(1 << 16);
  std::vector<std::uint8_t> window(kDeflateWindow);
  const auto keepWindow = [&](const std::string& bytes) {
    const std::size_t known = std::min(bytes.size(), kDeflateWindow);
    std::copy(bytes.end() - static_cast<std::ptrdiff_t>(known), bytes.end(),
              window.end() - static_cast<std::ptrdiff_t>(known));
    return known;
  };
  decoder.start(bit);
  if (!history.empty()) decoder.restart(window.data(), keepWindow(history));
  decoder.setInput({padded.data(), size, 0, true});
  std::string all = history;
  for (;;) {
    const DeflateDecoder::Stop stop = decoder.decode();
    if (stop == DeflateDecoder::Stop::blockEnd) continue;
    if (stop == DeflateDecoder::Stop::needInput) std::abort();  // the input was its last
    const std::uint16_t* units = decoder.output();
    for (std::size_t i = 0; i < decoder.outputSize(); ++i) {
      // A placeholder stands for a byte before the data: zlib's "distance too far back".
      if (units[i] >= keydist::kPlaceholder) {
        out.verdict = Verdict::damaged;
        out.bytes = all.substr(history.size());
        return out;
      }
      all.push_back(static_cast<char>(units[i]));
    }
    out.bytes = all.substr(history.size());
    if (out.bytes.size() > kMostOutput) {
      out.verdict = Verdict::tooLong;
      return out;
    }
    if (stop == DeflateDecoder::Stop::outputFull) {
      decoder.restart(window.data(), keepWindow(all));
      continue;
    }
    out.verdict = stop == DeflateDecoder::Stop::streamEnd ? Verdict::whole : Verdict::damaged;
    out.inputUsed = (decoder.bit() + 7) / 8;
    return out;
  }
}

void compare(const Decoded& ours, const std::string& zlibBytes, Verdict zlibVerdict,
             std::uint64_t zlibInputUsed, std::size_t size) {
  const std::size_t common = std::min(ours.bytes.size(), zlibBytes.size());
  if (ours.bytes.compare(0, common, zlibBytes, 0, common) != 0) std::abort();
  if (ours.verdict == Verdict::tooLong || zlibVerdict == Verdict::tooLong) return;
  if ((ours.verdict == Verdict::whole) != (zlibVerdict == Verdict::whole)) std::abort();
  if (zlibVerdict == Verdict::whole) {
    if (ours.bytes != zlibBytes || ours.inputUsed != zlibInputUsed) std::abort();
  } else if (zlibVerdict == Verdict::damaged && zlibInputUsed + 16 < size) {
    if (ours.bytes.size() != zlibBytes.size()) std::abort();
  } else if (ours.bytes.size() < zlibBytes.size()) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte chooses the block boundary and fills the padding; the rest is the data.
  if (size < 1) return 0;
  const std::uint8_t choice = data[0];
  ++data;
  --size;
  std::vector<std::uint8_t> padded(data, data + size);
  padded.resize(size + keydist::kDeflateInputPadding, choice);

  const Decoded zlib = inflateWithZlib(data, size);
  compare(decodeOurs(padded, size, 0, {}), zlib.bytes, zlib.verdict, zlib.inputUsed, size);

  // From a later block boundary, the bytes before it as the window.
  if (zlib.boundaries.size() < 2) return 0;
  const Boundary& at = zlib.boundaries[1 + choice % (zlib.boundaries.size() - 1)];
  const Decoded ours = decodeOurs(padded, size, at.bit, zlib.bytes.substr(0, at.output));
  compare(ours, zlib.bytes.substr(at.output), zlib.verdict, zlib.inputUsed, size);
  return 0;
}
