#pragma once

#include <sys/types.h>

#include <map>
#include <string>

namespace glowbeat::bench {

// The resident KiB of each mapping of process `pid`, keyed by its start
// address, permissions and what it maps ("[heap]", a file, "anonymous", a shared-memory
// segment), as /proc/PID/smaps tells them.
std::map<std::string, long> resident_mappings(pid_t pid);

// The mappings that hold more (or less) than `at_least_kib` resident between
// two readings of one process, largest change first, one a line, indented
// by `indent`; the rest summed in one line.
std::string mapping_changes(const std::map<std::string, long>& before,
                            const std::map<std::string, long>& after, long at_least_kib,
                            const std::string& indent);

}  // namespace glowbeat::bench
