/*
 * Runs a program in a forked child and hands back its output, its exit status or signal, and its
 * peak memory. The child applies the options to itself before execv, so they hold from the
 * program's first instruction. The parent meanwhile drains both pipes and reaps the child only
 * once both are closed. A checked setup step that fails ends the child with 126, a failed execv
 * with 127.
 */
#include "tests/filemode/program_run.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace glowbeat::testing {

// argv must not be empty, and argv[0] must be a path, since execv does not search PATH.
ProgramResult run_program(const std::vector<std::string>& argv, const ProgramOptions& options) {
  int out_pipe[2], err_pipe[2];
  // Close-on-exec leaves the program only the copies made by dup2, so a pipe ends when the program
  // closes its stdout or stderr.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::signal(SIGPIPE, options.ignore_sigpipe ? SIG_IGN : SIG_DFL);
    if (options.cgroup) {
      // Writing its pid here moves the child into the group before the program starts.
      const std::string procs = (*options.cgroup / "cgroup.procs").string();
      const int fd = ::open(procs.c_str(), O_WRONLY | O_CLOEXEC);
      const std::string pid = std::to_string(::getpid());
      if (fd < 0 || ::write(fd, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size())) ::_exit(126);
      ::close(fd);
    }
    if (options.stdin_file) {
      const int in_fd = ::open(options.stdin_file->c_str(), O_RDONLY);
      if (in_fd < 0) ::_exit(126);
      ::dup2(in_fd, 0);
    }
    int out_fd = out_pipe[1];
    // The file must exist, as O_CREAT is not given. The stdout pipe then closes at exec and
    // result.out stays empty.
    if (options.stdout_file) out_fd = ::open(options.stdout_file->c_str(), O_WRONLY);
    ::dup2(out_fd, 1);
    ::dup2(err_pipe[1], 2);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    // Root passes over file permissions through these two capabilities; other users are bound by
    // them anyway.
    if (options.bound_by_permissions && ::geteuid() == 0) {
      // Dropped from the bounding set, they are not given back when root
      // runs the program.
      for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) ::_exit(126);
      }
    }
    // Comes after the unsetenv calls, so a test can still set DISPLAY itself.
    for (const auto& [name, value] : options.environment) ::setenv(name.c_str(), value.c_str(), 1);
    if (options.address_space) {
      const rlimit limit{*options.address_space, *options.address_space};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
    }
    if (options.one_processor) {
      cpu_set_t set;
      if (::sched_getaffinity(0, sizeof set, &set) != 0) ::_exit(126);
      // Takes the lowest processor allowed, since processor 0 may not be: from {2, 3} it keeps 2.
      int first = 0;
      while (!CPU_ISSET(first, &set)) ++first;
      CPU_ZERO(&set);
      CPU_SET(first, &set);
      if (::sched_setaffinity(0, sizeof set, &set) != 0) ::_exit(126);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  ProgramResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_fds = 2;
  char buf[65536];
  // Both pipes are polled together; reading one to its end first could leave the program blocked
  // on the other once that is full.
  while (open_fds > 0) {
    if (::poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) sinks[i]->append(buf, static_cast<std::size_t>(n));
      // Closing the read end early makes the program's next write fail, with SIGPIPE or, where
      // that is ignored, EPIPE. What was read beyond the limit is kept.
      const bool enough = i == 0 && options.close_after && result.out.size() >= *options.close_after;
      if (n <= 0 || enough) {
        ::close(fds[i].fd);
        // poll skips negative descriptors.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  int wstatus = 0;
  // wait4 reports the usage of this child alone, not the highest of all children so far; Linux
  // gives ru_maxrss in KiB.
  rusage usage{};
  ::wait4(pid, &wstatus, 0, &usage);
  result.peak_kib = usage.ru_maxrss;
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
  return result;
}

// Empty lines are kept, but a final newline adds none: "a\n\nb\n" gives "a", "" and "b". Empty
// output gives no lines.
std::vector<std::string> lines_of(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < out.size()) {
    const std::size_t end = out.find('\n', at);
    if (end == std::string::npos) {
      lines.push_back(out.substr(at));  // an unterminated last line shows up as such
      break;
    }
    lines.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

}  // namespace glowbeat::testing
