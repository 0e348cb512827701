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
  const auto close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return false;
  stat.name = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 2));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(field);
  if (fields.size() < 13) return false;
  stat.parent = std::stoi(fields[1]);
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  stat.seconds = (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
  return true;
}

bool is_number(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

CpuTimes cpu_times(pid_t pid) {
  CpuTimes times;
  const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
  std::error_code error;
  for (const auto& task : fs::directory_iterator(tasks, error)) {
    Stat stat;
    if (read_stat(task.path() / "stat", stat)) {
      times.threads[stat.name + "/" + task.path().filename().string()] = stat.seconds;
    }
  }

  std::map<pid_t, Stat> all;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    Stat stat;
    if (is_number(name) && read_stat(entry.path() / "stat", stat)) all[std::stoi(name)] = stat;
  }
  for (const auto& [process, stat] : all) {
    for (pid_t up = stat.parent; up > 1; up = all.count(up) ? all[up].parent : 0) {
      if (up == pid) {
        times.descendants[stat.name + " (" + std::to_string(process) + ")"] = stat.seconds;
        break;
      }
    }
  }
  return times;
}

std::string thread_name(const std::string& key) { return key.substr(0, key.rfind('/')); }

}  // namespace glowbeat::bench
