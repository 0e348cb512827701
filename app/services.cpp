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

std::optional<std::string> ServiceLaunches::launch(std::string_view name, Clock::time_point now) {
  for (std::size_t i = 0; i < std::size(kServices); ++i) {
    if (kServices[i].name != name) continue;
    // Measured from the launch itself, not from the last request: a key held
    // down still opens the service again every few seconds, never in a burst.
    if (last[i] && now - *last[i] < kLaunchSpacing) return std::nullopt;
    last[i] = now;
    return std::string(kServices[i].address);
  }
  return std::nullopt;
}

}  // namespace glowbeat
