#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/app/child_process.h"

namespace glowbeat::testing {

// A private PulseAudio server (scripts/audio-server), or a PipeWire one with
// its PulseAudio server, with a 48 kHz null output as the default, stopped
// with everything it started when this object goes.
class AudioServer {
 public:
  explicit AudioServer(std::filesystem::path dir, std::string kind = "pulseaudio");
  ~AudioServer();
  AudioServer(const AudioServer&) = delete;
  AudioServer& operator=(const AudioServer&) = delete;

  bool started() const { return !address.empty(); }
  const std::string& pulse_server() const { return address; }
  // Where a PipeWire server's own clients connect (PIPEWIRE_REMOTE).
  std::string pipewire_remote() const;

  // pactl against this server; its standard output.
  std::string pactl(const std::vector<std::string>& args) const;
  // Plays a steady sine of `hz` into the default output.
  bool play_tone(int hz) const;
  // Plays silence into the default output while the process given lives:
  // the output runs, where a capture would let it sleep (PipeWire's
  // PulseAudio server has no module-sine).
  std::unique_ptr<ChildProcess> play_silence() const;
  // The record streams and clients whose description names Glowbeat: what a
  // running capture holds on the server.
  bool holds_glowbeat_objects() const;
  // Stops the server's processes where they stand (SIGSTOP), as a hung
  // server: connections are taken and never answered. resume() lets them go on.
  bool stall() const;
  bool resume() const;
  // Ends the server at once (SIGKILL), as a crash would; start_again() brings
  // one up on the same socket, playing nothing.
  void kill_now() const;
  bool start_again();

 private:
  std::filesystem::path dir;
  std::string kind;  // "pulseaudio" or "pipewire", as scripts/audio-server names it
  std::string address;
};

}  // namespace glowbeat::testing
