#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

namespace glowbeat::testing {

// A control group of its own with a memory limit, made for one test and
// removed after it: in the unified hierarchy (cgroup v2, memory.max) where
// it has the memory controller, else in the v1 memory hierarchy
// (memory.limit_in_bytes). A program joins it through
// ProgramOptions::cgroup.
class MemoryGroup {
 public:
  // The group, or why none can be made here (no hierarchy with the memory
  // controller, or none this process may write to).
  static std::variant<std::unique_ptr<MemoryGroup>, std::string> make(const std::string& name);
  ~MemoryGroup();
  MemoryGroup(const MemoryGroup&) = delete;
  MemoryGroup& operator=(const MemoryGroup&) = delete;

  bool limit(std::uint64_t bytes);
  const std::filesystem::path& path() const { return dir; }
  bool v2() const { return unified; }

 private:
  MemoryGroup(std::filesystem::path dir, bool unified) : dir(std::move(dir)), unified(unified) {}
  std::filesystem::path dir;
  bool unified;
};

}  // namespace glowbeat::testing
