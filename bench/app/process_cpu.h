#pragma once

#include <sys/types.h>

#include <map>
#include <string>

namespace glowbeat::bench {

// CPU time used so far, in seconds, by each thread of a process, keyed
// "name/tid", and by each process descending from it, keyed "name (pid)".
struct CpuTimes {
  std::map<std::string, double> threads;
  std::map<std::string, double> descendants;
};

CpuTimes cpu_times(pid_t pid);

// The thread name part of a "name/tid" key.
std::string thread_name(const std::string& key);

}  // namespace glowbeat::bench
