// Findings are packed into byte batches (a kind, numbers, then bytes), so a dense part costs a
// copy per row and a lock per batch, not an allocation per finding.
#include "scan/part_findings.h"

#include <algorithm>
#include <cstring>

namespace keydist {

PartFindings::PartFindings(std::size_t budget)
    : budget_(std::max<std::size_t>(budget, 1)), batchSize_(std::max<std::size_t>(budget / 8, 1)) {}

template <typename T>
void PartFindings::put(const T& value) {
  const std::size_t at = filling_.size();
  filling_.resize(at + sizeof value);
  std::memcpy(filling_.data() + at, &value, sizeof value);
}

void PartFindings::putBytes(std::string_view bytes) {
  put(static_cast<std::uint64_t>(bytes.size()));
  filling_.insert(filling_.end(), bytes.begin(), bytes.end());
}

void PartFindings::addHeader(const LinePiece& piece, std::int64_t basesBefore) {
  filling_.push_back(static_cast<char>(Finding::Kind::header));
  put(basesBefore);
  putBytes(piece.stored());
  if (filling_.size() >= batchSize_) publish(false);
}

void PartFindings::addRowStart(std::int64_t position, bool occurrence) {
  filling_.push_back(static_cast<char>(Finding::Kind::rowStart));
  put(position);
  put(std::int64_t{occurrence});
  if (filling_.size() >= batchSize_) publish(false);
}

void PartFindings::addRowEnd(std::int64_t distance, std::string_view stored, std::int64_t count) {
  filling_.push_back(static_cast<char>(Finding::Kind::rowEnd));
  put(distance);
  put(count);
  putBytes(stored);
  if (filling_.size() >= batchSize_) publish(false);
}

// The offsets are taken from the open row's position, and the bases from there on: the rows'
// series and nothing after the last occurrence.
void PartFindings::addRows(const char* bases, std::int64_t basesStart, std::int64_t open,
                           const std::uint32_t* offsets, std::size_t count) {
  filling_.push_back(static_cast<char>(Finding::Kind::rows));
  put(open);
  put(static_cast<std::int64_t>(count));
  const auto shift = static_cast<std::uint32_t>(open - basesStart);
  const auto span = static_cast<std::size_t>(offsets[count - 1] - shift);
  put(static_cast<std::uint64_t>(count * sizeof(std::uint32_t) + span));
  for (std::size_t i = 0; i < count; ++i) put(offsets[i] - shift);
  const char* from = bases + shift;
  filling_.insert(filling_.end(), from, from + span);
  if (filling_.size() >= batchSize_) publish(false);
}

void PartFindings::close() {
  publish(true);
}

// Hands the filling batch over, first waiting while the queue holds a budget's worth.
void PartFindings::publish(bool last) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] {
    return cancelled_ || queuedBytes_ == 0 || queuedBytes_ + filling_.size() <= budget_;
  });
  if (cancelled_) {
    filling_.clear();
    return;
  }
  if (!filling_.empty()) {
    queuedBytes_ += filling_.size();
    queued_.push_back(std::move(filling_));
    filling_ = {};
    if (!spare_.empty()) {
      filling_ = std::move(spare_.back());
      spare_.pop_back();
    }
    filling_.reserve(batchSize_ + batchSize_ / 4);
  }
  closed_ = last;
  changed_.notify_all();
}

bool PartFindings::cancelled() const {
  return cancelled_.load(std::memory_order_relaxed);
}

bool PartFindings::takeBatch(std::vector<char>& batch) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return cancelled_ || closed_ || !queued_.empty(); });
  if (cancelled_ || queued_.empty()) return false;
  batch.clear();
  if (batch.capacity() > 0 && spare_.size() < 2) spare_.push_back(std::move(batch));
  batch = std::move(queued_.front());
  queued_.pop_front();
  queuedBytes_ -= batch.size();
  changed_.notify_all();
  return true;
}

void PartFindings::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  changed_.notify_all();
}

}  // namespace keydist
