#include "filemode/decoding_analysis.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <new>

#include "analysis/analyzer.h"
#include "analysis/frame.h"
#include "filemode/memory_budget.h"

namespace glowbeat {
namespace {

constexpr std::uint64_t kLength = Analyzer::kLength;
constexpr std::uint64_t kHop = Analyzer::kHop;
constexpr std::uint64_t kBlock = FirstChannel::kBlock;

// Four slots a worker: a worker that a busy machine sets aside holds up the
// writer at its chunk, and the others go on only as far as the free slots
// reach.
std::size_t slot_count(unsigned workers) { return workers == 0 ? 1 : 4 * std::size_t{workers}; }

// Enough blocks for the samples of every chunk a slot or a worker may hold,
// the reader's block and one to spare.
std::size_t ring_blocks(unsigned workers, std::size_t chunk_frames) {
  const std::uint64_t span = (slot_count(workers) + workers + 2) * chunk_frames * kHop + kLength;
  return static_cast<std::size_t>(span / kBlock) + 3;
}

// Waking a thread costs tens of microseconds on some virtual machines, and
// the reader would pay it for every chunk: the threads that wait for
// samples or room look again a little later instead.
void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

}  // namespace

struct DecodingAnalysis::Slot {
  explicit Slot(std::size_t frames) : text(std::make_unique_for_overwrite<char[]>(chunk_text_room(frames))) {}
  std::unique_ptr<char[]> text;  // untouched room costs no memory
  std::size_t used = 0;
  bool ready = false;
};

struct DecodingAnalysis::Worker {
  Worker(const FrameTransform& plan, std::size_t chunk_frames)
      : transform(plan), samples(chunk_frames * kHop + (kLength - kHop)) {}
  FrameTransform transform;
  std::vector<float> samples;
  std::int64_t levels[kFrameBins];
  std::thread thread;
};

std::uint64_t DecodingAnalysis::memory_needed(unsigned workers, std::size_t chunk_frames) {
  chunk_frames = std::max<std::size_t>(chunk_frames, 1);
  const std::uint64_t worker =
      sizeof(Worker) + 2 * kLength * sizeof(float) + (chunk_frames * kHop + kLength) * sizeof(float);
  return ring_blocks(workers, chunk_frames) * kBlock * sizeof(float) +
         slot_count(workers) * chunk_text_room(chunk_frames) + (std::uint64_t{workers} + 1) * worker;
}

DecodingAnalysis::DecodingAnalysis(const FrameTransform& plan, FrameOutput& out, unsigned workers,
                                   std::size_t chunk_frames)
    : chunk_frames(std::max<std::size_t>(chunk_frames, 1)), out(out), plan(plan), wanted(workers) {
  // What the reader's own thread needs to do all of it, taken now so that
  // nothing on the way can fail for want of memory.
  ring.resize(ring_blocks(0, this->chunk_frames));
  for (auto& block : ring) block = std::make_unique_for_overwrite<float[]>(kBlock);
  slots.push_back(std::make_unique<Slot>(this->chunk_frames));
  inline_worker = std::make_unique<Worker>(plan, this->chunk_frames);
}

// Threads start with the first samples, once the reader has loaded its
// libraries and opened its decoder: under an address-space limit those
// come first, and the threads' stacks take what is left. Threads or memory
// that cannot be had mean fewer workers, or none.
void DecodingAnalysis::start() {
  started = true;
  unsigned count = threads_within_address_space(wanted + 1);
  count = count > 0 ? std::min(wanted, count - 1) : 0;  // one for the writer
  for (; count > 0; count /= 2) {
    try {
      std::vector<std::unique_ptr<Worker>> ready;
      for (unsigned t = 0; t < count; ++t) ready.push_back(std::make_unique<Worker>(plan, chunk_frames));
      std::vector<std::unique_ptr<float[]>> blocks(ring_blocks(count, chunk_frames));
      for (auto& block : blocks) block = std::make_unique_for_overwrite<float[]>(kBlock);
      std::vector<std::unique_ptr<Slot>> text;
      for (std::size_t s = 0; s < slot_count(count); ++s)
        text.push_back(std::make_unique<Slot>(chunk_frames));
      workers = std::move(ready);
      ring = std::move(blocks);
      slots = std::move(text);
      break;
    } catch (const std::bad_alloc&) {
    }
  }
  if (workers.empty()) return;
  try {
    writer = std::thread([this] { write_in_order(); });
  } catch (const std::exception&) {
    workers.clear();
    slots.resize(1);
    return;
  }
  // The ring and slots were sized for every worker: fewer only leaves room
  // to spare.
  std::size_t running = 0;
  for (; running < workers.size(); ++running) {
    try {
      workers[running]->thread = std::thread([this, w = workers[running].get()] { work(*w); });
    } catch (const std::exception&) {
      break;
    }
  }
  workers.resize(running);
  if (running > 0) {
    inline_worker.reset();
    return;
  }
  // Not one worker: the writer goes, and the reader's thread does it all.
  {
    std::lock_guard guard(lock);
    stopped = true;
  }
  filled.notify_all();
  writer.join();
  stopped = false;
  slots.resize(1);
}

DecodingAnalysis::~DecodingAnalysis() { stop(); }

void DecodingAnalysis::stop() {
  {
    std::lock_guard guard(lock);
    stopped = true;
  }
  filled.notify_all();
  for (auto& worker : workers) {
    if (worker->thread.joinable()) worker->thread.join();
  }
  if (writer.joinable()) writer.join();
}

std::size_t DecodingAnalysis::chunk_frames_of(std::uint64_t c) const {
  const std::uint64_t frames = frame_count(published);
  const std::uint64_t first = c * chunk_frames;
  return static_cast<std::size_t>(std::min<std::uint64_t>(chunk_frames, frames - first));
}

// Whole chunks once their samples are in; once every sample is in, the
// last one too, however short.
bool DecodingAnalysis::chunk_ready(std::uint64_t c) const {
  if (ended) return c < total_chunks;
  return published >= (c * chunk_frames + chunk_frames - 1) * kHop + kLength;
}

std::uint64_t DecodingAnalysis::first_needed_block() const { return low * chunk_frames * kHop / kBlock; }

bool DecodingAnalysis::take(const float* samples, std::size_t count, std::size_t stride) {
  if (!started) start();
  std::uint64_t at = published;  // only this thread moves it
  while (count > 0) {
    const auto offset = static_cast<std::size_t>(at % kBlock);
    // Block at / kBlock takes the place in the ring of one that a chunk may
    // still read.
    if (offset == 0 && at / kBlock >= ring.size() && !publish(at, true)) return false;
    const std::size_t n = std::min(count, static_cast<std::size_t>(kBlock) - offset);
    float* to = ring[static_cast<std::size_t>((at / kBlock) % ring.size())].get() + offset;
    if (stride == 1) {
      std::memcpy(to, samples, n * sizeof(float));
    } else {
      for (std::size_t i = 0; i < n; ++i) to[i] = samples[i * stride];
    }
    samples += n * stride;
    count -= n;
    at += n;
  }
  return publish(at, false);
}

bool DecodingAnalysis::publish(std::uint64_t at, bool for_next_block) {
  if (inline_worker) {
    // Whatever chunk is not ready yet starts in the last block or the one
    // before, which the ring keeps.
    published = at;
    make_ready_chunks();
    return !out.failed();
  }
  std::unique_lock guard(lock);
  published = at;
  while (for_next_block && !stopped && first_needed_block() + ring.size() <= at / kBlock) {
    guard.unlock();
    pause();
    guard.lock();
  }
  return !stopped;
}

void DecodingAnalysis::make_ready_chunks() {
  Slot& slot = *slots[0];
  while (!out.failed() && chunk_ready(next)) {
    const std::uint64_t c = next++;
    make(c, chunk_frames_of(c), *inline_worker, slot);
    low = next;
    out.write_text(slot.text.get(), slot.used);
    written = next;
  }
}

bool DecodingAnalysis::output_stopped() {
  if (inline_worker) return out.failed();
  std::lock_guard guard(lock);
  return output_failed;
}

void DecodingAnalysis::finish() {
  {
    std::lock_guard guard(lock);
    ended = true;
    total_chunks = chunk_count(frame_count(published), chunk_frames);
  }
  if (inline_worker) {
    make_ready_chunks();
    return;
  }
  filled.notify_all();
  if (writer.joinable()) writer.join();
  stop();
}

void DecodingAnalysis::work(Worker& worker) {
  for (;;) {
    std::uint64_t c = 0;
    std::size_t frames = 0;
    {
      std::unique_lock guard(lock);
      while (!stopped && !(ended && next >= total_chunks) &&
             !(chunk_ready(next) && next < written + slots.size())) {
        guard.unlock();
        pause();
        guard.lock();
      }
      if (stopped || (ended && next >= total_chunks)) return;
      c = next++;
      frames = chunk_frames_of(c);
    }
    Slot& slot = *slots[static_cast<std::size_t>(c % slots.size())];
    make(c, frames, worker, slot);
    bool wake = false;
    {
      std::lock_guard guard(lock);
      slot.ready = true;
      while (low < next && slots[static_cast<std::size_t>(low % slots.size())]->ready) ++low;
      wake = writer_waits_for == c;
    }
    if (wake) filled.notify_one();
  }
}

void DecodingAnalysis::write_in_order() {
  for (std::uint64_t c = 0;; ++c) {
    Slot& slot = *slots[static_cast<std::size_t>(c % slots.size())];
    {
      std::unique_lock guard(lock);
      while (!stopped && !slot.ready && !(ended && c >= total_chunks)) {
        writer_waits_for = c;
        filled.wait(guard);
      }
      writer_waits_for = ~std::uint64_t{0};
      if (stopped || !slot.ready) return;
    }
    // A ready slot is the writer's alone until `written` moves past it.
    out.write_text(slot.text.get(), slot.used);
    std::lock_guard guard(lock);
    slot.ready = false;
    written = c + 1;
    if (out.failed()) {
      stopped = output_failed = true;
      return;
    }
  }
}

// Frame f covers samples [f * 1024, f * 1024 + 4096): what one Analyzer has
// seen when it hands out frame f.
void DecodingAnalysis::make(std::uint64_t c, std::size_t frames, Worker& with, Slot& slot) const {
  // Every sample of the chunk was published before it was taken, and its
  // blocks stay in the ring until it is made.
  std::uint64_t at = c * chunk_frames * kHop;
  const std::size_t span = frames * kHop + (kLength - kHop);
  const float* from = with.samples.data();
  if (at % kBlock + span <= kBlock) {
    from = ring[static_cast<std::size_t>((at / kBlock) % ring.size())].get() + at % kBlock;
  } else {
    for (std::size_t done = 0; done < span;) {
      const auto offset = static_cast<std::size_t>(at % kBlock);
      const std::size_t n = std::min(span - done, static_cast<std::size_t>(kBlock) - offset);
      std::memcpy(with.samples.data() + done,
                  ring[static_cast<std::size_t>((at / kBlock) % ring.size())].get() + offset,
                  n * sizeof(float));
      done += n;
      at += n;
    }
  }
  char* text = slot.text.get();
  for (std::size_t f = 0; f < frames; ++f) {
    apply_window(from + f * kHop, hann_window(), with.transform.input());
    with.transform.levels(with.levels);
    text = write_levels_text(text, with.levels, kFrameBins);
    *text++ = '\n';
  }
  slot.used = static_cast<std::size_t>(text - slot.text.get());
}

}  // namespace glowbeat
