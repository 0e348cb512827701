#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture.h"

namespace glowbeat::testing {

// The capture layer's operations, one per Capture method.
enum class Op {
  create_process_tap,
  read_tap_format,
  create_aggregate_device,
  create_io_proc,
  start_device,
  stop_device,
  destroy_io_proc,
  destroy_aggregate_device,
  destroy_process_tap,
};

const char* op_name(Op op);

// One call as it was made, with its arguments. Fields that the operation does
// not take stay at their defaults.
struct Call {
  Op op;
  AudioObjectId tap = 0;
  AudioObjectId dev = 0;
  IoProcId io = 0;
  TapDescription tap_description{};
  AggregateDescription device_description{};
  const SerialQueue* queue = nullptr;

  // "start_device(dev=201, io=301)": the form the tables of the tests compare.
  std::string text() const;
};

// A capture layer that plays a script instead of the audio system: it records
// every call, hands out fresh ids (taps from 101, devices from 201, IO procs
// from 301), reports the format it was given, and fails the calls it was told
// to fail. Tests feed buffers to the registered IO block on the queue that it
// was registered with.
//
// The calls and the feeding may come from any thread.
class ScriptedCapture final : public Capture {
 public:
  static constexpr AudioObjectId kFirstTap = 101;
  static constexpr AudioObjectId kFirstDevice = 201;
  static constexpr IoProcId kFirstIoProc = 301;
  static constexpr int kAlways = -1;

  ScriptedCapture();
  ~ScriptedCapture() override;

  Status create_process_tap(const TapDescription& description, AudioObjectId& tap) override;
  Status read_tap_format(AudioObjectId tap, StreamFormat& format) override;
  Status create_aggregate_device(const AggregateDescription& description, AudioObjectId& dev) override;
  Status create_io_proc(AudioObjectId dev, SerialQueue& queue, IoBlock block,
                        std::optional<IoProcId>& io) override;
  Status start_device(AudioObjectId dev, IoProcId io) override;
  Status stop_device(AudioObjectId dev, IoProcId io) override;
  Status destroy_io_proc(AudioObjectId dev, IoProcId io) override;
  Status destroy_aggregate_device(AudioObjectId dev) override;
  Status destroy_process_tap(AudioObjectId tap) override;

  // Makes the next `times` calls of `op` (every call, with kAlways) return
  // `status`. With `writes_out`, a failing create call still writes the id it
  // would have made, as some platform calls do; the object then counts as
  // held until destroyed. A failing read_tap_format with `writes_out` writes
  // the scripted format.
  void fail(Op op, Status status, bool writes_out = false, int times = kAlways);
  void succeed(Op op);  // undoes fail() for `op`

  // What read_tap_format reports; 48000 Hz, float, 32 bits unless set.
  void set_format(const StreamFormat& format);

  std::vector<Call> calls() const;
  std::vector<std::string> call_texts() const;  // Call::text() of each call
  void clear_calls();

  // Objects made and not yet destroyed, in the order they were made.
  struct Held {
    std::vector<AudioObjectId> taps;
    std::vector<AudioObjectId> devices;
    std::vector<IoProcId> io_procs;
    bool empty() const { return taps.empty() && devices.empty() && io_procs.empty(); }
  };
  Held held() const;

  bool running() const;  // a device is started and not stopped since

  // Calls the most recent live IO block with `input` on its queue and waits
  // until the queue has run it. False when no block is registered. The
  // buffers' data must stay valid until the call returns.
  bool feed(const std::vector<AudioBuffer>& input);
  // The same without waiting; `drain` waits until every fed block has run
  // and let go of what it captured.
  bool feed_async(std::vector<AudioBuffer> input);
  void drain();

 private:
  struct Registration {
    AudioObjectId dev = 0;
    SerialQueue* queue = nullptr;
    std::shared_ptr<IoBlock> block;
  };
  struct Failure {
    Status status = 0;
    bool writes_out = false;
    int times = 0;
  };

  // Status of the call of `op` about to be made, and whether a failing call
  // writes its out-value; consumes one scripted failure.
  std::pair<Status, bool> outcome(Op op);
  void record(Call call);

  mutable std::mutex lock;
  std::vector<Call> log;
  std::map<Op, Failure> failures;
  StreamFormat format{48000.0, kFormatFlagIsFloat, 32};
  AudioObjectId next_tap = kFirstTap;
  AudioObjectId next_device = kFirstDevice;
  IoProcId next_io = kFirstIoProc;
  std::vector<AudioObjectId> taps;
  std::vector<AudioObjectId> devices;
  std::map<IoProcId, Registration> registrations;
  std::vector<IoProcId> io_order;
  std::vector<std::pair<AudioObjectId, IoProcId>> started;
  std::condition_variable finished;
  int outstanding = 0;  // fed blocks that have not run yet
};

}  // namespace glowbeat::testing
