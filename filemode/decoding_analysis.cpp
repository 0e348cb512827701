#include "filemode/decoding_analysis.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <new>

#include "analysis/analyzer.h"
#include "analysis/frame.h"
#include "filemode/ordered_analysis.h"

namespace glowbeat {
namespace {

constexpr std::uint64_t kLength = Analyzer::kLength;
constexpr std::uint64_t kHop = Analyzer::kHop;
// A level above this is kept beside the bytes; the byte then says so.
constexpr std::int64_t kInByte = 126;
constexpr std::int8_t kBeyond = 127;

}  // namespace

struct DecodingAnalysis::Chunk {
  std::size_t frames = 0;
  std::unique_ptr<std::int8_t[]> levels;                       // frames x 1536
  std::vector<std::pair<std::uint32_t, std::int16_t>> beyond;  // (index, level), in order
};

DecodingAnalysis::DecodingAnalysis(const FrameTransform& plan, unsigned threads, std::size_t chunk_frames)
    : plan(plan), chunk_frames(std::max<std::size_t>(chunk_frames, 1)) {
  // Never moved while threads read it: room for the longest file.
  blocks.reserve(
      static_cast<std::size_t>((std::uint64_t{4294967295u} + FirstChannel::kBlock) / FirstChannel::kBlock));
  for (unsigned t = 0; t < threads; ++t) {
    try {
      workers.emplace_back([this] { work(); });
    } catch (const std::exception&) {
      break;  // fewer threads, or none: finish() then does the work
    }
  }
}

DecodingAnalysis::~DecodingAnalysis() { stop(); }

void DecodingAnalysis::stop() {
  {
    std::lock_guard guard(lock);
    stopped = true;
  }
  for (auto& worker : workers) worker.join();
  workers.clear();
}

std::size_t DecodingAnalysis::appended(std::uint64_t count,
                                       const std::vector<std::unique_ptr<float[]>>& given) {
  std::lock_guard guard(lock);
  for (std::size_t b = blocks.size(); b < given.size(); ++b) blocks.push_back(given[b].get());
  published = count;
  // Samples before the first frame of the lowest chunk still being made are
  // read by no one again.
  return static_cast<std::size_t>(low * chunk_frames * kHop / FirstChannel::kBlock);
}

void DecodingAnalysis::work() {
  std::unique_ptr<FrameTransform> transform;
  std::vector<float> samples;
  try {
    transform = std::make_unique<FrameTransform>(plan);
    samples.resize(chunk_frames * kHop + (kLength - kHop));
  } catch (const std::bad_alloc&) {
    return;  // the other threads, or finish(), do the work
  }
  for (;;) {
    std::uint64_t c = 0;
    std::size_t frames = 0;
    {
      std::unique_lock guard(lock);
      for (;;) {
        if (stopped || ended) return;
        c = next;
        if (published >= (c * chunk_frames + chunk_frames - 1) * kHop + kLength) break;
        // Waking a thread costs tens of microseconds on some virtual
        // machines, and the decoding thread would pay it for every chunk:
        // the threads here look again a little later instead.
        guard.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        guard.lock();
      }
      frames = chunk_frames;
      ++next;
      try {
        if (chunks.size() <= c) chunks.resize(c + 1);
      } catch (const std::bad_alloc&) {
        return;  // the chunk is made again when the lines are written
      }
    }
    auto chunk = compute(c, frames, *transform, samples);
    if (!chunk) return;
    std::lock_guard guard(lock);
    chunks[c] = std::move(chunk);
    while (low < chunks.size() && chunks[low]) ++low;
  }
}

std::unique_ptr<DecodingAnalysis::Chunk> DecodingAnalysis::compute(std::uint64_t c, std::size_t frames,
                                                                   FrameTransform& transform,
                                                                   std::vector<float>& samples) const {
  // Null when there is no memory for it: a thread cannot throw.
  std::unique_ptr<Chunk> chunk;
  try {
    chunk = std::make_unique<Chunk>();
    chunk->frames = frames;
    chunk->levels = std::make_unique_for_overwrite<std::int8_t[]>(frames * kFrameBins);
    // Samples [first, first + span) from the blocks; every one of them was
    // published before this chunk was taken.
    std::uint64_t at = c * chunk_frames * kHop;
    const std::size_t span = frames * kHop + (kLength - kHop);
    const float* from = samples.data();
    if (at % FirstChannel::kBlock + span <= FirstChannel::kBlock) {
      from = blocks[static_cast<std::size_t>(at / FirstChannel::kBlock)] + at % FirstChannel::kBlock;
    } else {
      for (std::size_t done = 0; done < span;) {
        const auto offset = static_cast<std::size_t>(at % FirstChannel::kBlock);
        const std::size_t take = std::min(span - done, FirstChannel::kBlock - offset);
        std::memcpy(samples.data() + done,
                    blocks[static_cast<std::size_t>(at / FirstChannel::kBlock)] + offset,
                    take * sizeof(float));
        done += take;
        at += take;
      }
    }
    std::int64_t levels[kFrameBins];
    for (std::size_t f = 0; f < frames; ++f) {
      apply_window(from + f * kHop, hann_window(), transform.input());
      transform.levels(levels);
      std::int8_t* to = chunk->levels.get() + f * kFrameBins;
      for (std::size_t k = 0; k < kFrameBins; ++k) {
        if (levels[k] <= kInByte) {
          to[k] = static_cast<std::int8_t>(levels[k]);
        } else {
          to[k] = kBeyond;
          chunk->beyond.emplace_back(static_cast<std::uint32_t>(f * kFrameBins + k),
                                     static_cast<std::int16_t>(levels[k]));
        }
      }
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return chunk;
}

std::optional<std::string> DecodingAnalysis::finish(FrameOutput& out, unsigned threads) {
  // The threads finish the chunk each is making; what is left is made on
  // every thread while the lines are formatted.
  {
    std::lock_guard guard(lock);
    ended = true;
  }
  for (auto& worker : workers) worker.join();
  workers.clear();
  const std::uint64_t total = frame_count(published);
  const auto count = static_cast<std::size_t>(chunk_count(total, chunk_frames));
  if (chunks.size() < count) chunks.resize(count);

  // Formats the levels of a chunk made while decoding, or makes it now, and
  // lets its levels go once they are text.
  class LevelsMaker final : public ChunkMaker {
   public:
    LevelsMaker(DecodingAnalysis& analysis, std::uint64_t total)
        : analysis(analysis),
          total(total),
          transform(analysis.plan),
          samples(analysis.chunk_frames * kHop + (kLength - kHop)) {}

    char* make(std::uint64_t c, char* text, std::optional<std::string>& error) override {
      // Each chunk is this thread's alone now, and the blocks stay as they
      // are.
      auto chunk = std::move(analysis.chunks[static_cast<std::size_t>(c)]);
      if (!chunk) {
        const std::uint64_t first = c * analysis.chunk_frames;
        chunk = analysis.compute(
            c, static_cast<std::size_t>(std::min<std::uint64_t>(analysis.chunk_frames, total - first)),
            transform, samples);
      }
      if (!chunk) {
        error = "out of memory: this machine could not hold its frames";
        return nullptr;
      }
      auto beyond = chunk->beyond.begin();
      for (std::size_t f = 0; f < chunk->frames; ++f) {
        const std::int8_t* from = chunk->levels.get() + f * kFrameBins;
        for (std::size_t k = 0; k < kFrameBins; ++k) levels[k] = from[k];
        for (; beyond != chunk->beyond.end() && beyond->first < (f + 1) * kFrameBins; ++beyond) {
          levels[beyond->first - f * kFrameBins] = beyond->second;
        }
        text = write_levels_text(text, levels, kFrameBins);
        *text++ = '\n';
      }
      return text;
    }

   private:
    DecodingAnalysis& analysis;
    const std::uint64_t total;
    FrameTransform transform;
    std::vector<float> samples;
    std::int64_t levels[kFrameBins];
  };
  return write_chunks_in_order(
      count, chunk_frames,
      [&]() -> std::unique_ptr<ChunkMaker> { return std::make_unique<LevelsMaker>(*this, total); }, out,
      threads);
}

}  // namespace glowbeat
