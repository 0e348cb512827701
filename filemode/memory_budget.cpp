#include "filemode/memory_budget.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

namespace glowbeat {
namespace {

constexpr std::uint64_t kMargin = 64u << 20;
constexpr std::uint64_t kUnbounded = std::numeric_limits<std::uint64_t>::max();
// cgroup v1 writes "no limit" as the largest page-aligned signed number.
constexpr std::uint64_t kNoV1Limit = std::uint64_t{1} << 62;

// MemAvailable and SwapFree of /proc/meminfo, in bytes; nothing known gives
// no bound.
std::uint64_t available_memory() {
  std::FILE* f = std::fopen("/proc/meminfo", "re");
  if (f == nullptr) return kUnbounded;
  std::uint64_t total = 0;
  bool known = false;
  char line[256];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    unsigned long long kib = 0;
    if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1 ||
        std::sscanf(line, "SwapFree: %llu kB", &kib) == 1) {
      total += kib * 1024;
      known = true;
    }
  }
  std::fclose(f);
  return known ? total : kUnbounded;
}

// What RLIMIT_AS leaves beside the address space already mapped.
std::uint64_t address_space_left() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kUnbounded;
  std::uint64_t used = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "re")) {
    unsigned long long pages = 0;
    if (std::fscanf(f, "%llu", &pages) == 1)
      used = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    std::fclose(f);
  }
  return limit.rlim_cur > used ? limit.rlim_cur - used : 0;
}

// The cgroup files are read into buffers on the stack, never the heap: the
// analysis that follows is measurably slower (by a tenth on one core) when
// what this leaves behind moves where FFTW's tables and buffers land.

// Lines of a file, one at a time, through a fixed buffer; a line longer
// than it is passed over.
class Lines {
 public:
  explicit Lines(const char* path) : fd(::open(path, O_RDONLY | O_CLOEXEC)) {}
  ~Lines() {
    if (fd >= 0) ::close(fd);
  }
  Lines(const Lines&) = delete;
  Lines& operator=(const Lines&) = delete;

  // The next line, without its line feed; null at the end.
  const char* next() {
    for (;;) {
      if (char* end = static_cast<char*>(std::memchr(buffer + start, '\n', used - start))) {
        *end = '\0';
        const char* line = buffer + start;
        start = static_cast<std::size_t>(end - buffer) + 1;
        if (!skipping) return line;
        skipping = false;
        continue;
      }
      if (start == 0 && used == sizeof buffer - 1) {
        skipping = true;  // too long: dropped up to its end
        used = 0;
      }
      std::memmove(buffer, buffer + start, used - start);
      used -= start;
      start = 0;
      if (fd < 0) return nullptr;
      const ssize_t n = ::read(fd, buffer + used, sizeof buffer - 1 - used);
      if (n <= 0) {
        ::close(fd);
        fd = -1;
        if (used == 0 || skipping) return nullptr;
        buffer[used] = '\0';
        start = used;
        return buffer;
      }
      used += static_cast<std::size_t>(n);
    }
  }

 private:
  int fd;
  char buffer[8192];
  std::size_t used = 0;
  std::size_t start = 0;
  bool skipping = false;
};

// The first number in a file; nothing when there is none ("max").
std::optional<std::uint64_t> number_in(const char* path) {
  Lines lines(path);
  const char* line = lines.next();
  unsigned long long n = 0;
  if (line != nullptr && std::sscanf(line, "%llu", &n) == 1) return n;
  return std::nullopt;
}

// The value of `name` in a memory.stat.
std::uint64_t stat_field(const char* path, const char* name) {
  Lines lines(path);
  const std::size_t length = std::strlen(name);
  while (const char* line = lines.next()) {
    unsigned long long n = 0;
    if (std::strncmp(line, name, length) == 0 && line[length] == ' ' &&
        std::sscanf(line + length, "%llu", &n) == 1)
      return n;
  }
  return 0;
}

// Field `index` (from 0) of a line of space-separated fields, copied to
// `to`; false when there is none or it does not fit.
bool field(const char* line, int index, char* to, std::size_t room) {
  for (int i = 0;; ++i) {
    while (*line == ' ') ++line;
    if (*line == '\0') return false;
    const char* end = line;
    while (*end != ' ' && *end != '\0') ++end;
    if (i == index) {
      const auto n = static_cast<std::size_t>(end - line);
      if (n + 1 > room) return false;
      std::memcpy(to, line, n);
      to[n] = '\0';
      return true;
    }
    line = end;
  }
}

// Whether the comma-separated `list` names `name`.
bool names(const char* list, const char* name) {
  const std::size_t length = std::strlen(name);
  for (const char* at = list; (at = std::strstr(at, name)) != nullptr; at += length) {
    if ((at == list || at[-1] == ',') && (at[length] == ',' || at[length] == '\0' || at[length] == ':'))
      return true;
  }
  return false;
}

