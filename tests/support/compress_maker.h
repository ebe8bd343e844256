// zstd, xz and bzip2 data made in the tests from bytes they choose, by each format's own library:
// one frame or stream per piece between the given cuts, like gzipMembers, plus the extra bytes
// each format allows between them (zstd skippable frames, xz stream padding).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace keydist::support {

// `data` cut at the offsets in `cuts` (ascending, each at most data.size()); each piece becomes
// one complete frame or stream. Equal cuts give empty ones.
std::string zstdFrames(std::string_view data, const std::vector<std::size_t>& cuts = {},
                       int level = 3, bool checksum = true);
// `check` is the stream's integrity check by its xz ID: 0 none, 1 CRC-32, 4 CRC-64, 10 SHA-256.
std::string xzStreams(std::string_view data, const std::vector<std::size_t>& cuts = {},
                      std::uint32_t preset = 1, int check = 4);
std::string bzip2Streams(std::string_view data, const std::vector<std::size_t>& cuts = {},
                         int blockSize = 9);
// One bzip2 stream with a block per piece between the cuts (each cut flushes a block), so that
// blocks of a few bytes can be made; a piece larger than the block size takes several.
std::string bzip2Blocks(std::string_view data, const std::vector<std::size_t>& cuts,
                        int blockSize = 9);

// `data` through a compressor's command line (reading standard input, writing standard output),
// as a user's tool writes it; nothing when the command's program is not installed.
std::optional<std::string> throughTool(const std::string& command, std::string_view data);

// A skippable frame holding `payload`, with magic number variant 0 to 15.
std::string zstdSkippableFrame(std::string_view payload, unsigned variant = 0);
// Stream padding: `size` null bytes (a multiple of four where the format wants it).
std::string xzPadding(std::size_t size);

}  // namespace keydist::support
