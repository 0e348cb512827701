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

// CPU time used so far by process `pid`, all its threads, in seconds; 0 once
// it is gone.
double process_cpu_seconds(pid_t pid);

// Memory of one process in MiB: resident, and its proportional share of
// pages it shares with others, which adds up across processes.
struct Memory {
  double resident = 0;
  double proportional = 0;
};

// Of `pid` and of each process descending from it, keyed "name (pid)".
std::map<std::string, Memory> memory_of(pid_t pid);

}  // namespace glowbeat::bench