// This process's group in the unified hierarchy ("0::/path") or the v1 one
// with the memory controller ("N:...,memory,...:/path"), copied to `to`.
bool own_group(bool v2, char* to, std::size_t room) {
  Lines lines("/proc/self/cgroup");
  while (const char* line = lines.next()) {
    const char* first = std::strchr(line, ':');
    const char* second = first != nullptr ? std::strchr(first + 1, ':') : nullptr;
    if (second == nullptr) continue;
    bool match = v2 && first == line + 1 && line[0] == '0' && second == first + 1;
    if (!v2) {
      char controllers[256];
      const auto n = static_cast<std::size_t>(second - first - 1);
      if (n >= sizeof controllers) continue;
      std::memcpy(controllers, first + 1, n);
      controllers[n] = '\0';
      match = names(controllers, "memory");
    }
    if (!match) continue;
    const std::size_t n = std::strlen(second + 1);
    if (n + 1 > room) return false;
    std::memcpy(to, second + 1, n + 1);
    return true;
  }
  return false;
}

// The least room under the limits of the group and of every group above
// it that the mount shows: a systemd slice may set the limit its services
// share.
std::uint64_t room_in(const char* root, const char* mount, bool v2) {
  char group[PATH_MAX];
  if (!own_group(v2, group, sizeof group)) return kUnbounded;
  // Seen from the mount point, the path below the mount's root.
  const char* below = group;
  if (std::strcmp(root, "/") != 0) {
    const std::size_t n = std::strlen(root);
    if (std::strncmp(group, root, n) != 0) return kUnbounded;  // a group this mount does not show
    below = group + n;
  }
  char dir[PATH_MAX];
  if (std::snprintf(dir, sizeof dir, "%s%s", mount, below) >= static_cast<int>(sizeof dir)) return kUnbounded;
  const std::size_t top = std::strlen(mount);
  std::uint64_t room = kUnbounded;
  for (;;) {
    char file[PATH_MAX + 32];
    std::snprintf(file, sizeof file, "%s/%s", dir, v2 ? "memory.max" : "memory.limit_in_bytes");
    const auto limit = number_in(file);
    if (limit && (v2 || *limit < kNoV1Limit)) {
      std::snprintf(file, sizeof file, "%s/%s", dir, v2 ? "memory.current" : "memory.usage_in_bytes");
      const std::uint64_t used = number_in(file).value_or(0);
      // File cache the kernel can drop before it would kill.
      std::snprintf(file, sizeof file, "%s/memory.stat", dir);
      const std::uint64_t cache = stat_field(file, v2 ? "inactive_file" : "total_inactive_file");
      const std::uint64_t held = used > cache ? used - cache : 0;
      room = std::min(room, *limit > held ? *limit - held : 0);
    }
    char* slash = std::strrchr(dir, '/');
    if (slash == nullptr || static_cast<std::size_t>(slash - dir) < top) break;
    *slash = '\0';  // the group above
  }
  return room;
}

// The hierarchies that account memory (the unified one, and the v1 one
// with the memory controller) as /proc/self/mountinfo lists them:
// id parent major:minor root mount-point options [tags] - type source super-options
std::uint64_t cgroup_room() {
  std::uint64_t room = kUnbounded;
  Lines lines("/proc/self/mountinfo");
  while (const char* line = lines.next()) {
    const char* dash = std::strstr(line, " - ");
    if (dash == nullptr) continue;
    char type[32], options[1024], root[PATH_MAX], mount[PATH_MAX];
    if (!field(dash + 3, 0, type, sizeof type) || !field(line, 3, root, sizeof root) ||
        !field(line, 4, mount, sizeof mount))
      continue;
    if (std::strcmp(type, "cgroup2") == 0) {
      room = std::min(room, room_in(root, mount, true));
    } else if (std::strcmp(type, "cgroup") == 0 && field(dash + 3, 2, options, sizeof options) &&
               names(options, "memory")) {
      room = std::min(room, room_in(root, mount, false));
    }
  }
  return room;
}

}  // namespace

std::uint64_t memory_room() { return std::min({available_memory(), cgroup_room(), address_space_left()}); }

unsigned threads_within_address_space(unsigned wanted) {
  const std::uint64_t left = address_space_left();
  if (left == kUnbounded) return wanted;
  // What a decoder still takes as it goes: its frames and packets.
  constexpr std::uint64_t kKept = 32u << 20;
  // glibc gives a thread the stack RLIMIT_STACK names (8 MiB when it names
  // none), and a guard page.
  rlimit stack{};
  std::uint64_t per_thread = 8u << 20;
  if (::getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY) per_thread = stack.rlim_cur;
  per_thread += 1u << 20;
  if (left <= kKept) return 0;
  return static_cast<unsigned>(std::min<std::uint64_t>(wanted, (left - kKept) / per_thread));
}

std::uint64_t memory_budget() {
  const std::uint64_t room = memory_room();
  return room > kMargin ? room - kMargin : 0;
}

}  // namespace glowbeat
