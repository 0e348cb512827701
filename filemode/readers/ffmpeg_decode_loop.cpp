#include "filemode/readers/ffmpeg_decode_loop.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <vector>

#include "filemode/readers/read_failures.h"

namespace glowbeat {
namespace {

// Bounds a demuxer that fails read after read, and a decoder that reports
// one error after another without taking in anything new.
constexpr int kMaxFailedReads = 64;

class DecodeLoop {
 public:
  DecodeLoop(OpenedAudio& audio, const std::string& path, std::uint64_t max_frames, FirstChannel& samples,
             DecodeTally& tally)
      : audio(audio), path(path), max_frames(max_frames), samples(samples), tally(tally) {}
  ~DecodeLoop() {
    av_channel_layout_uninit(&source_layout);
    av_channel_layout_uninit(&converter_layout);
  }
  DecodeLoop(const DecodeLoop&) = delete;
  DecodeLoop& operator=(const DecodeLoop&) = delete;

  std::optional<ReadError> run() {
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    if (!packet || !frame) return out_of_memory(path);
    AVCodecContext* decoder = audio.decoder.get();
    int failed_reads = 0;
    while (!tally.stopped) {
      const int rc = av_read_frame(audio.demuxer.get(), packet.get());
      if (rc == AVERROR_EOF) break;
      if (rc == AVERROR(ENOMEM)) return out_of_memory(path);
      if (rc < 0) {
        // Some demuxers find their footing again after a bad spot; one that
        // keeps failing has reached the end of what can be read.
        if (++failed_reads < kMaxFailedReads) continue;
        tally.damage.read_error = av_error_text(rc);
        break;
      }
      failed_reads = 0;
      if (packet->stream_index != audio.stream) {
        av_packet_unref(packet.get());
        continue;
      }
      const std::int64_t duration = packet->duration;
      const int bytes = packet->size;
      int sent = avcodec_send_packet(decoder, packet.get());
      if (sent == AVERROR(EAGAIN)) {
        if (auto error = drain(frame.get())) return error;
        sent = avcodec_send_packet(decoder, packet.get());
      }
      av_packet_unref(packet.get());
      if (sent == AVERROR(ENOMEM)) return out_of_memory(path);
      if (sent < 0) {
        skip(bytes, duration);
      } else {
        // Most decoders report a bad packet when its frame is asked for.
        last_sent = {bytes, duration, false};
      }
      if (auto error = drain(frame.get())) return error;
    }
    if (tally.stopped) return std::nullopt;
    if (const int sent = avcodec_send_packet(decoder, nullptr); sent == AVERROR(ENOMEM))
      return out_of_memory(path);
    if (auto error = drain(frame.get())) return error;
    if (skipped_duration > 0) {
      tally.damage.skipped_seconds = static_cast<double>(skipped_duration) * av_q2d(audio.audio()->time_base);
    }
    return std::nullopt;
  }

 private:
  ReadError fail(std::string_view what) const { return read_failure(path, what); }

  void skip(int bytes, std::int64_t duration) {
    ++tally.damage.skipped;
    if (bytes > 0) tally.damage.skipped_bytes += static_cast<std::uint64_t>(bytes);
    if (duration > 0) skipped_duration += duration;
  }

  std::optional<ReadError> drain(AVFrame* frame) {
    for (int errors = 0; errors < kMaxFailedReads && !tally.stopped;) {
      const int rc = avcodec_receive_frame(audio.decoder.get(), frame);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return std::nullopt;
      if (rc == AVERROR(ENOMEM)) return out_of_memory(path);
      if (rc < 0) {
        // A packet that gave samples before failing lost only its rest.
        if (last_sent.gave_samples) {
          ++tally.damage.partly_skipped;
        } else {
          skip(last_sent.bytes, last_sent.duration);
        }
        last_sent = {0, 0, true};
        ++errors;
        continue;
      }
      last_sent.gave_samples = true;
      auto error = keep_first_channel(frame);
      av_frame_unref(frame);
      if (error) return error;
    }
    return std::nullopt;
  }

