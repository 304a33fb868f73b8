#include "relay/connection_table.h"

namespace orvan::engine {

ConnectionTable::Registration& ConnectionTable::Registration::operator=(
    Registration&& other) noexcept {
  if (this != &other) {
    if (table_) table_->remove(id_);
    table_ = std::exchange(other.table_, nullptr);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

ConnectionTable::Registration::~Registration() {
  if (table_) table_->remove(id_);
}

ConnectionTable::Registration ConnectionTable::add(
    const std::shared_ptr<ConnectionRecord>& record) {
  std::lock_guard lock(mutex_);
  record->id = nextId_++;
  records_.emplace(record->id, record);
  return Registration(this, record->id);
}

std::vector<std::shared_ptr<ConnectionRecord>> ConnectionTable::snapshot() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<ConnectionRecord>> out;
  out.reserve(records_.size());
  for (const auto& [id, record] : records_) out.push_back(record);
  return out;
}

std::uint64_t ConnectionTable::closeAll() {
  // Closers run outside the lock: they post to the connections' threads, and a
  // connection that ends removes itself, which takes the lock.
  auto records = snapshot();
  std::uint64_t highest = 0;
  for (const auto& record : records) {
    if (record->closer) record->closer();
    highest = std::max(highest, record->id);
  }
  return highest;
}

bool ConnectionTable::close(std::uint64_t id) {
  std::shared_ptr<ConnectionRecord> record;
  {
    std::lock_guard lock(mutex_);
    auto it = records_.find(id);
    if (it == records_.end()) return false;
    record = it->second;
  }
  if (record->closer) record->closer();
  return true;
}

bool ConnectionTable::contains(std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  return records_.contains(id);
}

bool ConnectionTable::anyAtOrBelow(std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  return !records_.empty() && records_.begin()->first <= id;
}

std::size_t ConnectionTable::size() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

TrafficTotals& ConnectionTable::totals() {
  const std::size_t thread = currentIoThread();
  return totals_[thread < totals_.size() ? thread : 0];
}

TrafficSum ConnectionTable::totalsSum() const {
  TrafficSum sum;
  for (const auto& counters : totals_) {
    sum.upload += counters.upload.load(std::memory_order_relaxed);
    sum.download += counters.download.load(std::memory_order_relaxed);
  }
  return sum;
}

void ConnectionTable::remove(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  records_.erase(id);
}

}  // namespace orvan::engine
