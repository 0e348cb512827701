/*
 * Starts programs in process groups of their own, waits for them with a time limit and ends
 * whatever is left of the group. The constructor prepares arguments and environment, then forks,
 * and the child sends its output to files named after a stem. wait() is the one place that reaps
 * the child and records its status, and running(), state() and stop() all go through it. run()
 * wraps this for short programs and reads the files back.
 */
#include "tests/app/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "tests/app/text_file.h"

extern char** environ;

namespace glowbeat::testing {
namespace {

std::vector<std::string> environment_with(const EnvironmentChanges& changes) {
  std::map<std::string, std::string> values;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const auto equals = text.find('=');
    // Split at the first equals sign, so a value may hold more of them: "A=b=c" is the variable A
    // with the value "b=c".
    if (equals != std::string::npos) values[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value) {
      values[name] = *value;
    } else {
      values.erase(name);
    }
  }
  std::vector<std::string> result;
  for (const auto& [name, value] : values) result.push_back(name + "=" + value);
  return result;
}

// The pointers lead into `texts`, which must outlive them unchanged. The null at the end is what
// exec needs to find the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Between fork and exec only async-signal-safe calls: everything is prepared
// before the fork.
pid_t spawn(std::vector<std::string> argv, std::vector<std::string> environment, const std::string& out_path,
            const std::string& err_path) {
  auto args = pointers(argv);
  auto env = pointers(environment);
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child != 0) return child;

  setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGTERM);  // the test died: so does the child
  // A parent that died before prctl() took effect would send no signal any more. The child then
  // has another parent, and gives up.
  if (getppid() != parent) _exit(127);
  const int in = open("/dev/null", O_RDONLY);
  const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0 || err < 0) _exit(127);
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  // exec returns only when it fails. A bare name such as "pactl" is left to the second call, which
  // searches PATH; if that fails too, the child ends with 127, as a shell reports a command not
  // found.
  execve(args[0], args.data(), env.data());
  execvpe(args[0], args.data(), env.data());
  _exit(127);
}

int exit_code(int wait_status) { return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1; }

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const EnvironmentChanges& environment,
                           const std::filesystem::path& output_stem)
    : err_path(output_stem.string() + ".err") {
  // When fork fails, child is -1: wait() then gives none at once and stop() does nothing.
  child = spawn(argv, environment_with(environment), output_stem.string() + ".out", err_path.string());
  if (child > 0) setpgid(child, child);  // also here, so that stop() can never miss the group
}

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::running() { return !wait(std::chrono::milliseconds(0)); }

std::string ChildProcess::state() {
  const auto ended = wait(std::chrono::milliseconds(0));
  if (!ended) return "still running";
  return *ended < 0 ? "ended by a signal" : "ended with status " + std::to_string(*ended);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  // A child can be reaped only once, so later calls answer from the status kept here.
  if (status || child <= 0) return status;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int wait_status = 0;
    // Asked before the deadline is looked at, so a timeout of zero still makes one check.
    if (waitpid(child, &wait_status, WNOHANG) == child) {
      status = exit_code(wait_status);
      return status;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void ChildProcess::stop() {
  if (child <= 0) return;
  // The group: the web view's helper processes go with the program.
  if (!status) {
    // A negative pid addresses the whole group. The program gets five seconds to end by itself
    // before SIGKILL.
    kill(-child, SIGTERM);
    if (!wait(std::chrono::seconds(5))) {
      kill(-child, SIGKILL);
      wait(std::chrono::seconds(5));
    }
  }
  kill(-child, SIGKILL);  // whatever of the group outlived its leader
}

std::string ChildProcess::standard_error() const { return read_text(err_path); }

RunResult run(const std::vector<std::string>& argv, const EnvironmentChanges& environment) {
  char out_template[] = "/tmp/glowbeat-run-XXXXXX";
  const int fd = mkstemp(out_template);
  // Only the unique name is wanted: the empty file reserves the stem, and the output goes to .out
  // and .err beside it.
  if (fd >= 0) close(fd);
  const std::string stem = out_template;
  RunResult result;
  {
    // The inner block ends the child before its files are read. A program still running after 60
    // seconds gives -1 and is stopped by the destructor.
    ChildProcess child(argv, environment, stem);
    result.status = child.wait(std::chrono::seconds(60)).value_or(-1);
  }
  result.out = read_text(stem + ".out");
  result.err = read_text(stem + ".err");
  std::filesystem::remove(stem);
  std::filesystem::remove(stem + ".out");
  std::filesystem::remove(stem + ".err");
  return result;
}

}  // namespace glowbeat::testing
