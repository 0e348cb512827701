#pragma once

#include <array>
#include <chrono>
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

// Which of the page's requests to open a service go to the browser: at most
// one a service in any kLaunchSpacing, however fast the page asks (a held
// Enter repeats the button's click, and a page may post in a loop), so a
// flood of requests opens one browser window, not hundreds.
class ServiceLaunches {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kLaunchSpacing{3};

  // The address to open for `name` asked at `now`, counted as launched; none
  // for a name that is no service's, or one launched less than
  // kLaunchSpacing before.
  std::optional<std::string> launch(std::string_view name, Clock::time_point now);

 private:
  std::array<std::optional<Clock::time_point>, std::size(kServices)> last{};
};

}  // namespace glowbeat
