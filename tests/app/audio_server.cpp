/*
 * Drives a private sound server through a script whose start, kill and stop commands share one
 * directory, and talks to it with PulseAudio's own tools. The address printed by start is handed
 * to pactl and pacat as PULSE_SERVER, so a start must have succeeded before they are of use.
 * Stalling and resuming bypass the script and signal the processes listed in the directory's pids
 * file.
 */
#include "tests/app/audio_server.h"

#include <signal.h>

#include <algorithm>
#include <fstream>

namespace glowbeat::testing {

AudioServer::AudioServer(std::filesystem::path dir, std::string kind)
    : dir(std::move(dir)), kind(std::move(kind)) {
  // The result is dropped here: a failed start leaves the address empty, which is what started()
  // looks at.
  start_again();
}

bool AudioServer::start_again() {
  const RunResult result = run({GLOWBEAT_AUDIO_SERVER_SCRIPT, "start", kind, dir.string()});
  if (result.status != 0) return false;
  address = result.out;
  address.erase(std::remove(address.begin(), address.end(), '\n'), address.end());
  return true;
}

void AudioServer::kill_now() const { run({GLOWBEAT_AUDIO_SERVER_SCRIPT, "kill", dir.string()}); }

std::string AudioServer::pipewire_remote() const { return (dir / "pipewire-0").string(); }

AudioServer::~AudioServer() { run({GLOWBEAT_AUDIO_SERVER_SCRIPT, "stop", dir.string()}); }

std::string AudioServer::pactl(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"pactl"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, {{"PULSE_SERVER", address}, {"HOME", (dir / "home").string()}}).out;
}

bool AudioServer::play_tone(int hz) const {
  // pactl prints the new module's index on success and nothing on standard output on failure.
  return !pactl({"load-module", "module-sine", "frequency=" + std::to_string(hz)}).empty();
}

std::unique_ptr<ChildProcess> AudioServer::play_silence() const {
  // The shell is there for the redirect, since ChildProcess gives its program /dev/null as input,
  // which would end at once. With exec, pacat takes over the shell's pid.
  return std::make_unique<ChildProcess>(
      std::vector<std::string>{"sh", "-c", "exec pacat --playback --raw </dev/zero"},
      EnvironmentChanges{{"PULSE_SERVER", address}, {"HOME", (dir / "home").string()}}, dir / "silence");
}

bool AudioServer::holds_glowbeat_objects() const {
  const std::string listing = pactl({"list", "source-outputs"}) + pactl({"list", "clients"});
  return listing.find("Glowbeat") != std::string::npos;
}

namespace {

bool signal_all(const std::filesystem::path& pids_file, int signal) {
  std::ifstream pids(pids_file);
  bool any = false;
  // kill() stands before `|| any`, so the remaining pids are still signalled after one success. A
  // file that cannot be read gives false.
  for (pid_t pid; pids >> pid;) any = kill(pid, signal) == 0 || any;
  return any;
}

}  // namespace

bool AudioServer::stall() const { return signal_all(dir / "pids", SIGSTOP); }

bool AudioServer::resume() const { return signal_all(dir / "pids", SIGCONT); }

}  // namespace glowbeat::testing
