#pragma once

// What the capture tests against real sound servers do to the server and
// the machine around it: commands and their output, pactl's listings, a
// tone played into an output, the server's processes, a socket that never
// answers.

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace glowbeat::testing {

inline std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Runs a shell command and returns what it printed.
inline std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    pclose(pipe);
  }
  return out;
}

inline std::string trimmed(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

inline std::size_t entries(const char* dir) {
  std::size_t n = 0;
  if (DIR* d = opendir(dir)) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

// A child process, ended and reaped when this goes.
class Child {
 public:
  explicit Child(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid = -1;
  }
  ~Child() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  Child(Child&& other) noexcept : pid(std::exchange(other.pid, -1)) {}
  Child& operator=(Child&&) = delete;
  bool started() const { return pid > 0; }

 private:
  pid_t pid = -1;
};

// The rows of a `pactl list short` listing, split at tabs.
inline std::vector<std::vector<std::string>> rows(const std::string& what) {
  std::vector<std::vector<std::string>> table;
  std::istringstream lines(output_of("pactl list short " + what + " 2>&1"));
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> row;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '\t');) row.push_back(cell);
    table.push_back(std::move(row));
  }
  return table;
}

// A 1 kHz sine at half scale, 48 kHz stereo float, long enough to outlast a
// test. One file a process: runs of other build trees may play theirs at the
// same time.
inline const std::string& tone_file() {
  static const std::string file = [] {
    std::string path = ::testing::TempDir() + "glowbeat_tone_1khz." + std::to_string(getpid()) + ".f32";
    std::vector<float> samples;
    samples.reserve(48000 * 30 * 2);
    for (int i = 0; i < 48000 * 30; ++i) {
      const float x = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0 * i / 48000.0));
      samples.insert(samples.end(), {x, x});
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(samples.size() * sizeof(float)));
    std::atexit([] { std::remove(tone_file().c_str()); });
    return path;
  }();
  return file;
}

// Starts pacat on the tone and returns once its stream is listed.
inline Child play_tone(const std::string& sink = "") {
  std::vector<std::string> args{
      "pacat",        "--playback",        "--raw", "--format=float32le", "--rate=48000",
      "--channels=2", "--latency-msec=200"};
  if (!sink.empty()) args.push_back("--device=" + sink);
  args.push_back(tone_file());
  Child player(std::move(args));
  for (int i = 0; i < 200 && rows("sink-inputs").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return player;
}

// Starts pacat on endless silence to the default output, following it as
// it changes, and returns once its stream is listed: the output runs, as it
// would for a player that is paused with its stream open, and a capture
// that lets an idle output sleep still gets its blocks.
inline Child play_silence() {
  const std::size_t before = rows("sink-inputs").size();
  Child player({"sh", "-c",
                "exec pacat --playback --raw --format=float32le --rate=48000 --channels=2 --latency-msec=200 "
                "</dev/zero"});
  for (int i = 0; i < 200 && rows("sink-inputs").size() <= before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return player;
}

// The first of the processes scripts/audio-server started in `dir` that has
// one of `names`; 0 when none has.
inline pid_t server_process(const std::string& dir, std::initializer_list<const char*> names) {
  std::ifstream pids(dir + "/pids");
  for (pid_t pid; pids >> pid;) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (!std::getline(comm, name)) continue;
    if (std::find(names.begin(), names.end(), name) != names.end()) return pid;
  }
  return 0;
}

// A socket at `path` that takes connections into its backlog and never
// reads them: the server that hangs. Gone, with its file, when this goes.
class SilentSocket {
 public:
  explicit SilentSocket(std::string at) : path(std::move(at)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return;
    std::copy(path.begin(), path.end(), address.sun_path);
    fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return;
    unlink(path.c_str());
    listening = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd, 8) == 0;
  }
  ~SilentSocket() {
    if (fd < 0) return;
    close(fd);
    unlink(path.c_str());
  }
  SilentSocket(const SilentSocket&) = delete;
  SilentSocket& operator=(const SilentSocket&) = delete;
  bool ready() const { return listening; }

 private:
  std::string path;
  int fd = -1;
  bool listening = false;
};

}  // namespace glowbeat::testing
