/*
 * Builds the page a bench run loads by copying a page and its scripts into the layout and editing
 * only the copy so that a probe runs in it, and later picks the probe's figures out of the
 * harness's report lines.
 */
#include "bench/app/probed_page.h"

#include <sstream>

#include "tests/app/text_file.h"

namespace glowbeat::bench {

namespace fs = std::filesystem;
using testing::read_text;

void put_probed_page(const testing::AppLayout& layout, const fs::path& source, int port) {
  put_probed_page(layout, source, port, GLOWBEAT_FRAME_PROBE);
}

void put_probed_page(const testing::AppLayout& layout, const fs::path& source, int port,
                     const fs::path& probe) {
  for (const auto& entry : fs::directory_iterator(source.parent_path())) {
    if (entry.is_regular_file() && entry.path().extension() == ".js") {
      layout.put_page_file(entry.path().filename().string(), read_text(entry.path()));
    }
  }
  std::string page = read_text(source);
  const std::string policy = "default-src 'none';";
  // With default-src 'none' and no connect-src, the browser refuses the probe's WebSocket. A page
  // without this exact policy text gets no such insertion.
  if (const auto at = page.find(policy); at != std::string::npos) {
    page.insert(at + policy.size(), " connect-src ws://127.0.0.1:*;");
  }
  const auto end = page.rfind("</body>");
  page.insert(end == std::string::npos ? page.size() : end, "<script src=\"frame_probe.js\"></script>\n");
  layout.put_page_file("index.html", page);

  // The probe must contain the mark: without it find() gives npos and replace() throws
  // std::out_of_range.
  std::string script = read_text(probe);
  const std::string mark = "@HARNESS_PORT@";
  script.replace(script.find(mark), mark.size(), std::to_string(port));
  layout.put_page_file("frame_probe.js", script);
}

std::vector<double> numbers_in(const std::vector<std::string>& lines, std::size_t from,
                               const std::string& kind) {
  std::vector<double> numbers;
  for (std::size_t i = from; i < lines.size(); ++i) {
    std::istringstream in(lines[i]);
    std::string first;
    in >> first;
    if (first != kind) continue;
    // Stops at the first word that doesn't read as a number.
    for (double number; in >> number;) numbers.push_back(number);
  }
  return numbers;
}

}  // namespace glowbeat::bench
