#include "filemode/memory_budget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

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

// The first number in a file; nothing when there is none ("max").
std::optional<std::uint64_t> number_in(const std::string& file) {
  std::FILE* f = std::fopen(file.c_str(), "re");
  if (f == nullptr) return std::nullopt;
  unsigned long long n = 0;
  const bool read = std::fscanf(f, "%llu", &n) == 1;
  std::fclose(f);
  if (read) return n;
  return std::nullopt;
}

std::uint64_t stat_field(const std::string& file, const char* name) {
  std::FILE* f = std::fopen(file.c_str(), "re");
  if (f == nullptr) return 0;
  char key[128];
  unsigned long long n = 0;
  std::uint64_t found = 0;
  while (std::fscanf(f, "%127s %llu", key, &n) == 2) {
    if (std::strcmp(key, name) == 0) {
      found = n;
      break;
    }
  }
  std::fclose(f);
  return found;
}

// The lines of a small file under /proc.
std::vector<std::string> lines_of(const char* file) {
  std::vector<std::string> lines;
  std::FILE* f = std::fopen(file, "re");
  if (f == nullptr) return lines;
  char* line = nullptr;
  std::size_t room = 0;
  for (ssize_t n; (n = ::getline(&line, &room, f)) > 0;) {
    lines.emplace_back(line, static_cast<std::size_t>(line[n - 1] == '\n' ? n - 1 : n));
  }
  std::free(line);
  std::fclose(f);
  return lines;
}

// The fields of a line split at spaces.
std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t end = std::min(line.find(' ', at), line.size());
    if (end > at) fields.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return fields;
}

// A mounted cgroup hierarchy: where it is, and which of its groups it shows
// there.
struct Hierarchy {
  std::string root;   // the group at the mount point
  std::string mount;  // the mount point
  bool v2 = false;
};

// The hierarchies that account memory: the unified one (v2), and the v1
// one with the memory controller.
std::vector<Hierarchy> memory_hierarchies() {
  std::vector<Hierarchy> found;
  for (const std::string& line : lines_of("/proc/self/mountinfo")) {
    // id parent major:minor root mount-point options [tags] - type source super-options
    const auto fields = fields_of(line);
    std::size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (dash + 3 >= fields.size()) continue;
    const std::string& type = fields[dash + 1];
    if (type == "cgroup2") {
      found.push_back({fields[3], fields[4], true});
    } else if (type == "cgroup" && ("," + fields[dash + 3] + ",").find(",memory,") != std::string::npos) {
      found.push_back({fields[3], fields[4], false});
    }
  }
  return found;
}

// This process's group in each hierarchy of /proc/self/cgroup: "0::/path"
// for v2, "N:...,memory,...:/path" for v1.
std::optional<std::string> own_group(bool v2) {
  for (const std::string& line : lines_of("/proc/self/cgroup")) {
    const auto first = line.find(':');
    const auto second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const bool match = v2 ? line.compare(0, first, "0") == 0 && controllers.empty()
                          : ("," + controllers + ",").find(",memory,") != std::string::npos;
    if (match) return line.substr(second + 1);
  }
  return std::nullopt;
}

// The least room under the limits of the group and of every group above
// it that the mount shows: a systemd slice may set the limit its services
// share.
std::uint64_t room_in(const Hierarchy& hierarchy) {
  auto group = own_group(hierarchy.v2);
  if (!group) return kUnbounded;
  // Seen from the mount point, the path below the mount's root.
  std::string below;
  if (hierarchy.root == "/") {
    below = *group;
  } else if (group->compare(0, hierarchy.root.size(), hierarchy.root) == 0) {
    below = group->substr(hierarchy.root.size());
  } else {
    return kUnbounded;  // a group this mount does not show
  }
  std::uint64_t room = kUnbounded;
  for (;;) {
    const std::string dir = hierarchy.mount + below;
    const auto limit = number_in(dir + (hierarchy.v2 ? "/memory.max" : "/memory.limit_in_bytes"));
    if (limit && (hierarchy.v2 || *limit < kNoV1Limit)) {
      const auto used = number_in(dir + (hierarchy.v2 ? "/memory.current" : "/memory.usage_in_bytes"));
      // File cache the kernel can drop before it would kill.
      const std::uint64_t cache =
          stat_field(dir + "/memory.stat", hierarchy.v2 ? "inactive_file" : "total_inactive_file");
      const std::uint64_t held = used.value_or(0) > cache ? used.value_or(0) - cache : 0;
      room = std::min(room, *limit > held ? *limit - held : 0);
    }
    if (below.empty() || below == "/") break;
    const auto slash = below.rfind('/');
    below = slash == 0 || slash == std::string::npos ? std::string() : below.substr(0, slash);
  }
  return room;
}

std::uint64_t cgroup_room() {
  std::uint64_t room = kUnbounded;
  for (const Hierarchy& hierarchy : memory_hierarchies()) room = std::min(room, room_in(hierarchy));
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
