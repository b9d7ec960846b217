// The record table on one std::unordered_map, guarded by one mutex.
#include "api/records.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <unordered_map>

#include "api/jdec_testing.h"
#include "threads/pool.h"  // platform_at_fork

namespace {

// Addresses are kept inverted, both the records' and the states': a leak checker then finds no
// pointer to a state here, and still reports a state never released (or a leaked record with
// it) as leaked.
uintptr_t hidden(const void* address) { return ~reinterpret_cast<uintptr_t>(address); }
void* shown(uintptr_t value) { return reinterpret_cast<void*>(~value); }

struct Entry {
  uintptr_t state;  // hidden; hidden(nullptr) while a record's first call has made none yet
  bool busy;        // a call is using the record
};

using Table = std::unordered_map<uintptr_t, Entry>;  // by the record's hidden address

std::mutex table_lock;

void lock_table() { table_lock.lock(); }
void unlock_table() { table_lock.unlock(); }

Table& table() {
  // Built in static storage and never destroyed, so that no exit-time destructor can pull it from
  // under a late call; an empty map allocates nothing, so building it cannot throw. The fork
  // handlers are in place before anyone takes the lock.
  alignas(Table) static unsigned char storage[sizeof(Table)];
  static Table* states = [] {
    platform_at_fork(lock_table, unlock_table, unlock_table);
    return new (storage) Table;
  }();
  return *states;
}

// jdec_testing_hold_reads: calls that have marked their record busy wait here while it holds.
std::atomic<bool> holding_reads{false};
std::mutex hold_lock;
std::condition_variable hold_changed;
int held_reads = 0;

void wait_while_held() {
  if (!holding_reads.load()) return;
  std::unique_lock<std::mutex> lock(hold_lock);
  held_reads++;
  hold_changed.notify_all();
  hold_changed.wait(lock, [] { return !holding_reads.load(); });
  held_reads--;
}

int32_t begin_read(JD_PROPERTIES* p, void** state, void** stale) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(table_lock);
  const auto it = t.find(hidden(p));
  if (it != t.end() && it->second.busy) return JD_ERR_BUSY;
  if (p->Private != nullptr) {
    if (it == t.end() || shown(it->second.state) != p->Private) return JD_ERR_NOT_INITIALISED;
    it->second.busy = true;
    *state = p->Private;
    return JD_OK;
  }
  if (it != t.end()) {
    // Left by a record that lived here before and was moved or overwritten without jdFree.
    *stale = shown(it->second.state);
    it->second = Entry{hidden(nullptr), true};
    return JD_OK;
  }
  try {
    t.emplace(hidden(p), Entry{hidden(nullptr), true});
  } catch (...) {
    return JD_ERR_NO_MEMORY;
  }
  return JD_OK;
}

}  // namespace

int32_t records_begin_read(JD_PROPERTIES* p, void** state, void** stale) {
  *state = nullptr;
  *stale = nullptr;
  const int32_t status = begin_read(p, state, stale);
  if (status == JD_OK) wait_while_held();
  return status;
}

void records_attach(JD_PROPERTIES* p, void* state) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(table_lock);
  const auto it = t.find(hidden(p));
  if (it == t.end()) return;
  it->second.state = hidden(state);
  p->Private = state;
}

void records_end_read(const JD_PROPERTIES* p) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(table_lock);
  const auto it = t.find(hidden(p));
  if (it == t.end()) return;
  if (it->second.state == hidden(nullptr)) t.erase(it);
  else it->second.busy = false;
}

int32_t records_take(JD_PROPERTIES* p, void** state) {
  *state = nullptr;
  Table& t = table();
  std::lock_guard<std::mutex> lock(table_lock);
  const auto it = t.find(hidden(p));
  if (it != t.end() && it->second.busy) return JD_ERR_BUSY;
  if (p->Private == nullptr) return JD_OK;
  if (it == t.end() || shown(it->second.state) != p->Private) return JD_ERR_NOT_INITIALISED;
  *state = p->Private;
  t.erase(it);
  p->Private = nullptr;
  return JD_OK;
}

int32_t records_take_address(const JD_PROPERTIES* p, void** state) {
  *state = nullptr;
  Table& t = table();
  std::lock_guard<std::mutex> lock(table_lock);
  const auto it = t.find(hidden(p));
  if (it == t.end()) return JD_OK;
  if (it->second.busy) return JD_ERR_BUSY;
  *state = shown(it->second.state);
  t.erase(it);
  return JD_OK;
}

void jdec_testing_hold_records(bool hold) {
  table();
  if (hold) table_lock.lock();
  else table_lock.unlock();
}

void jdec_testing_hold_reads(bool hold) {
  std::lock_guard<std::mutex> lock(hold_lock);
  holding_reads = hold;
  hold_changed.notify_all();
}

int jdec_testing_held_reads() {
  std::lock_guard<std::mutex> lock(hold_lock);
  return held_reads;
}
