#pragma once

// Only the PipeWire capture layer includes this file.

#include <pipewire/pipewire.h>

#include <memory>
#include <utility>

namespace glowbeat::pipewire {

struct ThreadLoopDestroy {
  void operator()(pw_thread_loop* loop) const { pw_thread_loop_destroy(loop); }
};
struct ContextDestroy {
  void operator()(pw_context* context) const { pw_context_destroy(context); }
};
struct CoreDisconnect {
  void operator()(pw_core* core) const { pw_core_disconnect(core); }
};
struct StreamDestroy {
  void operator()(pw_stream* stream) const { pw_stream_destroy(stream); }
};
// The registry and bound objects such as the metadata are proxies.
struct ProxyDestroy {
  void operator()(pw_proxy* proxy) const { pw_proxy_destroy(proxy); }
};

using ThreadLoop = std::unique_ptr<pw_thread_loop, ThreadLoopDestroy>;
using Context = std::unique_ptr<pw_context, ContextDestroy>;
using Core = std::unique_ptr<pw_core, CoreDisconnect>;
using Stream = std::unique_ptr<pw_stream, StreamDestroy>;
using Proxy = std::unique_ptr<pw_proxy, ProxyDestroy>;

// A timer source on a loop; the loop must outlive it.
class Timer {
 public:
  Timer() = default;
  Timer(pw_loop* loop, spa_source* source) : loop(loop), source(source) {}
  ~Timer() {
    if (source != nullptr) pw_loop_destroy_source(loop, source);
  }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  Timer(Timer&& other) noexcept
      : loop(std::exchange(other.loop, nullptr)), source(std::exchange(other.source, nullptr)) {}
  Timer& operator=(Timer&& other) noexcept {
    std::swap(loop, other.loop);
    std::swap(source, other.source);
    return *this;
  }
  explicit operator bool() const { return source != nullptr; }
  spa_source* get() const { return source; }

 private:
  pw_loop* loop = nullptr;
  spa_source* source = nullptr;
};

// A listener on one object's events. Removed here, so it must go before the
// object it listens to: the object's own destruction would leave it dangling.
class Listener {
 public:
  Listener() = default;
  ~Listener() { remove(); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  spa_hook* get() { return &hook; }
  void remove() {
    if (hook.link.prev != nullptr) spa_hook_remove(&hook);
    hook = spa_hook{};
  }

 private:
  spa_hook hook{};
};

// The lock of a thread loop, for one scope.
class Locked {
 public:
  explicit Locked(pw_thread_loop* loop) : held(loop) { pw_thread_loop_lock(held); }
  ~Locked() { pw_thread_loop_unlock(held); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  pw_thread_loop* held;
};

}  // namespace glowbeat::pipewire
