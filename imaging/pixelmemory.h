#pragma once
// Memory for big pixel buffers. Tens of megabytes of fresh pages cost the kernel a fault and a
// page of zeros every 4 KiB, about a quarter of a preview's time; so big blocks are mapped
// 2 MiB-aligned, and the last blocks freed are kept for the next picture of the same size (a
// folder of photos from one camera), whose pages are then warm. Huge pages for them are a
// switch, off by default: paired runs showed them no faster.

#include <cstddef>

namespace lumaq::pixelmemory {

// Blocks from this size up take the big-block road; smaller ones come from the heap.
inline constexpr std::size_t kBigBlock = std::size_t{2} << 20;

// Storage for `bytes` bytes, left unset (a reused block holds its old pixels). Throws
// std::bad_alloc.
void* allocate(std::size_t bytes);
// Gives back a block of allocate(bytes).
void release(void* block, std::size_t bytes) noexcept;

// Maps in every page of [data, data + bytes) ahead of its first write, so the kernel's page
// zeroing can run on a thread that would otherwise wait. Advice only.
void prefault(void* data, std::size_t bytes) noexcept;

// Hands the pages wholly inside [data, data + bytes) back to the system; their bytes read
// zero afterwards. For a big buffer about to be freed: the heap keeps what is freed mapped for
// its next use, which would otherwise count towards the peak. Advice only.
void giveBack(void* data, std::size_t bytes) noexcept;

// Process-wide switches, for benchmarks that measure each effect alone. Huge pages are off by
// default, reuse is on.
void setHugePages(bool on);
void setReuse(bool on);
// Unmaps every kept block.
void dropKept() noexcept;
// Bytes held in kept blocks.
std::size_t keptBytes();

}  // namespace lumaq::pixelmemory
