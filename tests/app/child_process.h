#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace glowbeat::testing {

// Environment changes for a child: a value sets the variable, none unsets it.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

// A program started in a process group of its own, with its output going to
// files. Whatever still runs when this object goes, the program and all it
// started, is ended: terminated, then killed.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const EnvironmentChanges& environment,
               const std::filesystem::path& output_stem);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return child; }
  bool running();
  // The exit status once it has ended within `timeout`; -1 when it ended by
  // a signal, none while it still runs.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  void stop();

  std::string standard_error() const;
  // "still running", or how it ended: for a failure's message.
  std::string state();

 private:
  pid_t child = -1;
  std::optional<int> status;
  std::filesystem::path err_path;
};

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs a short-lived program to its end.
RunResult run(const std::vector<std::string>& argv, const EnvironmentChanges& environment = {});

}  // namespace glowbeat::testing
