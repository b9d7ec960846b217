// Memory for the read's working data on malloc: every allocation is checked and reported (a
// false result or an empty holder), never thrown, so that a read that runs out of memory ends in
// a status. Not new (std::nothrow) either: libstdc++'s throws and catches bad_alloc inside, and a
// thread's first exception allocates per-thread state that glibc cannot fail to allocate for a
// library loaded with dlopen.
#ifndef JDEC_ARRAY_H
#define JDEC_ARRAY_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

// A growable array of trivially copyable elements. New elements are zeroed; shrinking keeps the
// memory.
template <typename T>
class Array {
  static_assert(std::is_trivially_copyable<T>::value, "Array holds plain data only");

 public:
  Array() = default;
  Array(const Array&) = delete;
  Array& operator=(const Array&) = delete;
  Array(Array&& other) noexcept : items_(other.items_), size_(other.size_), capacity_(other.capacity_) {
    other.items_ = nullptr;
    other.size_ = other.capacity_ = 0;
  }
  Array& operator=(Array&& other) noexcept {
    if (this != &other) {
      std::free(items_);
      items_ = other.items_;
      size_ = other.size_;
      capacity_ = other.capacity_;
      other.items_ = nullptr;
      other.size_ = other.capacity_ = 0;
    }
    return *this;
  }
  ~Array() { std::free(items_); }

  T* data() { return items_; }
  const T* data() const { return items_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](size_t i) { return items_[i]; }
  const T& operator[](size_t i) const { return items_[i]; }
  T& back() { return items_[size_ - 1]; }
  const T& back() const { return items_[size_ - 1]; }
  T* begin() { return items_; }
  T* end() { return items_ + size_; }
  const T* begin() const { return items_; }
  const T* end() const { return items_ + size_; }
  void clear() { size_ = 0; }

  [[nodiscard]] bool reserve(size_t n) {
    if (n <= capacity_) return true;
    if (n > SIZE_MAX / sizeof(T)) return false;
    T* grown = static_cast<T*>(std::realloc(static_cast<void*>(items_), n * sizeof(T)));
    if (grown == nullptr) return false;
    items_ = grown;
    capacity_ = n;
    return true;
  }
  [[nodiscard]] bool resize(size_t n) {
    if (!reserve(n)) return false;
    if (n > size_) std::memset(static_cast<void*>(items_ + size_), 0, (n - size_) * sizeof(T));
    size_ = n;
    return true;
  }
  // Sized n without zeroing what is new: for a caller that writes every element.
  [[nodiscard]] bool resize_for_overwrite(size_t n) {
    if (!reserve(n)) return false;
    size_ = n;
    return true;
  }
  [[nodiscard]] bool assign(size_t n, const T& value) {
    if (!reserve(n)) return false;
    for (size_t i = 0; i < n; i++) items_[i] = value;
    size_ = n;
    return true;
  }
  [[nodiscard]] bool push_back(const T& value) {
    if (size_ == capacity_ && !reserve(capacity_ < 8 ? 8 : capacity_ * 2)) return false;
    items_[size_++] = value;
    return true;
  }

 private:
  T* items_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// n objects of T, value-initialised in one malloc'd block and destroyed with the holder; empty
// (false) when the memory could not be had.
template <typename T>
class Objects {
 public:
  explicit Objects(size_t n) {
    if (n == 0 || n > SIZE_MAX / sizeof(T)) return;
    items_ = static_cast<T*>(std::malloc(n * sizeof(T)));
    if (items_ == nullptr) return;
    for (; count_ < n; count_++) new (items_ + count_) T();
  }
  Objects(const Objects&) = delete;
  Objects& operator=(const Objects&) = delete;
  ~Objects() {
    for (size_t i = 0; i < count_; i++) items_[i].~T();
    std::free(items_);
  }

  explicit operator bool() const { return items_ != nullptr; }
  T* get() { return items_; }
  T* operator->() { return items_; }
  T& operator[](size_t i) { return items_[i]; }

 private:
  T* items_ = nullptr;
  size_t count_ = 0;
};

#endif
