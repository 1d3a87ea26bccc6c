#include "platform/large-memory.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#if !defined(_WIN32)
#include <sys/mman.h>
#endif

namespace platform {

namespace {

// The index of a full export and the blocks it is read in take tens of MB, touched once. A
// first touch of a page is a fault, and on a virtual machine one of 4 KB can cost more than
// reading 20 KB of the file; so memory of a few MB or more is taken in pages of 2 MB where the
// system has them. Smaller pieces come from malloc: a page of 2 MB, mostly unused, would count
// against the reader's peak memory on a small export. (The tests of the Windows backend build
// this reader too, for small exports: there, all of it comes from malloc.)
constexpr std::size_t largePage = std::size_t(2) << 20;

#if defined(_WIN32)
constexpr std::size_t mappedFrom = std::numeric_limits<std::size_t>::max();

void* mapLarge(std::size_t) {
    throw std::bad_alloc();
}
void unmapLarge(void*, std::size_t) {}
#else
constexpr std::size_t mappedFrom = largePage;

std::size_t largeSize(std::size_t bytes) {
    return (bytes + largePage - 1) / largePage * largePage;
}

void* mapLarge(std::size_t bytes) {
    if (bytes > std::numeric_limits<std::size_t>::max() / 2)
        throw std::bad_alloc();
    std::size_t size = largeSize(bytes);
    // Mapped with a page to spare, so that the memory can start on a large page's boundary.
    void* mapped = ::mmap(nullptr, size + largePage, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    auto start = reinterpret_cast<std::uintptr_t>(mapped);
    std::uintptr_t aligned = (start + largePage - 1) / largePage * largePage;
    if (aligned != start)
        ::munmap(mapped, aligned - start);
    if (std::size_t after = largePage - (aligned - start))
        ::munmap(reinterpret_cast<void*>(aligned + size), after);
#if defined(MADV_HUGEPAGE)
    ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<void*>(aligned);
}

void unmapLarge(void* memory, std::size_t bytes) {
    if (memory)
        ::munmap(memory, largeSize(bytes));
}
#endif

} // namespace

void* allocateLarge(std::size_t bytes) {
    if (bytes >= mappedFrom)
        return mapLarge(bytes);
    void* small = std::malloc(std::max<std::size_t>(bytes, 1));
    if (!small)
        throw std::bad_alloc();
    return small;
}

void freeLarge(void* memory, std::size_t bytes) {
    if (bytes >= mappedFrom)
        unmapLarge(memory, bytes);
    else
        std::free(memory);
}

} // namespace platform
