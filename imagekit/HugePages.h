// Memory at a 2 MiB boundary, asked for in 2 MiB pages (Linux): a large picture filled,
// resampled and cut into tiles then costs a fault and a TLB entry per 2 MiB, not per 4 KiB.
#pragma once

#include <cstddef>

inline constexpr size_t kHugePageBytes = size_t(2) << 20;

#ifdef __linux__
// `length` bytes at a 2 MiB boundary, readable and writable: fresh zero memory when fd < 0,
// else the file fd from its start, shared. Null when they cannot be mapped (errno says why);
// given back with munmap(address, length).
void* MapAtHugePageBoundary(size_t length, int fd);
#endif
