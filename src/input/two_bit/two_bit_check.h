// The check of every record and block list of a 2bit file, made before any of its text. With a
// helper thread and a long index it is shared: the caller's thread checks the sequences up to the
// meeting one while the helper checks from that one on, through a reader and windows of its own;
// the first fault in index order is the one told, as when one thread checks them all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "common/byte_io.h"
#include "common/threads.h"
#include "input/two_bit/two_bit_layout.h"

namespace keydist::twobit {

// Reads and checks every record and block list `layout` has still to hand out: false on a fault.
// With `textBeforeMeeting`, adds to it the bytes of text the sequences before the meeting one
// give (their header lines, bases and line feeds).
bool checkRecords(Layout& layout, SequenceRecord& record, BlockList& nBlocks, BlockList& maskBlocks,
                  std::uint64_t* textBeforeMeeting = nullptr);

// Whether a helper thread may share the check, and from how long an index on.
struct CheckSharing {
  ThreadStarter* threads = nullptr;  // none: the caller's thread checks alone
  // Below this many sequences the whole check takes well under a millisecond, less than
  // starting a thread and filling its windows would save.
  std::uint32_t fromSequences = 8192;
};

// The helper's share of a check: the sequences from the meeting one to the end.
class HelperCheck {
 public:
  // Windows of the sizes the caller's own check reads through.
  HelperCheck(std::unique_ptr<PositionedFile> reader, std::size_t readSize,
              std::size_t listReadSize);
  ~HelperCheck();  // waits for the check
  HelperCheck(const HelperCheck&) = delete;
  HelperCheck& operator=(const HelperCheck&) = delete;

  // Starts on the header and index `indexed` has read, on a thread from `threads`: false when
  // none could be started (nothing is checked then).
  bool start(const Layout& indexed, ThreadStarter& threads);
  // Waits for the check to end; then layout() tells its fault, and reader() a read's failure.
  void wait();
  const Layout& layout() const { return layout_; }
  const PositionedFile& reader() const { return *reader_; }

 private:
  void run();

  std::unique_ptr<PositionedFile> reader_;
  FileCursor records_;
  Layout layout_;
  SequenceRecord record_;
  BlockList nBlocks_, maskBlocks_;
  std::thread thread_;
};

}  // namespace keydist::twobit
