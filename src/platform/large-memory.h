// Memory for the index of a registry export and the blocks it is read in: tens of MB, touched
// once (large-memory.cpp says why it comes in large pages).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace platform {

void* allocateLarge(std::size_t bytes);
void freeLarge(void* memory, std::size_t bytes);

template <class T> struct LargeAllocator {
    using value_type = T;
    LargeAllocator() = default;
    template <class U> LargeAllocator(const LargeAllocator<U>&) {}
    T* allocate(std::size_t count) {
        if (count > std::numeric_limits<std::size_t>::max() / sizeof(T))
            throw std::bad_alloc();
        return static_cast<T*>(allocateLarge(count * sizeof(T)));
    }
    void deallocate(T* memory, std::size_t count) { freeLarge(memory, count * sizeof(T)); }
    friend bool operator==(const LargeAllocator&, const LargeAllocator&) { return true; }
};

template <class T> using LargeVector = std::vector<T, LargeAllocator<T>>;

// Memory grown without being filled.
class Buffer {
  public:
    explicit Buffer(std::size_t size) { grow(size); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() { freeLarge(data_, size_); }

    char* data() { return data_; }
    std::size_t size() const { return size_; }
    void grow(std::size_t size) {
        char* more = static_cast<char*>(allocateLarge(size));
        if (size_ > 0)
            std::memcpy(more, data_, std::min(size, size_));
        freeLarge(data_, size_);
        data_ = more;
        size_ = size;
    }

  private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace platform
