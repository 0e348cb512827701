#pragma once

#include <cstdint>

namespace glowbeat {

// Bytes this process can still take before Linux would rather kill it than
// fail an allocation, or before an allocation fails: the least of the
// memory the kernel reports available (with free swap), the room left under
// the memory limit of each control group the process is in (cgroup v2
// memory.max, v1 memory.limit_in_bytes, with their reclaimable file cache
// counted as room), and what RLIMIT_AS leaves beside the address space
// already mapped.
std::uint64_t memory_room();

// The same less a margin for the analysis that follows: what a whole file's
// samples held in memory may take.
std::uint64_t memory_budget();

// How many of `wanted` more threads RLIMIT_AS leaves room for, each with
// the stack the C library gives a thread, while keeping room beside them
// for what the reader still allocates; `wanted` without a limit.
unsigned threads_within_address_space(unsigned wanted);

}  // namespace glowbeat
