#include "filemode/audio_file_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace glowbeat {
namespace {

// Demuxers that read audio from the one file they are given. Those that open
// further files or addresses (playlists, concat lists, image sequences) are
// left out on purpose.
constexpr std::array<std::string_view, 20> kAudioDemuxers = {
    "wav",           "w64", "aiff", "caf", "flac", "mp3", "ogg",  "mov,mp4,m4a,3gp,3g2,mj2",
    "matroska,webm", "wv",  "ape",  "au",  "aac",  "ac3", "eac3", "tta",
    "dsf",           "mpc", "mpc8", "amr"};

std::string av_error_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

struct FormatContextCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecContextFreer {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct ResamplerFreer {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
struct IoContextFreer {
  void operator()(AVIOContext* io) const {
    // The context may have replaced the buffer it was given; free its own.
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};

// The file, opened by us and handed to FFmpeg only as bytes, so that FFmpeg
// never interprets the path (a name with a colon is not a protocol).
class FileBytes {
 public:
  explicit FileBytes(int fd) : fd(fd) {}
  ~FileBytes() { ::close(fd); }
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  static int read(void* opaque, std::uint8_t* buf, int size) {
    auto* self = static_cast<FileBytes*>(opaque);
    for (;;) {
      const ssize_t n = ::read(self->fd, buf, static_cast<std::size_t>(size));
      if (n > 0) return static_cast<int>(n);
      if (n == 0) return AVERROR_EOF;
      if (errno != EINTR) return AVERROR(errno);
    }
  }

  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<FileBytes*>(opaque);
    if (whence == AVSEEK_SIZE) {
      struct stat st {};
      return ::fstat(self->fd, &st) == 0 ? st.st_size : AVERROR(errno);
    }
    const off_t at = ::lseek(self->fd, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
  }

 private:
  int fd;
};

// Refuses every further file a demuxer might try to open beside the given one.
int refuse_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

std::string allowed_demuxer_list() {
  std::string list;
  for (auto name : kAudioDemuxers) {
    if (!list.empty()) list += ',';
    list += name;
  }
  return list;
}

bool is_audio_demuxer(const AVInputFormat* format) {
  for (auto name : kAudioDemuxers) {
    if (name == format->name) return true;
  }
  return false;
}

class Reader {
 public:
  explicit Reader(std::string path) : path(std::move(path)) {}

  std::variant<FirstChannel, ReadError> run() {
    if (auto error = open_file()) return *error;
    if (auto error = decode()) return *error;
    return std::move(samples);
  }

 private:
  ReadError fail(std::string_view what) const { return {path + ": " + std::string(what)}; }

  std::optional<ReadError> open_file() {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      switch (errno) {
        case ENOENT:
        case ENOTDIR:
          return fail("no such file");
        case EACCES:
          return fail("permission denied: Glowbeat may not read this file");
        default:
          return fail(std::string("cannot be opened: ") + std::strerror(errno));
      }
    }
    bytes = std::make_unique<FileBytes>(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(std::string("cannot be opened: ") + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) return fail("is a directory, not an audio file");

    constexpr int kIoBuffer = 1 << 18;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
    if (buffer == nullptr) return fail("out of memory");
    io.reset(avio_alloc_context(buffer, kIoBuffer, 0, bytes.get(), &FileBytes::read, nullptr,
                                S_ISREG(st.st_mode) ? &FileBytes::seek : nullptr));
    if (!io) {
      av_free(buffer);
      return fail("out of memory");
    }

    const AVInputFormat* format = nullptr;
    if (av_probe_input_buffer2(io.get(), &format, "", nullptr, 0, 0) < 0 || format == nullptr ||
        !is_audio_demuxer(format)) {
      return fail("not an audio file Glowbeat can read");
    }

    AVFormatContext* raw = avformat_alloc_context();
    if (raw == nullptr) return fail("out of memory");
    raw->pb = io.get();
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    raw->io_open = &refuse_open;
    const std::string whitelist = allowed_demuxer_list();
    av_opt_set(raw, "format_whitelist", whitelist.c_str(), 0);
    av_opt_set(raw, "protocol_whitelist", "", 0);
    // On failure avformat_open_input frees the context itself.
    if (const int rc = avformat_open_input(&raw, "", format, nullptr); rc < 0) {
      return fail("not an audio file Glowbeat can read (" + av_error_text(rc) + ")");
    }
    demuxer.reset(raw);
    if (const int rc = avformat_find_stream_info(raw, nullptr); rc < 0) {
      return fail("not an audio file Glowbeat can read (" + av_error_text(rc) + ")");
    }
    // Uncompressed files come in packets of 4 KiB by default: a long file
    // then spends more time on packets than on samples. Set only after the
    // stream probe, which otherwise decodes whole megabyte packets to learn
    // the format. Demuxers without the option leave it unused.
    av_opt_set_int(raw, "max_size", 1 << 20, AV_OPT_SEARCH_CHILDREN);

    const AVCodec* codec = nullptr;
    stream = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream < 0 || codec == nullptr) {
      return fail(stream == AVERROR_DECODER_NOT_FOUND ? "uses an audio format Glowbeat cannot decode"
                                                      : "contains no audio stream");
    }
    const AVStream* audio = raw->streams[stream];
    if (auto error = check_length(audio)) return error;

    decoder.reset(avcodec_alloc_context3(codec));
    if (!decoder) return fail("out of memory");
    if (avcodec_parameters_to_context(decoder.get(), audio->codecpar) < 0 ||
        avcodec_open2(decoder.get(), codec, nullptr) < 0) {
      return fail("uses an audio format Glowbeat cannot decode");
    }
    return std::nullopt;
  }

