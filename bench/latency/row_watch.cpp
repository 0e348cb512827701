/*
 * A background thread samples rows of the root window and turns pixel differences into onset
 * times. The constructor opens the display and starts that thread, which builds one reader per
 * span and then compares each new row with a stored rest row. Callers meet the thread only through
 * atomics and the mutex around the onset lists, so they can query while it runs. Destruction stops
 * and joins the thread before closing the display it reads from.
 */
#include "bench/latency/row_watch.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace glowbeat::bench {
namespace {

// The row after an onset must stay at rest this long before another counts,
// so that bars falling back or peaks crossing on their way down make none.
constexpr double kRestMs = 150;
constexpr long kReadEveryNs = 500'000;

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One row of the root window, read through shared memory where the server
// offers it (a read costs tens of microseconds), by XGetImage otherwise.
class RowReader {
 public:
  RowReader(Display* x, int width) : x(x), width(width) {
    shared = XShmQueryExtension(x);
    if (!shared) return;
    image = XShmCreateImage(x, DefaultVisual(x, DefaultScreen(x)), DefaultDepth(x, DefaultScreen(x)), ZPixmap,
                            nullptr, &info, width, 1);
    info.shmid = shmget(IPC_PRIVATE, image->bytes_per_line, IPC_CREAT | 0600);
    info.shmaddr = image->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
    info.readOnly = False;
    XShmAttach(x, &info);
    XSync(x, False);
    // Marking the segment for removal must follow the sync, which ensures the server has handled
    // the attach; the memory then goes once both sides detach, even after a crash.
    shmctl(info.shmid, IPC_RMID, nullptr);
  }
  ~RowReader() {
    if (!shared) return;
    XShmDetach(x, &info);
    shmdt(info.shmaddr);
    image->data = nullptr;
    XDestroyImage(image);
  }
  RowReader(const RowReader&) = delete;
  RowReader& operator=(const RowReader&) = delete;

  // The row's pixels at (left, y), one word each.
  void read(int left, int y, std::vector<std::uint32_t>& out) {
    out.resize(static_cast<std::size_t>(width));
    if (shared) {
      XShmGetImage(x, DefaultRootWindow(x), image, left, y, AllPlanes);
      for (int i = 0; i < width; ++i) out[i] = static_cast<std::uint32_t>(XGetPixel(image, i, 0));
      return;
    }
    XImage* row = XGetImage(x, DefaultRootWindow(x), left, y, width, 1, AllPlanes, ZPixmap);
    // A failed read leaves `out` as the previous read filled it, so it looks like an unchanged
    // row.
    if (row == nullptr) return;
    for (int i = 0; i < width; ++i) out[i] = static_cast<std::uint32_t>(XGetPixel(row, i, 0));
    XDestroyImage(row);
  }

 private:
  Display* x;
  int width;
  bool shared = false;
  XShmSegmentInfo info{};
  XImage* image = nullptr;
};

}  // namespace

// `found` is sized from the member because the parameter of the same name has been moved from by
// then.
RowWatch::RowWatch(std::vector<Span> spans, double share)
    : spans(std::move(spans)), share(share), found(this->spans.size()) {
  Display* x = XOpenDisplay(nullptr);
  if (x == nullptr) {
    problem = "no X display";
    return;
  }
  display = x;
  began = now_ms();
  watcher = std::thread([this] { watch(); });
}

RowWatch::~RowWatch() {
  stopping = true;
  if (watcher.joinable()) watcher.join();
  if (display != nullptr) XCloseDisplay(static_cast<Display*>(display));
}

void RowWatch::rest_now() { take_rest = true; }

// Hands back a copy made under the lock, as the watcher may be appending; an index past the spans
// throws.
std::vector<double> RowWatch::onsets(std::size_t i) {
  std::lock_guard guard(lock);
  return found.at(i);
}

double RowWatch::reads_per_second() const {
  const double seconds = (now_ms() - began) / 1000.0;
  return seconds > 0 ? static_cast<double>(reads.load()) / seconds : 0;
}

void RowWatch::watch() {
  auto* x = static_cast<Display*>(display);
  std::vector<std::unique_ptr<RowReader>> readers;
  for (const Span& span : spans) readers.push_back(std::make_unique<RowReader>(x, span.width));
  std::vector<std::vector<std::uint32_t>> rest(spans.size()), row(spans.size());
  std::vector<double> rest_since(spans.size(), 0);
  std::vector<bool> away(spans.size(), false);
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  while (!stopping.load()) {
    // One exchange serves all spans in this pass, and several requests made before it count as
    // one.
    const bool fresh_rest = take_rest.exchange(false);
    for (std::size_t i = 0; i < spans.size(); ++i) {
      readers[i]->read(spans[i].x, spans[i].y, row[i]);
      const double at = now_ms();
      if (fresh_rest || rest[i].empty()) {
        rest[i] = row[i];
        rest_since[i] = at;
        away[i] = false;
        continue;
      }
      std::size_t changed = 0;
      for (std::size_t p = 0; p < row[i].size(); ++p) changed += row[i][p] != rest[i][p];
      // With 900 pixels and a share of 0.3, 270 changed pixels turn the row, but fewer than 45
      // must differ before it is back at rest. Between the two, `away` keeps its value, so a row
      // hovering near the threshold gives no repeated onsets.
      const bool turned = static_cast<double>(changed) >= share * static_cast<double>(row[i].size());
      // A turn too soon after rest is dropped for good: it still sets `away`, and the wait starts
      // over when the row returns.
      if (turned && !away[i] && at - rest_since[i] >= kRestMs) {
        std::lock_guard guard(lock);
        found[i].push_back(at);
      }
      if (turned) {
        away[i] = true;
      } else if (changed * 20 < row[i].size()) {
        if (away[i]) rest_since[i] = at;
        away[i] = false;
      }
    }
    reads.fetch_add(1);
    // Advancing an absolute deadline keeps the time spent reading from adding to the period; after
    // an overrun the sleeps return at once until caught up.
    next.tv_nsec += kReadEveryNs;
    if (next.tv_nsec >= 1'000'000'000) {
      next.tv_nsec -= 1'000'000'000;
      ++next.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
  }
}

}  // namespace glowbeat::bench
