// Each member is compressed in one call with room for the worst case, so no loop is needed.
#include "support/gzip_maker.h"

#include <isa-l/igzip_lib.h>

#include <cstdint>
#include <stdexcept>

namespace keydist::support {

// Turns bytes into gzip data in memory: gzipMembers slices its input at the cuts, has each slice
// deflated on its own and joins the results, and a slice that does not finish throws.
std::string deflated(std::string_view piece, int level, int gzipFlag) {
  std::vector<std::uint8_t> levelBuffer(ISAL_DEF_LVL3_DEFAULT);
  // An empty piece still gets 1024 bytes for header and trailer; 8000 bytes get 10024.
  std::string out(piece.size() + piece.size() / 8 + 1024, '\0');
  isal_zstream stream;
  isal_deflate_init(&stream);
  stream.gzip_flag = static_cast<std::uint16_t>(gzipFlag);
  stream.level = static_cast<std::uint32_t>(level);
  stream.level_buf = levelBuffer.data();
  stream.level_buf_size = static_cast<std::uint32_t>(levelBuffer.size());
  // Set before the only call, so that it also writes the last block and the trailer.
  stream.end_of_stream = 1;
  stream.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(piece.data()));
  stream.avail_in = static_cast<std::uint32_t>(piece.size());
  stream.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  stream.avail_out = static_cast<std::uint32_t>(out.size());
  // COMP_OK alone can also mean that the output filled up, so the end state is checked too.
  if (isal_deflate(&stream) != COMP_OK || stream.internal_state.state != ZSTATE_END) {
    throw std::runtime_error("deflate did not finish a member");
  }
  out.resize(stream.total_out);
  return out;
}

namespace {

std::string gzipMember(std::string_view piece, int level) {
  return deflated(piece, level, IGZIP_GZIP);
}

}  // namespace

std::string gzipMembers(std::string_view data, const std::vector<std::size_t>& cuts, int level) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    out += gzipMember(data.substr(from, cut - from), level);
    from = cut;
  }
  return out + gzipMember(data.substr(from), level);
}

}  // namespace keydist::support
