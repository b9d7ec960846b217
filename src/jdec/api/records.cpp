// The record table: open addressing on the records' hidden addresses, guarded by one mutex. It
// grows with malloc, so that running out of memory is a status (JD_ERR_NO_MEMORY), never an
// exception; its statics have no destructor to run at exit (never_destroyed.h).
#include "api/records.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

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

// A slot's key is a record's hidden address; no record lies at address ~0 or ~UINTPTR_MAX, so
// those mark empty slots and erased ones (which a search passes over).
constexpr uintptr_t kEmpty = 0;
constexpr uintptr_t kErased = UINTPTR_MAX;
constexpr size_t kFirstCapacity = 16;

struct Slot {
  uintptr_t key;
  Entry entry;
};

struct Table {
  Slot* slots;      // capacity slots, a power of two; null before the first record
  size_t capacity;
  size_t taken;     // slots not empty: live and erased
};

Table records_table;  // zero-initialised, trivially destructible
struct TableLock {
  std::mutex lock;  // guards records_table
};

std::mutex& table_lock() { return never_destroyed<TableLock>().lock; }

void lock_table() { table_lock().lock(); }
void unlock_table() { table_lock().unlock(); }

// Takes the table's lock for a call that starts. While the process ends (api/process.h) a lock
// held now is held for good, by a thread the exit ended: false then, rather than waiting for ever.
// The rest of such a call finds the lock free: no other thread is left to take it.
bool lock_for_call() {
  std::mutex& lock = table_lock();
  if (!process_ending()) {
    lock.lock();
    return true;
  }
  return lock.try_lock();
}

// The fork handlers are in place before anyone takes the lock.
Table& table() {
  static const bool fork_handlers = (platform_at_fork(lock_table, unlock_table, unlock_table), true);
  static_cast<void>(fork_handlers);
  return records_table;
}

size_t home(uintptr_t key, size_t capacity) {
  uint64_t h = static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(h >> 32 ^ h) & (capacity - 1);
}

// The live slot of key, or null.
Slot* find(Table& t, uintptr_t key) {
  if (t.slots == nullptr) return nullptr;
  for (size_t i = home(key, t.capacity), n = 0; n < t.capacity; i = (i + 1) & (t.capacity - 1), n++) {
    if (t.slots[i].key == key) return &t.slots[i];
    if (t.slots[i].key == kEmpty) return nullptr;
  }
  return nullptr;
}

void erase(Slot* slot) { slot->key = kErased; }

// Adds key (not in the table); false when no memory could be had for it.
bool insert(Table& t, uintptr_t key, Entry entry) {
  if ((t.taken + 1) * 2 > t.capacity) {
    size_t live = 0;
    for (size_t i = 0; i < t.capacity; i++)
      if (t.slots[i].key != kEmpty && t.slots[i].key != kErased) live++;
    size_t capacity = t.capacity < kFirstCapacity ? kFirstCapacity : t.capacity;
    while ((live + 1) * 4 > capacity) capacity *= 2;
    Slot* slots = static_cast<Slot*>(std::calloc(capacity, sizeof(Slot)));
    if (slots == nullptr) return false;
    for (size_t i = 0; i < t.capacity; i++) {
      const uintptr_t k = t.slots[i].key;
      if (k == kEmpty || k == kErased) continue;
      size_t j = home(k, capacity);
      while (slots[j].key != kEmpty) j = (j + 1) & (capacity - 1);
      slots[j] = t.slots[i];
    }
    std::free(t.slots);
    t.slots = slots;
    t.capacity = capacity;
    t.taken = live;
  }
  size_t i = home(key, t.capacity);
  while (t.slots[i].key != kEmpty && t.slots[i].key != kErased) i = (i + 1) & (t.capacity - 1);
  if (t.slots[i].key == kEmpty) t.taken++;
  t.slots[i] = Slot{key, entry};
  return true;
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
  Table& t = table();
  if (!lock_for_call()) return JD_ERR_BUSY;
  std::lock_guard<std::mutex> lock(table_lock(), std::adopt_lock);
  Slot* it = find(t, hidden(p));
  if (it != nullptr && it->entry.busy) return JD_ERR_BUSY;
  if (p->Private != nullptr) {
    if (it == nullptr || shown(it->entry.state) != p->Private) return JD_ERR_NOT_INITIALISED;
    it->entry.busy = true;
    *state = p->Private;
    return JD_OK;
  }
  if (it != nullptr) {
    // Left by a record that lived here before and was moved or overwritten without jdFree.
    *stale = shown(it->entry.state);
    it->entry = Entry{hidden(nullptr), true};
    return JD_OK;
  }
  return insert(t, hidden(p), Entry{hidden(nullptr), true}) ? JD_OK : JD_ERR_NO_MEMORY;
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
  std::lock_guard<std::mutex> lock(table_lock());
  Slot* it = find(t, hidden(p));
  if (it == nullptr) return;
  it->entry.state = hidden(state);
  p->Private = state;
}

void records_end_read(const JD_PROPERTIES* p) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(table_lock());
  Slot* it = find(t, hidden(p));
  if (it == nullptr) return;
  if (it->entry.state == hidden(nullptr)) erase(it);
  else it->entry.busy = false;
}

int32_t records_take(JD_PROPERTIES* p, void** state) {
  *state = nullptr;
  Table& t = table();
  if (!lock_for_call()) return JD_ERR_BUSY;
  std::lock_guard<std::mutex> lock(table_lock(), std::adopt_lock);
  Slot* it = find(t, hidden(p));
  if (it != nullptr && it->entry.busy) return JD_ERR_BUSY;
  if (p->Private == nullptr) return JD_OK;
  if (it == nullptr || shown(it->entry.state) != p->Private) return JD_ERR_NOT_INITIALISED;
  *state = p->Private;
  erase(it);
  p->Private = nullptr;
  return JD_OK;
}

int32_t records_take_address(const JD_PROPERTIES* p, void** state) {
  *state = nullptr;
  Table& t = table();
  if (!lock_for_call()) return JD_ERR_BUSY;
  std::lock_guard<std::mutex> lock(table_lock(), std::adopt_lock);
  Slot* it = find(t, hidden(p));
  if (it == nullptr) return JD_OK;
  if (it->entry.busy) return JD_ERR_BUSY;
  *state = shown(it->entry.state);
  erase(it);
  return JD_OK;
}

void jdec_testing_hold_records(bool hold) {
  table();
  if (hold) table_lock().lock();
  else table_lock().unlock();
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
