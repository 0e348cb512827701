/*
 * Reads CPU time and memory out of Linux's /proc as running totals, so a caller takes two
 * snapshots and subtracts. Every CPU figure goes through one parser of stat lines, and the process
 * tree is rebuilt from parent ids at each call. Processes and threads may end during a walk;
 * entries whose stat can no longer be read are skipped.
 */
#include "bench/app/process_cpu.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace glowbeat::bench {
namespace {

namespace fs = std::filesystem;

struct Stat {
  std::string name;
  pid_t parent = 0;
  double seconds = 0;
};

// /proc/.../stat: "pid (name) state ppid ... utime stime ..." with utime and
// stime the 14th and 15th fields; the name may hold blanks and parentheses.
bool read_stat(const fs::path& path, Stat& stat) {
  std::ifstream in(path);
  std::string text;
  if (!std::getline(in, text)) return false;
  const auto open = text.find('(');
  // The last parenthesis ends the name, because the name itself may contain some.
  const auto close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return false;
  stat.name = text.substr(open + 1, close - open - 1);
  // Skips the parenthesis and the blank, so fields[0] is the line's 3rd field and field n sits at
  // n - 3: the parent at 1, utime at 11, stime at 12. Hence at least 13 are needed.
  std::istringstream rest(text.substr(close + 2));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(field);
  if (fields.size() < 13) return false;
  stat.parent = std::stoi(fields[1]);
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  // At 100 ticks a second, 250 user and 50 system ticks make 3.0 s.
  stat.seconds = (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
  return true;
}

bool is_number(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The processes descending from `pid`, with their stats.
std::map<pid_t, Stat> descendants_of(pid_t pid) {
  std::map<pid_t, Stat> all;
  std::error_code error;
  // With the error code, a folder that cannot be opened gives an empty loop instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    Stat stat;
    if (is_number(name) && read_stat(entry.path() / "stat", stat)) all[std::stoi(name)] = stat;
  }
  std::map<pid_t, Stat> found;
  for (const auto& [process, stat] : all) {
    // Climbs from parent to parent until it meets pid. It gives up at process 1, or at a parent
    // absent from the snapshot, which turns up into 0. The climb starts at the parent, so pid
    // itself is not in the result.
    for (pid_t up = stat.parent; up > 1; up = all.count(up) ? all[up].parent : 0) {
      if (up == pid) {
        found[process] = stat;
        break;
      }
    }
  }
  return found;
}

// A "Key:   1234 kB" field of a /proc status file, in MiB.
double kilobyte_field(const fs::path& path, const std::string& key) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    // stod skips the blanks before the number and stops at the unit. A missing file or key ends in
    // the 0 below.
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
  }
  return 0;
}

Memory memory_of_process(pid_t pid) {
  const fs::path dir = fs::path("/proc") / std::to_string(pid);
  return {.resident = kilobyte_field(dir / "status", "VmRSS"),
          .proportional = kilobyte_field(dir / "smaps_rollup", "Pss")};
}

}  // namespace

CpuTimes cpu_times(pid_t pid) {
  CpuTimes times;
  const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
  std::error_code error;
  for (const auto& task : fs::directory_iterator(tasks, error)) {
    Stat stat;
    if (read_stat(task.path() / "stat", stat)) {
      // The thread id keeps threads of the same name apart.
      times.threads[stat.name + "/" + task.path().filename().string()] = stat.seconds;
    }
  }

  for (const auto& [process, stat] : descendants_of(pid)) {
    times.descendants[stat.name + " (" + std::to_string(process) + ")"] = stat.seconds;
  }
  return times;
}

// Cuts at the last slash, as a name may hold one: "a/b/57" gives "a/b".
std::string thread_name(const std::string& key) { return key.substr(0, key.rfind('/')); }

double process_cpu_seconds(pid_t pid) {
  Stat stat;
  return read_stat(fs::path("/proc") / std::to_string(pid) / "stat", stat) ? stat.seconds : 0;
}

std::map<std::string, Memory> memory_of(pid_t pid) {
  std::map<std::string, Memory> out;
  Stat own;
  if (read_stat(fs::path("/proc") / std::to_string(pid) / "stat", own)) {
    out[own.name + " (" + std::to_string(pid) + ")"] = memory_of_process(pid);
  }
  for (const auto& [process, stat] : descendants_of(pid)) {
    out[stat.name + " (" + std::to_string(process) + ")"] = memory_of_process(process);
  }
  return out;
}

}  // namespace glowbeat::bench
