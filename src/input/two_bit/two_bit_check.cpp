// The helper's thread touches only its own reader, windows and layout, which it is given before it
// starts and which are looked at again only after it is joined: nothing is shared while it runs.
// The two shares meet at one sequence, which both read: the caller's share checks it whole, the
// helper's only reads where its record ends, to hold the next record against it.
#include "input/two_bit/two_bit_check.h"

namespace keydist::twobit {

bool checkRecords(Layout& layout, SequenceRecord& record, BlockList& nBlocks, BlockList& maskBlocks,
                  std::uint64_t* textBeforeMeeting) {
  while (layout.nextSequence(record)) {
    if (!layout.checkBlockLists(record, nBlocks, maskBlocks)) return false;
    if (textBeforeMeeting && record.number < layout.meeting()) {
      // ">" name "\n", then the bases and a line feed when there are any.
      *textBeforeMeeting += 2 + std::uint64_t{record.nameSize} +
                            (record.dnaSize > 0 ? std::uint64_t{record.dnaSize} + 1 : 0);
    }
  }
  return !layout.faulty();
}

HelperCheck::HelperCheck(std::unique_ptr<PositionedFile> reader, std::size_t readSize,
                         std::size_t listReadSize)
    : reader_(std::move(reader)),
      records_(*reader_, readSize),
      layout_(*reader_, listReadSize, records_),
      nBlocks_(*reader_, listReadSize),
      maskBlocks_(*reader_, listReadSize) {}

HelperCheck::~HelperCheck() {
  wait();
}

bool HelperCheck::start(const Layout& indexed, ThreadStarter& threads) {
  layout_.startAtMeeting(indexed);
  thread_ = threads.start([this] { run(); });
  return thread_.joinable();
}

void HelperCheck::wait() {
  if (thread_.joinable()) thread_.join();
}

void HelperCheck::run() {
  if (layout_.nextSequence(record_)) checkRecords(layout_, record_, nBlocks_, maskBlocks_);
}

}  // namespace keydist::twobit
