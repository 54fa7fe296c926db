/*
 * Asks the kernel for transparent huge pages over the page-aligned part of a buffer, and grows a
 * string into a fresh buffer advised that way.
 */
#include "platform/huge_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace platform {

void prefer_huge_pages(const void* data, std::size_t size) {
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto from = reinterpret_cast<std::uintptr_t>(data);
    // Rounds inward to whole pages: with 4096-byte pages, 0x3000 bytes at 0x1010 advise 0x2000 to
    // 0x4000; a range inside one page advises nothing.
    const std::uintptr_t start = (from + page - 1) & ~(page - 1);
    const std::uintptr_t stop = (from + size) & ~(page - 1);
    if (stop > start) (void)::madvise(reinterpret_cast<void*>(start), stop - start, MADV_HUGEPAGE);
}

void reserve_with_huge_pages(std::string& text, std::size_t capacity) {
    if (capacity <= text.capacity()) return;
    std::string grown;
    grown.reserve(capacity);
    prefer_huge_pages(grown.data(), grown.capacity());
    grown.append(text);
    text.swap(grown);
}

}  // namespace platform
