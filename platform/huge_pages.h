// A hint for large buffers that are filled once: backed by huge pages where the kernel
// offers them on request, filling one costs a few faults instead of one per 4 KiB page.
#pragma once

#include <cstddef>

namespace platform {

// Advises the whole pages inside [data, data + size); nothing happens where the kernel
// does not take the hint.
void prefer_huge_pages(const void* data, std::size_t size);

}  // namespace platform
