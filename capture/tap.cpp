#include "capture/tap.h"

#include <pthread.h>

#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "analysis/analyzer.h"
#include "capture/serial_queue.h"

namespace glowbeat {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kQueueName = "glowbeat.signal";
constexpr const char* kControlName = "glowbeat.tap";

// What the capture's handlers share on the queue: the analyzer of the output
// being read, its rate, and where the frames go. Only the queue touches it.
struct Signal {
  Signal(FrameCallback callback, LatencyCallback latency, MutedCallback muted)
      : callback(std::move(callback)), latency(std::move(latency)), muted(std::move(muted)) {}
  std::unique_ptr<Analyzer> analyzer;
  double rate = 0;
  FrameCallback callback;
  LatencyCallback latency;
  double heard_after = 0;  // the output's latency last reported
  MutedCallback muted;
  bool is_muted = false;  // what the backend last said
};

}  // namespace

// The control thread and what it shares with the commands and the handlers.
// Commands only write the wish and wake the thread; the thread alone calls
// the backend, so that no caller ever waits for a server.
struct Tap::Control {
  explicit Control(CaptureBackend& backend) : audio(backend), worker([this] { run(); }) {}

  // Whatever is still held is released on the control thread as it ends.
  ~Control() {
    {
      std::lock_guard guard(lock);
      closing = true;
    }
    wake.notify_one();
    settled.notify_all();
    worker.join();
  }
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  void command(bool run, FrameCallback frames, ErrorCallback errors, LatencyCallback latency,
               MutedCallback muted) {
    Wish replaced;  // let go of outside the lock
    {
      std::lock_guard guard(lock);
      replaced = std::move(wish);
      wish = Wish{replaced.serial + 1, run, std::move(frames), std::move(errors), std::move(latency),
                  std::move(muted)};
    }
    wake.notify_one();
  }

  void wait() {
    std::unique_lock guard(lock);
    const std::uint64_t target = wish.serial;
    settled.wait(guard, [&] { return applied >= target || closing; });
  }

  bool wait_for(std::chrono::milliseconds limit) {
    std::unique_lock guard(lock);
    const std::uint64_t target = wish.serial;
    return settled.wait_for(guard, limit, [&] { return applied >= target || closing; });
  }

 private:
  struct Wish {
    std::uint64_t serial = 0;
    bool run = false;
    FrameCallback frames;
    ErrorCallback errors;
    LatencyCallback latency;
    MutedCallback muted;
  };
  struct Loss {
    std::uint64_t capture;
    CaptureError error;
  };

  void run() {
    // Linux keeps at most 15 characters of a thread's name.
    pthread_setname_np(pthread_self(), kControlName);
    std::unique_lock guard(lock);
    for (;;) {
      const auto due = [&] { return closing || wish.serial != applied || loss.has_value(); };
      if (resuming) {
        wake.wait_until(guard, retry_at, due);
      } else {
        wake.wait(guard, due);
      }
      if (closing) break;
      if (loss) {
        const Loss lost = *std::exchange(loss, std::nullopt);
        guard.unlock();
        // A loss of a capture already released tells nothing more.
        if (held && lost.capture == capture) handle_loss(lost.error);
      } else if (wish.serial != applied) {
        Wish next = wish;
        guard.unlock();
        carry_out(std::move(next));
      } else if (resuming && Clock::now() >= retry_at) {
        guard.unlock();
        resume();
      } else {
        continue;
      }
      guard.lock();
    }
    guard.unlock();
    release();
  }

  Wish latest() {
    std::lock_guard guard(lock);
    return wish;
  }

  void settle(std::uint64_t serial) {
    {
      std::lock_guard guard(lock);
      applied = serial;
    }
    settled.notify_all();
  }

  void carry_out(Wish asked) {
    resuming = false;
    release();
    serving_frames = nullptr;
    serving_errors = nullptr;
    serving_latency = nullptr;
    serving_muted = nullptr;
    if (!asked.run) return settle(asked.serial);
    const std::optional<CaptureError> failure = open(asked.frames, asked.latency, asked.muted);
    // Commands that came while the backend was starting decide what becomes
    // of this start: the latest of them is the one that counts.
    const Wish now = latest();
    if (!now.run) {
      release();
      return settle(now.serial);
    }
    if (failure) {
      release();
      if (now.errors) now.errors(*failure);
      return settle(now.serial);
    }
    if (now.serial != asked.serial) rebind(now.frames, now.latency, now.muted);
    serving_frames = now.frames;
    serving_errors = now.errors;
    serving_latency = now.latency;
    serving_muted = now.muted;
    settle(now.serial);
  }

