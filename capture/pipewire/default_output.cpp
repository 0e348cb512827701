/*
 * Follows the name of the default sink through the daemon's "default" metadata object. offer picks
 * that object out of the registry's globals and binds one at a time; forget lets it go, after
 * which another can be bound. While bound, on_property takes the node name out of each value for
 * the sink key and calls changed() only when it differs from the one held.
 */
#include "capture/pipewire/default_output.h"

#include <pipewire/extensions/metadata.h>
#include <spa/utils/json.h>

#include <cstring>
#include <string_view>

namespace glowbeat::pipewire {
namespace {

constexpr std::string_view kDefaultSinkKey = "default.audio.sink";

// The name in a value such as {"name":"alsa_output.pci-0000_00_1f.3"}; empty
// when there is none.
std::string name_in(const char* value) {
  if (value == nullptr) return "";
  spa_json outer, object;
  spa_json_init(&outer, value, std::strlen(value));
  if (spa_json_enter_object(&outer, &object) <= 0) return "";
  char key[64];
  while (spa_json_get_string(&object, key, sizeof key) > 0) {
    const char* item = nullptr;
    const int length = spa_json_next(&object, &item);
    if (length <= 0) break;
    if (std::strcmp(key, "name") != 0 || !spa_json_is_string(item, length)) continue;
    // Unescaping never lengthens a string, so the quoted length plus a terminator is room enough:
    // "ab" takes 4 characters quoted, gets 5 bytes, and the resize cuts it to 2.
    std::string name(static_cast<std::size_t>(length) + 1, '\0');
    if (spa_json_parse_stringn(item, length, name.data(), length + 1) < 0) return "";
    name.resize(std::strlen(name.c_str()));
    return name;
  }
  return "";
}

}  // namespace

void DefaultOutput::offer(pw_registry* registry, std::uint32_t global, const char* type,
                          const spa_dict* props) {
  static const pw_metadata_events events = [] {
    pw_metadata_events e{};
    e.version = PW_VERSION_METADATA_EVENTS;
    e.property = on_property;
    return e;
  }();
  if (proxy || registry == nullptr || std::strcmp(type, PW_TYPE_INTERFACE_Metadata) != 0) return;
  const char* name = props != nullptr ? spa_dict_lookup(props, PW_KEY_METADATA_NAME) : nullptr;
  if (name == nullptr || std::strcmp(name, "default") != 0) return;
  proxy.reset(static_cast<pw_proxy*>(
      pw_registry_bind(registry, global, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0)));
  if (!proxy) return;
  id = global;
  pw_metadata_add_listener(reinterpret_cast<pw_metadata*>(proxy.get()), listener.get(), &events, this);
}

void DefaultOutput::forget(std::uint32_t global) {
  if (global != id) return;
  listener.remove();
  proxy.reset();
  // No longer matches the removed global, so a second removal of it returns early.
  id = SPA_ID_INVALID;
  // What it said holds until a session manager says otherwise.
}

// A key of null clears every key of the subject.
int DefaultOutput::on_property(void* data, std::uint32_t subject, const char* key, const char*,
                               const char* value) {
  auto& self = *static_cast<DefaultOutput*>(data);
  // The null test comes first because comparing a string_view with a null pointer is undefined.
  if (subject != PW_ID_CORE || (key != nullptr && kDefaultSinkKey != key)) return 0;
  std::string now = key != nullptr ? name_in(value) : "";
  if (now == self.current) return 0;
  // Stored before the call, so that a handler reading name() finds the new one.
  self.current = std::move(now);
  self.changed();
  return 0;
}

}  // namespace glowbeat::pipewire
