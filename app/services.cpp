#include "app/services.h"

namespace glowbeat {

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