  // The capture is gone: its owner hears why, and it starts again soon.
  void handle_loss(const CaptureError& error) {
    release();
    if (serving_errors) serving_errors(error);
    resuming = true;
    retry_at = Clock::now() + kResumeInterval;
  }

  void resume() {
    if (!open(serving_frames, serving_latency, serving_muted)) {
      resuming = false;
      return;
    }
    release();
    retry_at = Clock::now() + kResumeInterval;
  }

  // Starts the backend with a fresh analyzer; on failure leaves held what the
  // start made, for release().
  std::optional<CaptureError> open(FrameCallback frames, LatencyCallback latency, MutedCallback muted) {
    auto fresh = std::make_shared<Signal>(std::move(frames), std::move(latency), std::move(muted));
    held = true;
    const Started started = audio.start(queue, handlers(fresh, ++capture));
    if (started.error) return started.error;
    if (!(started.rate > 0) || !std::isfinite(started.rate)) {
      return CaptureError{CaptureFailure::other, kUnusableRateCode,
                          "the capture's rate is not a positive number"};
    }
    signal = std::move(fresh);
    return std::nullopt;
  }

  void release() {
    if (!held) return;
    audio.stop();
    held = false;
    signal.reset();
  }

  // The running capture now serves a later start: its frames go to that
  // start's callback, from an empty window, after the output's latency, and
  // it hears of a muted output as a start of its own would.
  void rebind(FrameCallback frames, LatencyCallback latency, MutedCallback muted) {
    queue.post([target = signal, frames = std::move(frames), latency = std::move(latency),
                muted = std::move(muted)]() mutable {
      target->callback = std::move(frames);
      target->latency = std::move(latency);
      target->muted = std::move(muted);
      if (target->latency) target->latency(target->heard_after);
      if (target->is_muted && target->muted) target->muted(true);
      if (target->analyzer) target->analyzer = std::make_unique<Analyzer>();
    });
  }

  // Feeds the first channel into the analyzer, sample by sample, in blocks
  // gathered to the analyzer's hop. The loss handler names its capture, so
  // that a late word of an old one is known.
  CaptureHandlers handlers(std::shared_ptr<Signal> target, std::uint64_t id) {
    return CaptureHandlers{
        .rate =
            [target](double rate) {
              // Another output, or the first: its audio starts an empty window.
              target->analyzer = std::make_unique<Analyzer>();
              target->rate = rate;
            },
        .block =
            [target](std::span<const float> samples, std::uint32_t channels) {
              if (!target->analyzer) return;
              const std::size_t step = channels > 1 ? channels : 1;
              for (std::size_t i = 0; i < samples.size(); i += step) {
                if (auto frame = target->analyzer->push(samples[i]))
                  target->callback(std::move(*frame), target->rate);
              }
            },
        .lost =
            [this, id](const CaptureError& error) {
              {
                std::lock_guard guard(lock);
                loss = Loss{id, error};
              }
              wake.notify_one();
            },
        .muted =
            [target](bool muted) {
              target->is_muted = muted;
              if (target->muted) target->muted(muted);
            },
        .hop = static_cast<std::size_t>(Analyzer::kHop),
        .output_latency =
            [target](double seconds) {
              target->heard_after = seconds;
              if (target->latency) target->latency(seconds);
            },
    };
  }

  CaptureBackend& audio;
  SerialQueue queue{kQueueName};

  std::mutex lock;
  std::condition_variable wake;     // a command, a loss, or the end
  std::condition_variable settled;  // a command was carried out
  Wish wish;                        // the latest command
  std::uint64_t applied = 0;        // the serial of the last one carried out
  std::optional<Loss> loss;
  bool closing = false;

  // The control thread's own.
  bool held = false;          // a start has run since the last release
  std::uint64_t capture = 0;  // names each start of the backend
  std::shared_ptr<Signal> signal;
  FrameCallback serving_frames;  // of the start the capture serves
  ErrorCallback serving_errors;
  LatencyCallback serving_latency;
  MutedCallback serving_muted;
  bool resuming = false;  // lost, and to be started again at retry_at
  Clock::time_point retry_at;

  std::thread worker;  // last: starts once everything above exists
};

Tap::Tap(CaptureBackend& backend) : control(std::make_unique<Control>(backend)) {}

Tap::~Tap() = default;

void Tap::start(FrameCallback frames, ErrorCallback errors, LatencyCallback latency, MutedCallback muted) {
  control->command(true, std::move(frames), std::move(errors), std::move(latency), std::move(muted));
}

void Tap::stop() { control->command(false, nullptr, nullptr, nullptr, nullptr); }

void Tap::wait() { control->wait(); }

bool Tap::wait_for(std::chrono::milliseconds limit) { return control->wait_for(limit); }

}  // namespace glowbeat
