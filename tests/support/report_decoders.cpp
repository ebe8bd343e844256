// ISA-L inflates one gzip member a call (checking its trailer); zstd's streaming decoder reads
// frames one after another and fails on a truncated or damaged one.
#include "support/report_decoders.h"

#include <isa-l/igzip_lib.h>
#include <zstd.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace keydist::support {

std::optional<std::string> gunzipAll(std::string_view data) {
  std::string out;
  std::vector<std::uint8_t> chunk(1 << 16);
  auto state = std::make_unique<inflate_state>();
  std::size_t at = 0;
  while (at < data.size()) {
    isal_inflate_init(state.get());
    state->crc_flag = ISAL_GZIP;
    state->next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(data.data() + at));
    state->avail_in = static_cast<std::uint32_t>(data.size() - at);
    do {
      state->next_out = chunk.data();
      state->avail_out = static_cast<std::uint32_t>(chunk.size());
      if (isal_inflate(state.get()) != ISAL_DECOMP_OK) return std::nullopt;
      out.append(reinterpret_cast<char*>(chunk.data()), chunk.size() - state->avail_out);
      if (state->block_state != ISAL_BLOCK_FINISH && state->avail_in == 0 && state->avail_out > 0) {
        return std::nullopt;  // the member is cut short
      }
    } while (state->block_state != ISAL_BLOCK_FINISH);
    at = data.size() - state->avail_in;
  }
  return out;
}

std::optional<std::string> unzstdAll(std::string_view data) {
  std::unique_ptr<ZSTD_DStream, decltype(&ZSTD_freeDStream)> stream(ZSTD_createDStream(),
                                                                    ZSTD_freeDStream);
  std::string out;
  std::vector<char> chunk(ZSTD_DStreamOutSize());
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  std::size_t left = 0;
  // On while input is left, or the last call filled the output: it may hold more back.
  for (bool full = false; in.pos < in.size || full;) {
    ZSTD_outBuffer buffer{chunk.data(), chunk.size(), 0};
    left = ZSTD_decompressStream(stream.get(), &buffer, &in);
    if (ZSTD_isError(left)) return std::nullopt;
    out.append(chunk.data(), buffer.pos);
    full = buffer.pos == buffer.size;
  }
  if (left != 0 || data.empty()) return std::nullopt;  // a frame is cut short, or there is none
  return out;
}

bool isBgzf(std::string_view data) {
  static constexpr std::string_view kEnd(
      "\x1f\x8b\x08\x04\0\0\0\0\0\xff\x06\0BC\x02\0\x1b\0\x03\0\0\0\0\0\0\0\0\0", 28);
  std::size_t at = 0;
  while (data.size() - at >= 18) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[at + i]); };
    if (byte(0) != 0x1f || byte(1) != 0x8b || byte(3) != 4 || byte(10) != 6 || byte(12) != 'B' ||
        byte(13) != 'C' || byte(14) != 2) {
      return false;
    }
    const std::size_t size = (byte(16) | byte(17) << 8) + 1;
    if (size > data.size() - at) return false;
    at += size;
  }
  return at == data.size() && data.size() >= kEnd.size() && data.ends_with(kEnd);
}

}  // namespace keydist::support
