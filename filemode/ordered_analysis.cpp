#include "filemode/ordered_analysis.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "analysis/analyzer.h"
#include "analysis/frame.h"

namespace glowbeat {
namespace {

constexpr std::uint64_t kLength = Analyzer::kLength;
constexpr std::uint64_t kHop = Analyzer::kHop;

// The text of one chunk of frames, or why it could not be made.
struct ChunkText {
  explicit ChunkText(std::size_t frames)
      : text(std::make_unique_for_overwrite<char[]>(chunk_text_room(frames))) {}

  std::unique_ptr<char[]> text;  // untouched room costs no memory
  std::size_t used = 0;
  std::optional<std::string> error;

  void make(ChunkMaker& maker, std::uint64_t c) {
    error.reset();
    char* const end = maker.make(c, text.get(), error);
    used = end != nullptr ? static_cast<std::size_t>(end - text.get()) : 0;
  }
};

// Writes one made chunk; false when the run ends here.
bool write_chunk(const ChunkText& chunk, FrameOutput& out, std::optional<std::string>& error) {
  if (chunk.error) {
    error = chunk.error;
    return false;
  }
  out.write_text(chunk.text.get(), chunk.used);
  return !out.failed();
}

// Threads make chunks in any order into a ring of slots; the calling thread
// writes them in order. A thread takes chunk c only once chunk c - slots is
// written, so the slot it fills is free.
class Workshop {
 public:
  Workshop(std::uint64_t count, std::size_t chunk_frames,
           const std::function<std::unique_ptr<ChunkMaker>()>& maker_for_a_thread, unsigned threads)
      : count(count) {
    // Four slots a thread: a thread that a busy machine sets aside holds up
    // the writer at its chunk, and the others go on only as far as the free
    // slots reach. Each slot holds a chunk's text, about 150 KB.
    for (unsigned t = 0; t < 4 * threads; ++t) slots.push_back(std::make_unique<Slot>(chunk_frames));
    for (unsigned t = 0; t < threads; ++t) {
      try {
        workers.emplace_back(
            [this, maker = std::shared_ptr<ChunkMaker>(maker_for_a_thread())] { work(*maker); });
      } catch (const std::exception&) {
        break;  // no thread or no memory for one: fewer threads do the work
      }
    }
  }

  ~Workshop() {
    {
      std::lock_guard guard(lock);
      stopped = true;
    }
    emptied.notify_all();
    for (auto& worker : workers) worker.join();
  }
  Workshop(const Workshop&) = delete;
  Workshop& operator=(const Workshop&) = delete;

  bool running() const { return !workers.empty(); }

  std::optional<std::string> write_all(FrameOutput& out) {
    std::optional<std::string> error;
    for (std::uint64_t c = 0; c < count; ++c) {
      Slot& slot = *slots[c % slots.size()];
      {
        std::unique_lock guard(lock);
        while (!slot.ready) {
          writer_waits_for = c;
          filled.wait(guard);
        }
        writer_waits_for = kNone;
      }
      // A ready slot is the writer's alone until `written` moves past it.
      if (!write_chunk(slot.chunk, out, error)) break;
      bool wake = false;
      {
        std::lock_guard guard(lock);
        slot.ready = false;
        written = c + 1;
        wake = idle_workers > 0;
      }
      // One slot came free: one more chunk may be taken.
      if (wake) emptied.notify_one();
    }
    return error;
  }

 private:
  struct Slot {
    explicit Slot(std::size_t frames) : chunk(frames) {}
    ChunkText chunk;
    bool ready = false;
  };

  // Waking a thread costs tens of microseconds on some virtual machines,
  // as much as a frame: only the thread that can go on is woken.
  void work(ChunkMaker& maker) {
    for (;;) {
      std::uint64_t c = 0;
      {
        std::unique_lock guard(lock);
        while (!stopped && next < count && next >= written + slots.size()) {
          ++idle_workers;
          emptied.wait(guard);
          --idle_workers;
        }
        if (stopped || next >= count) return;
        c = next++;
      }
      Slot& slot = *slots[c % slots.size()];
      slot.chunk.make(maker, c);
      bool wake = false;
      {
        std::lock_guard guard(lock);
        slot.ready = true;
        wake = writer_waits_for == c;
      }
      if (wake) filled.notify_one();
    }
  }

