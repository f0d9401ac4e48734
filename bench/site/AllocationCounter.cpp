#include "AllocationCounter.h"

#include <atomic>
#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_BENCH_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_BENCH_SANITIZED 1
#endif

namespace alloc_count {
namespace {

std::atomic<bool> counting{false};
std::atomic<std::int64_t> held{0};
std::atomic<std::int64_t> peak{0};
std::atomic<std::int64_t> total{0};
std::atomic<std::int64_t> count{0};

[[maybe_unused]] void Took(std::size_t bytes) {
    const std::int64_t now = held.fetch_add(std::int64_t(bytes)) + std::int64_t(bytes);
    std::int64_t high = peak.load();
    while (now > high && !peak.compare_exchange_weak(high, now)) {
    }
    total.fetch_add(std::int64_t(bytes));
    count.fetch_add(1);
}

[[maybe_unused]] void Gave(std::size_t bytes) {
    held.fetch_sub(std::int64_t(bytes));
}

} // namespace

#if defined(VELMORA_BENCH_SANITIZED)
bool Available() {
    return false;
}
#else
bool Available() {
    return true;
}
#endif

void Start() {
    held = 0;
    peak = 0;
    total = 0;
    count = 0;
    counting = true;
}

Figures Stop() {
    counting = false;
    return {peak.load(), total.load(), count.load()};
}

} // namespace alloc_count

#if !defined(VELMORA_BENCH_SANITIZED)
#include <malloc.h>

// glibc lets a program replace malloc; these forward to its own allocator and count the usable
// size of every block taken or given back while counting is on. A block allocated before Start()
// and freed during the count lowers the figure, so the peak is never overstated.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t n) noexcept {
    void* p = __libc_malloc(n);
    if (p && alloc_count::counting.load(std::memory_order_relaxed))
        alloc_count::Took(malloc_usable_size(p));
    return p;
}

void* calloc(std::size_t n, std::size_t size) noexcept {
    void* p = __libc_calloc(n, size);
    if (p && alloc_count::counting.load(std::memory_order_relaxed))
        alloc_count::Took(malloc_usable_size(p));
    return p;
}

void* realloc(void* old, std::size_t n) noexcept {
    const bool on = alloc_count::counting.load(std::memory_order_relaxed);
    const std::size_t oldSize = old && on ? malloc_usable_size(old) : 0;
    void* p = __libc_realloc(old, n);
    if (on && (p || n == 0)) {
        alloc_count::Gave(oldSize);
        if (p)
            alloc_count::Took(malloc_usable_size(p));
    }
    return p;
}

void free(void* p) noexcept {
    if (p && alloc_count::counting.load(std::memory_order_relaxed))
        alloc_count::Gave(malloc_usable_size(p));
    __libc_free(p);
}
}
#endif
