#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace glowbeat::testing {

struct ProgramResult {
  std::string out;
  std::string err;
  int status = -1;    // exit status, or -1 when ended by a signal
  int signal = 0;     // the signal that ended it, if any
  long peak_kib = 0;  // the most memory it held at once
};

struct ProgramOptions {
  // Standard output goes to this file instead of a pipe (e.g. /dev/full).
  std::optional<std::filesystem::path> stdout_file;
  // Close the read end of the output pipe after this many bytes.
  std::optional<std::size_t> close_after;
  // Run bound by file permissions as any user is: when the tests run as
  // root, without the capabilities that read past them. Still root, so the
  // program reaches its own files wherever the build tree lives (a home
  // folder may be closed to every other user).
  bool bound_by_permissions = false;
  // Caps the program's address space (RLIMIT_AS), in bytes.
  std::optional<std::size_t> address_space;
  // Joins the control group in this folder (its cgroup.procs) first.
  std::optional<std::filesystem::path> cgroup;
  // SIGPIPE ignored, as some services and shells leave it: a reader that
  // went away is then EPIPE on a write.
  bool ignore_sigpipe = false;
  // Standard input from this file (e.g. a named pipe).
  std::optional<std::filesystem::path> stdin_file;
  // Run on one processor alone, as `taskset` would.
  bool one_processor = false;
  // Set in the program's environment.
  std::vector<std::pair<std::string, std::string>> environment;
};

// Runs a program with these arguments (argv[0] included) and no window system.
ProgramResult run_program(const std::vector<std::string>& argv, const ProgramOptions& options = {});

// The text-form lines of a frame-per-line output.
std::vector<std::string> lines_of(const std::string& out);

}  // namespace glowbeat::testing