  static constexpr std::uint64_t kNone = ~std::uint64_t{0};

  const std::uint64_t count;
  std::vector<std::unique_ptr<Slot>> slots;
  std::mutex lock;
  std::condition_variable filled;   // a slot became ready
  std::condition_variable emptied;  // a slot was written, or the run stopped
  std::uint64_t next = 0;           // the next chunk to make
  std::uint64_t written = 0;        // chunks written so far
  std::uint64_t writer_waits_for = kNone;
  unsigned idle_workers = 0;
  bool stopped = false;
  std::vector<std::thread> workers;  // last: the threads use everything above
};

// Frame f covers samples [f * 1024, f * 1024 + 4096): what one Analyzer has
// seen when it hands out frame f.
class FrameMaker final : public ChunkMaker {
 public:
  FrameMaker(const SampleSource& source, const FrameTransform& plan, std::size_t chunk_frames)
      : source(source),
        chunk_frames(chunk_frames),
        frames(frame_count(source.size())),
        transform(plan),
        samples(chunk_frames * kHop + (kLength - kHop)) {}

  char* make(std::uint64_t c, char* text, std::optional<std::string>& error) override {
    const std::uint64_t first = c * chunk_frames;
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_frames, frames - first));
    const std::size_t span = count * kHop + (kLength - kHop);
    const float* from = source.view(first * kHop, span);
    if (from == nullptr) {
      error = source.read(first * kHop, span, samples.data());
      if (error) return nullptr;
      from = samples.data();
    }
    for (std::size_t f = 0; f < count; ++f) {
      apply_window(from + f * kHop, hann_window(), transform.input());
      transform.levels(levels);
      text = write_levels_text(text, levels, kFrameBins);
      *text++ = '\n';
    }
    return text;
  }

 private:
  const SampleSource& source;
  const std::size_t chunk_frames;
  const std::uint64_t frames;
  FrameTransform transform;
  std::vector<float> samples;
  std::int64_t levels[kFrameBins];
};

}  // namespace

std::size_t chunk_text_room(std::size_t frames) { return frames * (frame_text_room(kFrameBins) + 1); }

std::uint64_t frame_count(std::uint64_t samples) {
  return samples < kLength ? 0 : 1 + (samples - kLength) / kHop;
}

std::optional<std::string> write_chunks_in_order(
    std::uint64_t count, std::size_t chunk_frames,
    const std::function<std::unique_ptr<ChunkMaker>()>& maker_for_a_thread, FrameOutput& out,
    unsigned threads) {
  const auto workers = static_cast<unsigned>(std::min<std::uint64_t>(threads, count));
  if (workers > 1) {
    Workshop workshop(count, chunk_frames, maker_for_a_thread, workers);
    if (workshop.running()) return workshop.write_all(out);
  }
  const auto maker = maker_for_a_thread();
  ChunkText chunk(chunk_frames);
  std::optional<std::string> error;
  for (std::uint64_t c = 0; c < count; ++c) {
    chunk.make(*maker, c);
    if (!write_chunk(chunk, out, error)) break;
  }
  return error;
}

std::optional<std::string> analyse_in_order(const SampleSource& samples, const FrameTransform& plan,
                                            FrameOutput& out, unsigned threads, std::size_t chunk_frames) {
  chunk_frames = std::max<std::size_t>(chunk_frames, 1);
  return write_chunks_in_order(
      chunk_count(frame_count(samples.size()), chunk_frames), chunk_frames,
      [&]() -> std::unique_ptr<ChunkMaker> {
        return std::make_unique<FrameMaker>(samples, plan, chunk_frames);
      },
      out, threads);
}

}  // namespace glowbeat
