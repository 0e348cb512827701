#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <fstream>
#include <map>
#include <string>

namespace glowbeat::bench {

// Time on a CPU of each thread of a process, in nanoseconds (the first
// field of its schedstat), by thread id, with the thread's name.
struct Threads {
  std::map<std::string, double> ns;
  std::map<std::string, std::string> names;
};

inline Threads threads_of(pid_t pid) {
  Threads threads;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* entry = readdir(d)) {
      if (entry->d_name[0] == '.') continue;
      const std::string task = dir + "/" + entry->d_name;
      std::ifstream schedstat(task + "/schedstat");
      double ns = 0;
      schedstat >> ns;
      threads.ns[entry->d_name] = ns;
      std::ifstream comm(task + "/comm");
      std::getline(comm, threads.names[entry->d_name]);
    }
    closedir(d);
  }
  return threads;
}

}  // namespace glowbeat::bench
