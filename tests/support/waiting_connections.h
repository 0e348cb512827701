#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace glowbeat::testing {

// How many connections wait in the queue of the listening socket at `path`,
// taken by nobody yet: in /proc/net/unix, the sockets of that name that have
// no inode, since no accept has made them a file. -1 when the listening
// socket is not there. /proc is read rather than ss, which a minimal Debian
// tree lacks.
inline int waiting_connections(const std::string& path) {
  std::ifstream table("/proc/net/unix");
  std::string line;
  std::getline(table, line);  // the heading
  bool listening = false;
  int waiting = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, references, protocol, flags, type, state, inode, name;
    fields >> slot >> references >> protocol >> flags >> type >> state >> inode >> name;
    if (name != path) continue;
    if (flags == "00010000") {
      listening = true;
    } else if (inode == "0") {
      ++waiting;
    }
  }
  return listening ? waiting : -1;
}

}  // namespace glowbeat::testing
