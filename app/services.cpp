#include "app/services.h"

namespace glowbeat {

// The names the page posts to open a service (docs/protocol.md).
const Service kServices[4] = {
    {"Spotify", "https://open.spotify.com/"},
    {"YouTube", "https://www.youtube.com/"},
    {"Apple Music", "https://music.apple.com/"},
    {"TIDAL", "https://listen.tidal.com/"},
};

std::optional<std::string> service_address(std::string_view name) {
  for (const Service& service : kServices) {
    if (service.name == name) return std::string(service.address);
  }
  return std::nullopt;
}

}  // namespace glowbeat
