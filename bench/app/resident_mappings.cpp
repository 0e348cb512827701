/*
 * Turns a process's smaps into resident KiB per mapping, and two such readings into a signed list
 * of changes, matching mappings by key alone, so that one whose permissions change counts as one
 * gone and another new.
 */
#include "bench/app/resident_mappings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

namespace glowbeat::bench {

std::map<std::string, long> resident_mappings(pid_t pid) {
  std::map<std::string, long> out;
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  std::string key;
  for (std::string line; std::getline(smaps, line);) {
    // A mapping's first line starts with its range, "start-end perms ...";
    // its fields ("Rss:  12 kB") follow.
    const auto dash = line.find('-');
    const auto space = line.find(' ');
    // In a header such as "7f10-7f20 r--p ..." the dash comes before the first space; a field such
    // as "Rss:  12 kB" has no dash there.
    if (dash != std::string::npos && space != std::string::npos && dash < space) {
      std::istringstream fields(line);
      std::string range, perms, offset, device, inode, name;
      fields >> range >> perms >> offset >> device >> inode;
      // Takes the rest of the line, since a path may contain spaces; an anonymous mapping leaves
      // the name empty.
      std::getline(fields >> std::ws, name);
      // By where it starts: the heap's end moves.
      key = range.substr(0, range.find('-')) + " " + perms + " " + (name.empty() ? "anonymous" : name);
      out[key] = 0;
    } else if (line.starts_with("Rss:") && !key.empty()) {
      out[key] = std::strtol(line.c_str() + 4, nullptr, 10);
    }
  }
  return out;
}

std::string mapping_changes(const std::map<std::string, long>& before,
                            const std::map<std::string, long>& after, long at_least_kib,
                            const std::string& indent) {
  std::vector<std::pair<long, std::string>> changes;
  const auto add = [&](const std::string& key, long was, long now) {
    if (now != was) changes.emplace_back(now - was, key);
  };
  for (const auto& [key, now] : after) add(key, before.count(key) ? before.at(key) : 0, now);
  // A mapping found only in the first reading loses all it held: 2048 KiB before gives -2048.
  for (const auto& [key, was] : before) {
    if (!after.count(key)) add(key + " (gone)", was, 0);
  }
  std::sort(changes.begin(), changes.end(),
            [](const auto& a, const auto& b) { return std::labs(a.first) > std::labs(b.first); });
  std::string out;
  long rest = 0;
  int rest_count = 0;
  char text[64];
  for (const auto& [change, key] : changes) {
    if (std::labs(change) < at_least_kib) {
      // Summed with its sign, so opposite changes cancel: with a limit of 1024, +300 and -100
      // leave +200 in 2 smaller changes.
      rest += change;
      ++rest_count;
      continue;
    }
    std::snprintf(text, sizeof text, "%+8ld KiB  ", change);
    out += indent + text + key + "\n";
  }
  std::snprintf(text, sizeof text, "%+8ld KiB  ", rest);
  out += indent + text + "in " + std::to_string(rest_count) + " smaller changes\n";
  return out;
}

}  // namespace glowbeat::bench
