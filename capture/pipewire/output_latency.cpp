#include "capture/pipewire/output_latency.h"

#include <spa/param/latency-utils.h>
#include <spa/param/props.h>
#include <spa/pod/parser.h>

#include <algorithm>
#include <cmath>

#include "capture/handover.h"

namespace glowbeat {

void OutputLatency::follow(pw_registry* registry, std::uint32_t node, double hz) {
  static const pw_node_events events = [] {
    pw_node_events e{};
    e.version = PW_VERSION_NODE_EVENTS;
    e.param = on_param;
    return e;
  }();
  rate = hz;
  if (node == followed) return;
  listener.remove();
  proxy.reset();
  followed = node;
  process = 0;
  offset = 0;
  has_process = false;
  // Another output: what it adds is unknown until it says, and taken as none.
  tell();
  if (registry == nullptr || node == SPA_ID_INVALID) return;
  proxy.reset(
      static_cast<pw_proxy*>(pw_registry_bind(registry, node, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0)));
  if (!proxy) return;
  auto* bound = reinterpret_cast<pw_node*>(proxy.get());
  pw_node_add_listener(bound, listener.get(), &events, this);
  std::uint32_t ids[] = {SPA_PARAM_ProcessLatency, SPA_PARAM_Props};
  pw_node_subscribe_params(bound, ids, 2);
}

void OutputLatency::on_param(void* data, int, std::uint32_t id, std::uint32_t, std::uint32_t,
                             const spa_pod* param) {
  auto& self = *static_cast<OutputLatency*>(data);
  if (param == nullptr) return;
  if (id == SPA_PARAM_ProcessLatency) {
    spa_process_latency_info info{};
    if (spa_process_latency_parse(param, &info) < 0) return;
    // Its quantum part counts in graph cycles, which the capture does not
    // see; devices and users give theirs in time or in samples.
    self.process = static_cast<double>(info.ns) / 1e9 + (self.rate > 0 ? info.rate / self.rate : 0);
    self.has_process = true;
  } else if (id == SPA_PARAM_Props) {
    std::int64_t ns = 0;
    if (spa_pod_parse_object(param, SPA_TYPE_OBJECT_Props, nullptr, SPA_PROP_latencyOffsetNsec,
                             SPA_POD_OPT_Long(&ns)) < 0) {
      return;
    }
    self.offset = static_cast<double>(ns) / 1e9;
  } else {
    return;
  }
  self.tell();
}

// A device's driver (ALSA's, Bluetooth's) keeps the user's offset inside
// its ProcessLatency, so where a node has one the offset is in it already.
// An offset may be negative, but the sound is never heard before the
// monitor carries it.
void OutputLatency::tell() {
  const double seconds = std::max(0.0, has_process ? process : offset);
  if (!std::isfinite(seconds) || seconds == told) return;
  told = seconds;
  handover.output_latency(seconds);
}

}  // namespace glowbeat
