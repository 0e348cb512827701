#pragma once

#include <cstdint>

namespace glowbeat {

// Bytes this process can still take without running the machine out of
// memory or passing its own address-space limit: the memory the kernel
// reports available (with free swap), less what the process limit leaves,
// less a margin for the analysis that follows. Beyond it, Linux would rather
// kill the process than fail an allocation.
std::uint64_t memory_budget();

}  // namespace glowbeat
