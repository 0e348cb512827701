#include "app/gtk/start_checks.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace glowbeat {
namespace {

// Measured with WebKitGTK 2.4x: below about 8.1 GiB the window's own process
// aborts inside WebKit; from 8.25 GiB the window and the page come up. A
// little room above that, as later versions may reserve more.
constexpr rlim_t kNeededBytes = rlim_t{8704} << 20;  // 8.5 GiB

std::string gib(rlim_t bytes) {
  char text[32];
  g_snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / (1 << 30));
  return text;
}

// Why `folder` cannot hold the program's files: made if missing, and a file
// made there and taken away again. Trying is the only sure answer: root
// passes any permission check, a read-only file system none.
std::optional<std::string> unusable(const std::filesystem::path& folder) {
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return g_strerror(errno);
  const std::string probe = (folder / ".glowbeat-probe-XXXXXX").string();
  gchar* name = g_strdup(probe.c_str());
  const int fd = g_mkstemp(name);
  const int error = errno;
  if (fd >= 0) {
    close(fd);
    g_unlink(name);
  }
  g_free(name);
  if (fd < 0) return g_strerror(error);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> address_space_problem() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= kNeededBytes)
    return std::nullopt;
  if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= kNeededBytes) {
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_AS, &limit) == 0) return std::nullopt;
  }
  return "glowbeat: the address-space limit (ulimit -v) of " + gib(limit.rlim_cur) +
         " is too small for the window: WebKit reserves about 8 GiB of address space in each of its "
         "processes and needs a limit of at least " +
         gib(kNeededBytes) + "; raise it, or analyse a file with glowbeat --test FILE";
}

std::optional<std::string> folder_problem(const std::string& application_id) {
  struct Need {
    std::filesystem::path folder;
    const char* what;
    const char* variable;
  };
  const Need needs[] = {
      {std::filesystem::path(g_get_user_config_dir()) / "glowbeat", "configuration", "XDG_CONFIG_HOME"},
      {std::filesystem::path(g_get_user_data_dir()) / application_id, "data", "XDG_DATA_HOME"},
      {std::filesystem::path(g_get_user_cache_dir()) / application_id, "cache", "XDG_CACHE_HOME"},
  };
  for (const auto& need : needs) {
    if (const auto why = unusable(need.folder)) {
      return "glowbeat: cannot keep files in " + need.folder.string() + " (" + *why +
             "), which the window needs as its " + need.what +
             " folder; make that a folder you can write to, or point " + need.variable + " at one";
    }
  }
  return std::nullopt;
}

}  // namespace glowbeat
