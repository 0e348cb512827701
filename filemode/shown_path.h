#pragma once

#include <string>
#include <string_view>

namespace glowbeat {

// A path as a message shows it. A name holding control characters (an
// escape sequence would colour the terminal, a line feed would break the
// one-line report in two) or bytes that are no UTF-8 is quoted as GNU ls
// quotes it for a shell: 'a'$'\n''b', which a shell reads back to the same
// bytes. Any other path is shown as it is.
std::string shown_path(std::string_view path);

}  // namespace glowbeat
