#pragma once

// Only the PipeWire capture layer includes this file.

#include <cstdint>
#include <functional>
#include <string>

#include "capture/pipewire/handles.h"

namespace glowbeat::pipewire {

// The default output as the session manager says it, in the "default"
// metadata (default.audio.sink): the name of the node that sound goes to.
// The capture follows it itself, so that it can read the old output until
// the new one gives audio. Lives on the capture's loop thread, under its
// lock; `changed` runs there whenever the name changes.
class DefaultOutput {
 public:
  explicit DefaultOutput(std::function<void()> changed) : changed(std::move(changed)) {}
  DefaultOutput(const DefaultOutput&) = delete;
  DefaultOutput& operator=(const DefaultOutput&) = delete;

  // From the registry's global event: binds the object if it is the
  // "default" metadata.
  void offer(pw_registry* registry, std::uint32_t id, const char* type, const spa_dict* props);
  // From the registry's global_remove event.
  void forget(std::uint32_t id);
  // Whether the "default" metadata is there to be heard.
  bool bound() const { return static_cast<bool>(proxy); }
  // The default output's node name; empty while none is said.
  const std::string& name() const { return current; }

 private:
  static int on_property(void* data, std::uint32_t subject, const char* key, const char* type,
                         const char* value);

  std::function<void()> changed;
  std::uint32_t id = SPA_ID_INVALID;
  std::string current;
  Proxy proxy;
  Listener listener;  // after `proxy`, so that it goes first
};

}  // namespace glowbeat::pipewire
