#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace glowbeat {

struct Service {
  std::string_view name;     // the message body that opens it
  std::string_view address;  // its web player's start page
};

// Spotify, YouTube, Apple Music and TIDAL, in that order.
extern const Service kServices[4];

// The web player of the service called exactly `name`, blanks and case
// included; none for any other text.
std::optional<std::string> service_address(std::string_view name);

}  // namespace glowbeat
