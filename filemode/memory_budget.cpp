/*
 * Estimates how many more bytes the process may take, as the smaller of what the machine has and
 * what its address-space limit leaves, minus a fixed margin. Either source answers with the
 * largest 64-bit value when it sets no bound, so taking the minimum simply ignores it.
 */
#include "filemode/memory_budget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace glowbeat {
namespace {

constexpr std::uint64_t kMargin = 64u << 20;

// MemAvailable and SwapFree of /proc/meminfo, in bytes; nothing known gives
// no bound.
std::uint64_t available_memory() {
  std::FILE* f = std::fopen("/proc/meminfo", "re");
  if (f == nullptr) return std::numeric_limits<std::uint64_t>::max();
  std::uint64_t total = 0;
  bool known = false;
  char line[256];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    unsigned long long kib = 0;
    // Each pattern matches only the line that starts with its label, so the two values add up over
    // the whole file.
    if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1 ||
        std::sscanf(line, "SwapFree: %llu kB", &kib) == 1) {
      total += kib * 1024;
      known = true;
    }
  }
  std::fclose(f);
  return known ? total : std::numeric_limits<std::uint64_t>::max();
}

// What RLIMIT_AS leaves beside the address space already mapped.
std::uint64_t address_space_left() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  std::uint64_t used = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "re")) {
    unsigned long long pages = 0;
    // The first number in statm is the total mapped size, counted in pages.
    if (std::fscanf(f, "%llu", &pages) == 1)
      used = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    std::fclose(f);
  }
  // The subtraction is unsigned, so usage at or past the limit must give 0 and not wrap to a huge
  // value.
  return limit.rlim_cur > used ? limit.rlim_cur - used : 0;
}

}  // namespace

std::uint64_t memory_budget() {
  const std::uint64_t room = std::min(available_memory(), address_space_left());
  // With 100 MiB of room the budget is 36 MiB; at 64 MiB or less it is 0.
  return room > kMargin ? room - kMargin : 0;
}

}  // namespace glowbeat
