#pragma once

#include <cstdint>

// Heap bytes taken by the code between Start() and Stop(), counted by a replacement of malloc and
// its kin (Qt's containers allocate with malloc, not with operator new). Not available in a
// sanitizer build, whose runtime owns malloc; Available() then says so.
namespace alloc_count {

struct Figures {
    std::int64_t peakBytes = 0;  // the most bytes held at once, beyond what was held at Start()
    std::int64_t totalBytes = 0; // every byte allocated, freed or not
    std::int64_t allocations = 0;
};

bool Available();
void Start();
Figures Stop();

} // namespace alloc_count