  // Converts one decoded frame to planar float by the usual full-scale rule
  // and keeps plane 0; the other channels are neither mixed in nor kept.
  std::optional<ReadError> keep_first_channel(const AVFrame* frame) {
    if (frame->nb_samples <= 0) return std::nullopt;
    tally.largest_frame = std::max(tally.largest_frame, static_cast<std::uint64_t>(frame->nb_samples));
    const std::uint64_t after = samples.size() + static_cast<std::uint64_t>(frame->nb_samples);
    if (after > kMaxFrames) return too_long(path);
    if (after > max_frames) return out_of_memory(path);
    const auto count = static_cast<std::size_t>(frame->nb_samples);
    // Floats need no conversion, only channel 0 picked out; the common case
    // of float files and of most lossy decoders, so it skips the converter.
    if (frame->format == AV_SAMPLE_FMT_FLTP || frame->format == AV_SAMPLE_FMT_FLT) {
      const int channels = frame->format == AV_SAMPLE_FMT_FLT ? frame->ch_layout.nb_channels : 1;
      tally.stopped = !samples.append(reinterpret_cast<const float*>(frame->extended_data[0]), count,
                                      static_cast<std::size_t>(std::max(channels, 1)));
      return std::nullopt;
    }
    if (!converter || frame->format != converter_format ||
        av_channel_layout_compare(&frame->ch_layout, &source_layout) != 0 ||
        frame->sample_rate != converter_rate) {
      if (auto error = make_converter(frame)) return error;
    }
    const auto channels = static_cast<std::size_t>(converter_layout.nb_channels);
    scratch.resize(count * channels);
    planes.resize(channels);
    for (std::size_t c = 0; c < channels; ++c)
      planes[c] = reinterpret_cast<std::uint8_t*>(scratch.data() + c * count);
    const int n = swr_convert(converter.get(), planes.data(), frame->nb_samples,
                              const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
    if (n == AVERROR(ENOMEM)) return out_of_memory(path);
    if (n < 0) return fail("uses a sample layout Glowbeat cannot convert (" + av_error_text(n) + ")");
    tally.stopped = !samples.append(scratch.data(), static_cast<std::size_t>(n));
    return std::nullopt;
  }

  // Same layout and rate in and out: a pure sample-format conversion.
  std::optional<ReadError> make_converter(const AVFrame* frame) {
    converter.reset();
    av_channel_layout_uninit(&source_layout);
    av_channel_layout_uninit(&converter_layout);
    if (av_channel_layout_copy(&source_layout, &frame->ch_layout) < 0) return out_of_memory(path);
    converter_format = frame->format;
    converter_rate = frame->sample_rate;
    // The converter wants named channels; a file that names none is taken in
    // the default order for its count, which keeps channel 0 first.
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
      av_channel_layout_default(&converter_layout, frame->ch_layout.nb_channels);
    } else if (av_channel_layout_copy(&converter_layout, &frame->ch_layout) < 0) {
      return out_of_memory(path);
    }
    if (converter_layout.nb_channels <= 0) return fail("declares no audio channels");

    SwrContext* raw = nullptr;
    const int made = swr_alloc_set_opts2(&raw, &converter_layout, AV_SAMPLE_FMT_FLTP, frame->sample_rate,
                                         &converter_layout, static_cast<AVSampleFormat>(frame->format),
                                         frame->sample_rate, 0, nullptr);
    converter.reset(raw);
    if (made < 0 || swr_init(raw) < 0) return fail("uses a sample layout Glowbeat cannot convert");
    return std::nullopt;
  }

  OpenedAudio& audio;
  const std::string& path;
  const std::uint64_t max_frames;
  FirstChannel& samples;
  DecodeTally& tally;
  std::int64_t skipped_duration = 0;  // in the stream's time base
  std::unique_ptr<SwrContext, ResamplerFreer> converter;
  AVChannelLayout source_layout{};
  AVChannelLayout converter_layout{};
  int converter_format = -1;
  int converter_rate = 0;
  std::vector<float> scratch;
  std::vector<std::uint8_t*> planes;
  // The packet last given to the decoder, which most decoders reject only
  // when its frame is asked for.
  struct {
    int bytes = 0;
    std::int64_t duration = 0;
    bool gave_samples = false;
  } last_sent;
};

}  // namespace

std::optional<ReadError> decode_first_channel(OpenedAudio& audio, const std::string& path,
                                              std::uint64_t max_frames, FirstChannel& samples,
                                              DecodeTally& tally) {
  DecodeLoop loop(audio, path, max_frames, samples, tally);
  return loop.run();
}

}  // namespace glowbeat
