#pragma once

// Only the PipeWire capture layer includes this file.

#include <cstdint>

#include "capture/pipewire/handles.h"

namespace glowbeat {

class Handover;

// How long after its monitor carries the sound the listener hears it, for
// the output a PipeWire capture reads: the latency the output's node says it
// adds (its ProcessLatency, where a device or a user puts it, and where a
// card's driver keeps the user's offset too), or, from a node without one,
// the offset the user set for it (latencyOffsetNsec, what pipewire-pulse
// sets for a port's latency offset), told to the handover each time the
// node tells its subscribers of a change. PipeWire's null output keeps
// neither, so it always adds nothing. Lives on the capture's loop thread,
// under its lock.
class OutputLatency {
 public:
  explicit OutputLatency(Handover& handover) : handover(handover) {}
  OutputLatency(const OutputLatency&) = delete;
  OutputLatency& operator=(const OutputLatency&) = delete;

  // The capture now reads output `node` (a global of `registry`) at `rate`
  // Hz; its latency follows. Nothing changes for the node already followed.
  void follow(pw_registry* registry, std::uint32_t node, double rate);

 private:
  static void on_param(void* data, int seq, std::uint32_t id, std::uint32_t index, std::uint32_t next,
                       const spa_pod* param);
  void tell();

  Handover& handover;
  std::uint32_t followed = SPA_ID_INVALID;
  double rate = 0;
  double process = 0;  // seconds: the node's own latency
  double offset = 0;   // seconds: the user's
  bool has_process = false;
  double told = -1;
  pipewire::Proxy proxy;
  pipewire::Listener listener;  // after `proxy`, so that it goes first
};

}  // namespace glowbeat
