#pragma once

#include <glib-object.h>

#include <memory>

namespace glowbeat {

struct GObjectUnref {
  void operator()(gpointer object) const noexcept { g_object_unref(object); }
};

// One reference to a GObject, given back when the owner goes.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already holds (a constructor's result).
template <typename T>
GObjectPtr<T> adopt(T* object) {
  return GObjectPtr<T>(object);
}

// Adds a reference of our own, for objects whose creator keeps one too
// (floating widgets, objects owned by a container).
template <typename T>
GObjectPtr<T> retain(T* object) {
  return GObjectPtr<T>(static_cast<T*>(g_object_ref_sink(object)));
}

// A signal handler that lives exactly as long as this object, so no callback
// can reach a C++ object that is already gone.
class SignalConnection {
 public:
  SignalConnection() = default;
  ~SignalConnection() { disconnect(); }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;

  // `instance` must outlive the connection: its owner declares the
  // connection after the reference that keeps the instance alive.
  void connect(gpointer target, const char* signal, GCallback handler, gpointer data) {
    disconnect();
    instance = target;
    id = g_signal_connect(target, signal, handler, data);
  }

  void disconnect() {
    if (id != 0) g_signal_handler_disconnect(instance, id);
    id = 0;
  }

 private:
  gpointer instance = nullptr;
  gulong id = 0;
};

}  // namespace glowbeat
