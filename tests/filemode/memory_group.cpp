#include "tests/filemode/memory_group.h"

#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

namespace glowbeat::testing {
namespace {

struct Mount {
  std::string root;
  std::filesystem::path point;
};

// The mount of the unified hierarchy, or of the v1 one with the memory
// controller.
std::optional<Mount> mount_of(bool v2) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point, word, type, source, options;
    fields >> id >> parent >> device >> root >> point;
    while (fields >> word && word != "-") {
    }
    fields >> type >> source >> options;
    if (v2 && type == "cgroup2") return Mount{root, point};
    if (!v2 && type == "cgroup" && ("," + options + ",").find(",memory,") != std::string::npos)
      return Mount{root, point};
  }
  return std::nullopt;
}

// This process's group in the hierarchy, as /proc/self/cgroup names it.
std::optional<std::string> own_group(bool v2) {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  while (std::getline(in, line)) {
    const auto first = line.find(':');
    const auto second = line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    if (v2 ? line.compare(0, first, "0") == 0 && controllers.empty()
           : ("," + controllers + ",").find(",memory,") != std::string::npos)
      return line.substr(second + 1);
  }
  return std::nullopt;
}

}  // namespace

std::variant<std::unique_ptr<MemoryGroup>, std::string> MemoryGroup::make(const std::string& name) {
  const std::string leaf = name + "-" + std::to_string(::getpid());
  std::string why = "no cgroup hierarchy with the memory controller is mounted";
  for (const bool v2 : {true, false}) {
    const auto mount = mount_of(v2);
    if (!mount) continue;
    // v2 keeps processes out of groups that hand controllers down, so the
    // group goes at the top of what this process sees; v1 has no such rule
    // and the group goes below this process's own.
    std::filesystem::path parent = mount->point;
    if (!v2) {
      const auto group = own_group(false);
      if (!group) continue;
      if (mount->root == "/") parent += *group;
    }
    std::error_code error;
    const std::filesystem::path dir = parent / leaf;
    std::filesystem::create_directory(dir, error);
    if (error) {
      why = "cannot make a group in " + parent.string() + ": " + error.message();
      continue;
    }
    auto group = std::unique_ptr<MemoryGroup>(new MemoryGroup(dir, v2));
    if (!std::filesystem::exists(dir / (v2 ? "memory.max" : "memory.limit_in_bytes"))) {
      why = parent.string() + " does not hand the memory controller to its groups";
      continue;  // removed with `group`
    }
    return group;
  }
  return why;
}

MemoryGroup::~MemoryGroup() {
  std::error_code error;
  std::filesystem::remove(dir, error);
}

bool MemoryGroup::limit(std::uint64_t bytes) {
  std::ofstream out(dir / (unified ? "memory.max" : "memory.limit_in_bytes"));
  out << bytes;
  out.flush();
  // No swap to spill into, where the group can say so: the limit is then
  // the memory the program may hold.
  if (unified) {
    std::ofstream swap(dir / "memory.swap.max");
    swap << 0;
  }
  return static_cast<bool>(out);
}

}  // namespace glowbeat::testing
