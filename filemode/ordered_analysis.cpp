#include "filemode/ordered_analysis.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "analysis/analyzer.h"
#include "analysis/frame.h"
#include "analysis/spectrum_transform.h"

namespace glowbeat {
namespace {

constexpr std::uint64_t kLength = Analyzer::kLength;
constexpr std::uint64_t kHop = Analyzer::kHop;
// A line's room: the frame's text and its line feed.
constexpr std::size_t kLineRoom = frame_text_room(kFrameBins) + 1;

std::uint64_t frame_count(std::uint64_t samples) {
  return samples < kLength ? 0 : 1 + (samples - kLength) / kHop;
}

// The text of one chunk of frames, or why its samples could not be read.
struct ChunkText {
  explicit ChunkText(std::size_t frames) : text(std::make_unique_for_overwrite<char[]>(frames * kLineRoom)) {}

  std::unique_ptr<char[]> text;  // untouched room costs no memory
  std::size_t used = 0;
  std::optional<std::string> error;
};

// What one thread needs to turn a chunk of frames into text: the samples
// the chunk covers and a transform of its own.
class ChunkMaker {
 public:
  ChunkMaker(const SpectrumTransform& plan_of, std::size_t chunk_frames)
      : transform(plan_of), samples(chunk_frames * kHop + (kLength - kHop)) {}

  // Frame f covers samples [f * 1024, f * 1024 + 4096): what one Analyzer
  // has seen when it hands out frame f.
  void make(const SampleSource& source, std::uint64_t first, std::size_t count, ChunkText& chunk) {
    chunk.used = 0;
    chunk.error = source.read(first * kHop, count * kHop + (kLength - kHop), samples.data());
    if (chunk.error) return;
    char* const start = chunk.text.get();
    char* at = start;
    for (std::size_t f = 0; f < count; ++f) {
      apply_window(samples.data() + f * kHop, hann_window(), transform.input());
      transform.levels(levels);
      at = write_levels_text(at, levels, kFrameBins);
      *at++ = '\n';
    }
    chunk.used = static_cast<std::size_t>(at - start);
  }

 private:
  SpectrumTransform transform;
  std::vector<float> samples;
  std::int64_t levels[kFrameBins];
};

class Chunks {
 public:
  Chunks(const SampleSource& source, std::size_t chunk_frames)
      : source(source),
        chunk_frames(chunk_frames),
        frames(frame_count(source.size())),
        count((frames + chunk_frames - 1) / chunk_frames) {}

  std::uint64_t size() const { return count; }
  void make(ChunkMaker& maker, std::uint64_t c, ChunkText& chunk) const {
    const std::uint64_t first = c * chunk_frames;
    maker.make(source, first, static_cast<std::size_t>(std::min<std::uint64_t>(chunk_frames, frames - first)),
               chunk);
  }

  const SampleSource& source;
  const std::size_t chunk_frames;

 private:
  const std::uint64_t frames;
  const std::uint64_t count;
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

std::optional<std::string> analyse_here(const Chunks& chunks, const SpectrumTransform& plan,
                                        FrameOutput& out) {
  ChunkMaker maker(plan, chunks.chunk_frames);
  ChunkText chunk(chunks.chunk_frames);
  std::optional<std::string> error;
  for (std::uint64_t c = 0; c < chunks.size(); ++c) {
    chunks.make(maker, c, chunk);
    if (!write_chunk(chunk, out, error)) break;
  }
  return error;
}

// Threads make chunks in any order into a ring of slots; the calling thread
// writes them in order. A thread takes chunk c only once chunk c - slots is
// written, so the slot it fills is free.
class Workshop {
 public:
  Workshop(const Chunks& chunks, const SpectrumTransform& plan, unsigned threads) : chunks(chunks) {
    // One slot a thread and two more, so that threads rarely wait for the
    // writer; each holds a chunk's text, so no more.
    for (unsigned t = 0; t < threads + 2; ++t) slots.push_back(std::make_unique<Slot>(chunks.chunk_frames));
    for (unsigned t = 0; t < threads; ++t) {
      try {
        workers.emplace_back(
            [this, maker = std::make_shared<ChunkMaker>(plan, chunks.chunk_frames)] { work(*maker); });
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
    for (std::uint64_t c = 0; c < chunks.size(); ++c) {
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
        while (!stopped && next < chunks.size() && next >= written + slots.size()) {
          ++idle_workers;
          emptied.wait(guard);
          --idle_workers;
        }
        if (stopped || next >= chunks.size()) return;
        c = next++;
      }
      Slot& slot = *slots[c % slots.size()];
      chunks.make(maker, c, slot.chunk);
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

  const Chunks& chunks;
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

}  // namespace

std::optional<std::string> analyse_in_order(const SampleSource& samples, const SpectrumTransform& plan,
                                            FrameOutput& out, unsigned threads, std::size_t chunk_frames) {
  const Chunks chunks(samples, std::max<std::size_t>(chunk_frames, 1));
  const auto workers = static_cast<unsigned>(std::min<std::uint64_t>(threads, chunks.size()));
  if (workers > 1) {
    Workshop workshop(chunks, plan, workers);
    if (workshop.running()) return workshop.write_all(out);
  }
  return analyse_here(chunks, plan, out);
}

}  // namespace glowbeat
