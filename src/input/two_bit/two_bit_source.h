// A 2bit genome file handed out as the FASTA text the usual 2bit-to-FASTA conversion writes: for
// each sequence, in index order, a ">name" line and then its bases on one line (T, C, A, G from
// the 2-bit codes 0 to 3, N inside N blocks, small letters inside mask blocks). check() validates
// the whole file first, sharing the work with a helper thread when it is given one and the index
// is long; a second source can then hand out the text from the index's middle sequence on. Memory
// is a few fixed buffers, whatever the number of sequences or blocks.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/byte_io.h"
#include "input/two_bit/two_bit_check.h"
#include "input/two_bit/two_bit_layout.h"
#include "input/two_bit/two_bit_unpack.h"

namespace keydist {

// True when `bytes` begins with the 2bit signature, in either byte order.
bool startsWithTwoBitSignature(const char* bytes, std::size_t size);

class TwoBitSource final : public ByteSource {
 public:
  // Bytes per positioned read of the records (four bases a byte); the index and block lists
  // that do not lie in that window are read through windows of at most kListReadSize bytes.
  static constexpr std::size_t kDefaultReadSize = 256 * 1024;
  static constexpr std::size_t kListReadSize = 16 * 1024;

  explicit TwoBitSource(PositionedFile& file, std::size_t readSize = kDefaultReadSize,
                        twobit::Unpack unpack = twobit::bestUnpack(),
                        twobit::CheckSharing sharing = {});
  // The text of `checked` (a source whose check() passed) from its meeting sequence on, read
  // through `file`, another reader of the same file: a later part of a split scan. It is not
  // checked again as a whole; each field is still checked as it is read.
  TwoBitSource(PositionedFile& file, const TwoBitSource& checked);
  TwoBitSource(const TwoBitSource&) = delete;
  TwoBitSource& operator=(const TwoBitSource&) = delete;

  // Reads the header, the index, every record header and every block list, and says whether the
  // file is whole and consistent; failure() tells what is wrong and where. The first read()
  // checks when this has not been called. The answer is kept.
  bool check();
  // Once check() has passed: where the text of the meeting sequence (the middle one of the
  // index) begins, 0 when it is the first.
  std::uint64_t textBeforeMeeting() const { return textBeforeMeeting_; }
  // The text: at least one byte, 0 once the last sequence has ended, or -1 on a read error or
  // damage met (for this call and every later one).
  std::ptrdiff_t read(char* buffer, std::size_t capacity) override;
  int error() const override;
  std::string failure() const override;

 private:
  enum class Stage { unchecked, nextSequence, headerLine, bases, lineEnd, ended, failed };

  bool fail();
  // The helper's share of the check, started; null when the check is not shared.
  std::unique_ptr<twobit::HelperCheck> startHelper();
  bool failAsHelper(const twobit::HelperCheck& helper);
  bool startSequence();
  bool writeBases(char* out, std::size_t count);
  bool decode(char* out, std::size_t count);
  // Applies the list's blocks that touch bases [position_, position_ + count) to `out`.
  template <typename Apply>
  bool applyBlocks(twobit::BlockList& list, bool& ready, char* out, std::size_t count, Apply apply);

  PositionedFile& file_;
  const std::size_t readSize_;
  const twobit::Unpack unpack_;
  // A helper's reader and windows are made only for the check: they take no memory in the scan.
  const twobit::CheckSharing sharing_;
  // Record headers, small block lists and bases all come through this one large window, in
  // check() as in the scan; the index and long block lists have small windows of their own.
  twobit::FileCursor bases_;
  twobit::Layout layout_;
  twobit::SequenceRecord record_;
  twobit::BlockList nBlocks_, maskBlocks_;
  bool nBlockReady_ = false, maskBlockReady_ = false;  // the list holds a block not yet passed
  Stage stage_ = Stage::unchecked;
  char headerLine_[257] = {};  // ">" + a name of up to 255 bytes + "\n"
  std::size_t headerSize_ = 0, headerAt_ = 0;
  std::uint64_t position_ = 0;  // bases of the current sequence handed out
  std::uint64_t textBeforeMeeting_ = 0;
  bool readFailed_ = false;  // then the file's failure() is the reason, else damage_
  std::string damage_;
  // error() when damage_ is the reason: EIO, or the system's when the helper's read failed.
  int damageError_ = EIO;
};

}  // namespace keydist
