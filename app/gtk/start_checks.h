#pragma once

#include <optional>
#include <string>

namespace glowbeat {

// What the window needs before WebKit starts, checked so that a place where
// it cannot start ends with one sentence rather than with a signal from
// inside WebKit. Each gives that sentence, or none when all is well.

// The address-space limit (RLIMIT_AS): WebKit reserves some 8 GiB of address
// space in each of its processes, for its script engine's code and heaps,
// and aborts when it cannot. A soft limit below that is raised as far as the
// hard limit lets it.
std::optional<std::string> address_space_problem();

// The user's folders: the configuration folder, where the window's state is
// kept, and the data and cache folders, where WebKit keeps the page's
// storage under `application_id`. Each is made if missing and must take a
// new file.
std::optional<std::string> folder_problem(const std::string& application_id);

}  // namespace glowbeat
