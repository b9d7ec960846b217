// The record table on one std::unordered_map, guarded by one mutex.
#include "api/records.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <unordered_map>

#include "api/jdec_testing.h"
#include "api/never_destroyed.h"
#include "api/process.h"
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

struct Records {
  std::mutex lock;  // guards the table
  Table table;
};

void lock_table();
void unlock_table();

Records& records() {
  // Never destroyed (never_destroyed.h), so that no exit-time destructor can pull the table from
  // under a late call either; an empty map allocates nothing, so building it cannot throw. The
  // fork handlers are in place before anyone takes the lock.
  alignas(Records) static unsigned char storage[sizeof(Records)];
  static Records* const made = [] {
    platform_at_fork(lock_table, unlock_table, unlock_table);
    return new (storage) Records;
  }();
  return *made;
}

void lock_table() { records().lock.lock(); }
void unlock_table() { records().lock.unlock(); }

// Takes the table's lock for a call that starts. While the process ends (api/process.h) a lock
// held now is held for good, by a thread the exit ended: false then, rather than waiting for ever.
// The rest of such a call finds the lock free: no other thread is left to take it.
bool lock_for_call(Records& r) {
  if (!process_ending()) {
    r.lock.lock();
    return true;
  }
  return r.lock.try_lock();
}

// jdec_testing_hold_reads: calls that have marked their record busy wait here while it holds.
std::atomic<bool> holding_reads{false};
struct Hold {
  std::mutex lock;
  std::condition_variable changed;
  int reads = 0;  // calls waiting
};

void wait_while_held() {
  if (!holding_reads.load()) return;
  Hold& h = never_destroyed<Hold>();
  std::unique_lock<std::mutex> lock(h.lock);
  h.reads++;
  h.changed.notify_all();
  h.changed.wait(lock, [] { return !holding_reads.load(); });
  h.reads--;
}

int32_t begin_read(JD_PROPERTIES* p, void** state, void** stale) {
  Records& r = records();
  if (!lock_for_call(r)) return JD_ERR_BUSY;
  std::lock_guard<std::mutex> lock(r.lock, std::adopt_lock);
  Table& t = r.table;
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
  Records& r = records();
  std::lock_guard<std::mutex> lock(r.lock);
  Table& t = r.table;
  const auto it = t.find(hidden(p));
  if (it == t.end()) return;
  it->second.state = hidden(state);
  p->Private = state;
}

void records_end_read(const JD_PROPERTIES* p) {
  Records& r = records();
  std::lock_guard<std::mutex> lock(r.lock);
  Table& t = r.table;
  const auto it = t.find(hidden(p));
  if (it == t.end()) return;
  if (it->second.state == hidden(nullptr)) t.erase(it);
  else it->second.busy = false;
}

int32_t records_take(JD_PROPERTIES* p, void** state) {
  *state = nullptr;
  Records& r = records();
  if (!lock_for_call(r)) return JD_ERR_BUSY;
  std::lock_guard<std::mutex> lock(r.lock, std::adopt_lock);
  Table& t = r.table;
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
  Records& r = records();
  if (!lock_for_call(r)) return JD_ERR_BUSY;
  std::lock_guard<std::mutex> lock(r.lock, std::adopt_lock);
  Table& t = r.table;
  const auto it = t.find(hidden(p));
  if (it == t.end()) return JD_OK;
  if (it->second.busy) return JD_ERR_BUSY;
  *state = shown(it->second.state);
  t.erase(it);
  return JD_OK;
}

void jdec_testing_hold_records(bool hold) {
  if (hold) lock_table();
  else unlock_table();
}

void jdec_testing_hold_reads(bool held) {
  Hold& h = never_destroyed<Hold>();
  std::lock_guard<std::mutex> lock(h.lock);
  holding_reads = held;
  h.changed.notify_all();
}

int jdec_testing_held_reads() {
  Hold& h = never_destroyed<Hold>();
  std::lock_guard<std::mutex> lock(h.lock);
  return h.reads;
}