  // The length the file declares, where it declares one; the decoded count
  // is held to the same limit as it grows.
  std::optional<ReadError> check_length(const AVStream* audio) const {
    const int rate = audio->codecpar->sample_rate;
    if (audio->duration == AV_NOPTS_VALUE || audio->duration <= 0 || rate <= 0) return std::nullopt;
    const std::int64_t frames = av_rescale_q(audio->duration, audio->time_base, AVRational{1, rate});
    if (frames > static_cast<std::int64_t>(kMaxFrames)) return too_long();
    return std::nullopt;
  }

  ReadError too_long() const { return fail("is too long: Glowbeat reads at most 4294967295 frames"); }

  std::optional<ReadError> decode() {
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    if (!packet || !frame) return fail("out of memory");

    for (;;) {
      const int rc = av_read_frame(demuxer.get(), packet.get());
      if (rc == AVERROR_EOF) break;
      if (rc < 0) return fail("could not be read to the end (" + av_error_text(rc) + ")");
      if (packet->stream_index != stream) {
        av_packet_unref(packet.get());
        continue;
      }
      const int sent = avcodec_send_packet(decoder.get(), packet.get());
      av_packet_unref(packet.get());
      if (sent < 0) return undecodable(sent);
      if (auto error = drain(frame.get())) return error;
    }
    if (const int sent = avcodec_send_packet(decoder.get(), nullptr); sent < 0 && sent != AVERROR_EOF) {
      return undecodable(sent);
    }
    return drain(frame.get());
  }

  ReadError undecodable(int rc) const {
    return fail("holds audio that could not be decoded (" + av_error_text(rc) + ")");
  }

  std::optional<ReadError> drain(AVFrame* frame) {
    for (;;) {
      const int rc = avcodec_receive_frame(decoder.get(), frame);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return std::nullopt;
      if (rc < 0) return undecodable(rc);
      auto error = keep_first_channel(frame);
      av_frame_unref(frame);
      if (error) return error;
    }
  }

  // Converts one decoded frame to planar float by the usual full-scale rule
  // and keeps plane 0; the other channels are neither mixed in nor kept.
  std::optional<ReadError> keep_first_channel(const AVFrame* frame) {
    if (frame->nb_samples <= 0) return std::nullopt;
    if (samples.size() + static_cast<std::uint64_t>(frame->nb_samples) > kMaxFrames) return too_long();
    const auto count = static_cast<std::size_t>(frame->nb_samples);
    // Floats need no conversion, only channel 0 picked out; the common case
    // of float files and of most lossy decoders, so it skips the converter.
    if (frame->format == AV_SAMPLE_FMT_FLTP || frame->format == AV_SAMPLE_FMT_FLT) {
      const int channels = frame->format == AV_SAMPLE_FMT_FLT ? frame->ch_layout.nb_channels : 1;
      samples.append(reinterpret_cast<const float*>(frame->extended_data[0]), count,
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
    for (std::size_t c = 0; c < channels; ++c) {
      planes[c] = reinterpret_cast<std::uint8_t*>(scratch.data() + c * count);
    }
    const int n = swr_convert(converter.get(), planes.data(), frame->nb_samples,
                              const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
    if (n < 0) return undecodable(n);
    samples.append(scratch.data(), static_cast<std::size_t>(n));
    return std::nullopt;
  }

  // Same layout and rate in and out: a pure sample-format conversion.
  std::optional<ReadError> make_converter(const AVFrame* frame) {
    converter.reset();
    av_channel_layout_uninit(&source_layout);
    av_channel_layout_uninit(&converter_layout);
    if (av_channel_layout_copy(&source_layout, &frame->ch_layout) < 0) return fail("out of memory");
    converter_format = frame->format;
    converter_rate = frame->sample_rate;
    // The converter wants named channels; a file that names none is taken in
    // the default order for its count, which keeps channel 0 first.
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
      av_channel_layout_default(&converter_layout, frame->ch_layout.nb_channels);
    } else if (av_channel_layout_copy(&converter_layout, &frame->ch_layout) < 0) {
      return fail("out of memory");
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

 public:
  ~Reader() {
    av_channel_layout_uninit(&source_layout);
    av_channel_layout_uninit(&converter_layout);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

 private:
  std::string path;
  std::unique_ptr<FileBytes> bytes;
  std::unique_ptr<AVIOContext, IoContextFreer> io;
  // Declared after io: the demuxer reads through it and closes first.
  std::unique_ptr<AVFormatContext, FormatContextCloser> demuxer;
  std::unique_ptr<AVCodecContext, CodecContextFreer> decoder;
  std::unique_ptr<SwrContext, ResamplerFreer> converter;
  AVChannelLayout source_layout{};
  AVChannelLayout converter_layout{};
  int converter_format = -1;
  int converter_rate = 0;
  int stream = -1;
  std::vector<float> scratch;
  std::vector<std::uint8_t*> planes;
  FirstChannel samples;
};

}  // namespace

std::variant<FirstChannel, ReadError> read_first_channel(const std::string& path) {
  av_log_set_level(AV_LOG_QUIET);
  // A few crafted bytes can make a demuxer ask for gigabytes (a RIFF LIST
  // chunk declaring a huge size is zeroed in full before anything is read).
  // No single buffer a real file needs comes near this; the samples
  // themselves are held in blocks of our own.
  av_max_alloc(256u << 20);
  Reader reader(path);
  return reader.run();
}

}  // namespace glowbeat
