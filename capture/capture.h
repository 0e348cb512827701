#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace glowbeat {

class SerialQueue;

// The audio system as the tap sees it: one operation per platform call, each
// returning a status (0 is success). Out-values are written through the
// references; a failing call may or may not have written them.
using Status = std::int32_t;
using AudioObjectId = std::uint32_t;
using IoProcId = std::uint64_t;

struct TapDescription {
  std::string name;        // "Glowbeat Music"
  bool is_private = true;  // shown to no other program
  int mute_behavior = 0;   // 0: the output stays audible
  std::string uuid;        // names the tap inside the aggregate description
};

struct AggregateTap {
  std::string uid;
  bool drift = true;
};

struct AggregateDescription {
  std::string name;  // "Glowbeat"
  std::string uid;   // fresh at every start
  bool is_private = true;
  bool tap_autostart = true;
  std::vector<AggregateTap> taps;
};

// The 40-byte stream description; only these three fields are ever read.
struct StreamFormat {
  double sample_rate = 0;
  std::uint32_t format_flags = 0;  // bit 0: samples are floats
  std::uint32_t bits_per_channel = 0;
};
inline constexpr std::uint32_t kFormatFlagIsFloat = 1u;

struct AudioBuffer {
  std::uint32_t channels = 0;
  std::uint32_t byte_size = 0;
  const void* data = nullptr;  // interleaved 32-bit floats, may be null
};

// Runs on the serial queue given at registration, once per IO cycle.
using IoBlock = std::function<void(std::span<const AudioBuffer> input)>;

class Capture {
 public:
  virtual ~Capture() = default;

  virtual Status create_process_tap(const TapDescription& description, AudioObjectId& tap) = 0;
  virtual Status read_tap_format(AudioObjectId tap, StreamFormat& format) = 0;
  virtual Status create_aggregate_device(const AggregateDescription& description, AudioObjectId& dev) = 0;
  // The registration keeps the block until destroy_io_proc and calls it only
  // on `queue`, one call at a time. A failure that leaves `io` empty keeps
  // nothing of the block.
  virtual Status create_io_proc(AudioObjectId dev, SerialQueue& queue, IoBlock block,
                                std::optional<IoProcId>& io) = 0;
  virtual Status start_device(AudioObjectId dev, IoProcId io) = 0;
  virtual Status stop_device(AudioObjectId dev, IoProcId io) = 0;
  virtual Status destroy_io_proc(AudioObjectId dev, IoProcId io) = 0;
  virtual Status destroy_aggregate_device(AudioObjectId dev) = 0;
  virtual Status destroy_process_tap(AudioObjectId tap) = 0;
};

}  // namespace glowbeat
