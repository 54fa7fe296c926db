// A hint for large buffers that are filled once: backed by huge pages where the kernel
// offers them on request, filling one costs a few faults instead of one per 4 KiB page.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Advises the whole pages inside [data, data + size); nothing happens where the kernel
// does not take the hint.
void prefer_huge_pages(const void* data, std::size_t size);

// Gives `text` room for at least `capacity` bytes in a new buffer advised as above
// before its contents are copied in; nothing when it has the room already.
void reserve_with_huge_pages(std::string& text, std::size_t capacity);

}  // namespace platform
