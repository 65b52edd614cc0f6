// A connection's room for the fields of the request heads it parses, so
// that a head's fields cost no allocation each:
// blocks are cut one after another from a small inline area, which starts
// over once every block cut from it has been given back (a head's fields
// all go with its parser, before the next head is read); what does not fit
// comes from the heap. Touched only on the connection's strand. Only the
// server's sources include it (and reverse_proxy.cpp, through relay.hpp).
#pragma once

#include <cstddef>
#include <new>

namespace veltra::http::detail {

class fieldArena {
 public:
  fieldArena() = default;
  fieldArena(const fieldArena&) = delete;
  fieldArena& operator=(const fieldArena&) = delete;

  void* allocate(size_t bytes, size_t align) {
    const size_t at = (used_ + align - 1) & ~(align - 1);
    if (align <= alignof(std::max_align_t) && at <= kSize && bytes <= kSize - at) {
      used_ = at + bytes;
      ++live_;
      return room_ + at;
    }
    return ::operator new(bytes, std::align_val_t(align));
  }

  // The heap's block goes back unsized: a compiler without sized
  // deallocation (clang's default before 16) has no sized aligned delete.
  void deallocate(void* p, size_t /*bytes*/, size_t align) noexcept {
    auto* at = static_cast<unsigned char*>(p);
    if (at >= room_ && at < room_ + kSize) {
      if (--live_ == 0) used_ = 0;
      return;
    }
    ::operator delete(p, std::align_val_t(align));
  }

 private:
  static constexpr size_t kSize = 2048;
  alignas(std::max_align_t) unsigned char room_[kSize];
  size_t used_ = 0;
  size_t live_ = 0;
};

// The allocator of a parser's fields, over a connection's fieldArena.
template <typename T>
class fieldAllocator {
 public:
  using value_type = T;

  explicit fieldAllocator(fieldArena& arena) noexcept : arena_(&arena) {}
  template <typename U>
  fieldAllocator(const fieldAllocator<U>& other) noexcept : arena_(other.arena()) {}

  T* allocate(size_t n) { return static_cast<T*>(arena_->allocate(n * sizeof(T), alignof(T))); }
  void deallocate(T* p, size_t n) noexcept { arena_->deallocate(p, n * sizeof(T), alignof(T)); }

  fieldArena* arena() const noexcept { return arena_; }

  template <typename U>
  bool operator==(const fieldAllocator<U>& other) const noexcept {
    return arena_ == other.arena();
  }

 private:
  fieldArena* arena_;
};

}  // namespace veltra::http::detail
