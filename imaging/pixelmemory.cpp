#include "imaging/pixelmemory.h"

#include <sys/mman.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>

namespace lumaq::pixelmemory {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// The two pictures of a selection: enough to catch the next selection of the same size,
// and no more, so an idle program holds at most that.
constexpr std::size_t kKeptBlocks = 2;

// Off: paired runs of the preview showed no gain from them (README, bench_pipeline).
std::atomic<bool> hugePages{false};
std::atomic<bool> reuse{true};

struct Kept {
    void* block = nullptr;
    std::size_t length = 0;
};

struct Store {
    std::mutex m;
    std::array<Kept, kKeptBlocks> kept{};  // the most recently freed first
};

Store& store() {
    static Store s;
    return s;
}

std::size_t mappedLength(std::size_t bytes) {
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

#if defined(__SANITIZE_ADDRESS__)
#define LUMAQ_HEAP_PIXELS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMAQ_HEAP_PIXELS 1
#endif
#endif

#ifdef LUMAQ_HEAP_PIXELS
// Under AddressSanitizer the heap serves big blocks too, so a leaked picture is reported.
void* mapAligned(std::size_t length) {
    void* block = ::operator new (length, std::align_val_t{kHugePage});
    ::madvise(block, length, hugePages.load() ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
    return block;
}

void unmap(void* block, std::size_t) noexcept {
    ::operator delete (block, std::align_val_t{kHugePage});
}
#else
void* mapAligned(std::size_t length) {
    // Over-map by one huge page and trim, so the block starts on a 2 MiB boundary and every
    // page of it can be a huge one.
    const std::size_t span = length + kHugePage;
    void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        throw std::bad_alloc();
    }
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(std::uintptr_t{kHugePage} - 1);
    const std::size_t head = aligned - start;
    const std::size_t tail = span - head - length;
    if (head > 0) {
        ::munmap(raw, head);
    }
    if (tail > 0) {
        ::munmap(reinterpret_cast<void*>(aligned + length), tail);
    }
    void* block = reinterpret_cast<void*>(aligned);
    // Advice only: where huge pages are off, the block still works with small ones.
    ::madvise(block, length, hugePages.load() ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
    return block;
}

void unmap(void* block, std::size_t length) noexcept {
    ::munmap(block, length);
}
#endif

void unmapAll(std::array<Kept, kKeptBlocks>& kept) noexcept {
    for (Kept& k : kept) {
        if (k.block != nullptr) {
            unmap(k.block, k.length);
            k = Kept{};
        }
    }
}

}  // namespace

void* allocate(std::size_t bytes) {
    if (bytes < kBigBlock) {
        return ::operator new(bytes);
    }
    const std::size_t length = mappedLength(bytes);
    {
        Store& s = store();
        const std::lock_guard lock(s.m);
        for (Kept& k : s.kept) {
            if (k.block != nullptr && k.length == length) {
                return std::exchange(k, Kept{}).block;
            }
        }
        // Kept blocks of other sizes belong to pictures the user has moved on from.
        unmapAll(s.kept);
    }
    return mapAligned(length);
}

void release(void* block, std::size_t bytes) noexcept {
    if (block == nullptr) {
        return;
    }
    if (bytes < kBigBlock) {
        ::operator delete(block);
        return;
    }
    const std::size_t length = mappedLength(bytes);
    if (!reuse.load()) {
        unmap(block, length);
        return;
    }
    Kept evicted;
    {
        Store& s = store();
        const std::lock_guard lock(s.m);
        evicted = s.kept.back();
        for (std::size_t i = kKeptBlocks - 1; i > 0; --i) {
            s.kept[i] = s.kept[i - 1];
        }
        s.kept[0] = Kept{block, length};
    }
    if (evicted.block != nullptr) {
        unmap(evicted.block, evicted.length);
    }
}

void prefault(void* data, std::size_t bytes) noexcept {
#ifdef MADV_POPULATE_WRITE
    constexpr std::uintptr_t kPage = 4096;
    const auto start = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kPage - 1);
    if (bytes >= kBigBlock && end > start) {
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
    }
#else
    (void)data;
    (void)bytes;
#endif
}

void giveBack(void* data, std::size_t bytes) noexcept {
    constexpr std::uintptr_t kPage = 4096;
    const auto start = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kPage - 1);
    if (end > start) {
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
    }
}

void setHugePages(bool on) {
    hugePages.store(on);
}

void setReuse(bool on) {
    reuse.store(on);
    if (!on) {
        dropKept();
    }
}

void dropKept() noexcept {
    Store& s = store();
    const std::lock_guard lock(s.m);
    unmapAll(s.kept);
}

std::size_t keptBytes() {
    Store& s = store();
    const std::lock_guard lock(s.m);
    std::size_t total = 0;
    for (const Kept& k : s.kept) {
        total += k.length;
    }
    return total;
}

}  // namespace lumaq::pixelmemory
