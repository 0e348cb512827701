#include "filemode/shown_path.h"

#include <cstdint>

namespace glowbeat {
namespace {

// The length of the character at the start of `s` when it is printable
// UTF-8; 0 for a byte to escape: a C0 or C1 control, DEL, the line and
// paragraph separators, or a byte that begins no well-formed character.
std::size_t printable_length(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x20 || b0 == 0x7f) return 0;
  if (b0 < 0x80) return 1;
  std::size_t n = 0;
  std::uint32_t code = 0;
  std::uint32_t least = 0;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    n = 2, code = b0 & 0x1fu, least = 0x80;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    n = 3, code = b0 & 0x0fu, least = 0x800;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    n = 4, code = b0 & 0x07u, least = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xc0) != 0x80) return 0;
    code = code << 6 | (b & 0x3fu);
  }
  if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  if (code <= 0x9f || code == 0x2028 || code == 0x2029) return 0;
  return n;
}

void append_escape(std::string& out, unsigned char b) {
  switch (b) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  out += '\\';
  out += static_cast<char>('0' + (b >> 6));
  out += static_cast<char>('0' + ((b >> 3) & 7));
  out += static_cast<char>('0' + (b & 7));
}

}  // namespace

std::string shown_path(std::string_view path) {
  bool plain = true;
  for (std::size_t i = 0; i < path.size() && plain;) {
    const std::size_t n = printable_length(path.substr(i));
    plain = n > 0;
    i += n;
  }
  if (plain) return std::string(path);

  // Printable runs inside '...', each byte to escape inside $'...'; an
  // apostrophe is '\'' wherever it falls.
  std::string out = "'";
  bool escaping = false;
  for (std::size_t i = 0; i < path.size();) {
    const std::size_t n = printable_length(path.substr(i));
    if (n == 0) {
      if (!escaping) out += "'$'";
      escaping = true;
      append_escape(out, static_cast<unsigned char>(path[i]));
      ++i;
      continue;
    }
    if (path[i] == '\'') {
      out += "'\\''";
      escaping = false;
    } else {
      if (escaping) out += "''";
      escaping = false;
      out.append(path, i, n);
    }
    i += n;
  }
  out += '\'';
  return out;
}

}  // namespace glowbeat
