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
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "filemode/audio_formats.h"
#include "filemode/flac_file_decoder.h"
#include "filemode/memory_budget.h"
#include "filemode/rifx_header.h"

namespace glowbeat {
namespace {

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
  FileBytes(int fd, bool seekable) : fd(fd), seekable(seekable) {}
  ~FileBytes() { ::close(fd); }
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  // From now on shows only the bytes [from, to) of the file, as if they were
  // all of it. Only for a file that can seek.
  void window(std::int64_t from, std::int64_t to) {
    start = from;
    end = to;
    pos = 0;
  }

  int descriptor() const { return fd; }
  bool can_seek() const { return seekable; }

  static int read(void* opaque, std::uint8_t* buf, int size) {
    auto* self = static_cast<FileBytes*>(opaque);
    auto want = static_cast<std::size_t>(size);
    if (self->end >= 0) {
      const std::int64_t left = self->end - self->start - self->pos;
      if (left <= 0) return AVERROR_EOF;
      if (static_cast<std::uint64_t>(left) < want) want = static_cast<std::size_t>(left);
    }
    if (self->ahead_used < self->ahead.size()) {
      want = std::min(want, self->ahead.size() - self->ahead_used);
      std::memcpy(buf, self->ahead.data() + self->ahead_used, want);
      self->ahead_used += want;
      self->pos += static_cast<std::int64_t>(want);
      return static_cast<int>(want);
    }
    if (self->holding_tag) return self->read_holding_tag(buf, want);
    for (;;) {
      const ssize_t n = self->seekable ? ::pread(self->fd, buf, want, self->start + self->pos)
                                       : ::read(self->fd, buf, want);
      if (n > 0) {
        self->pos += n;
        return static_cast<int>(n);
      }
      if (n == 0) return AVERROR_EOF;
      if (errno != EINTR) return AVERROR(errno);
    }
  }

  // The first bytes of a stream, read ahead and still given to whoever reads
  // next; fewer when the stream is shorter.
  const std::vector<std::uint8_t>& peek(std::size_t count) {
    ahead.resize(count);
    std::size_t got = 0;
    while (got < count) {
      const ssize_t n = ::read(fd, ahead.data() + got, count - got);
      if (n > 0) {
        got += static_cast<std::size_t>(n);
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    ahead.resize(got);
    return ahead;
  }

  // Reads the header of a stream front to back, as if at offsets in a file:
  // the bytes before `offset` that no one asked for are passed over.
  bool read_forward(std::int64_t offset, void* to, std::size_t size) {
    if (offset < pos) return false;
    std::uint8_t skipped[4096];
    while (pos < offset) {
      const auto gap = static_cast<std::size_t>(std::min<std::int64_t>(offset - pos, sizeof skipped));
      if (read(this, skipped, static_cast<int>(gap)) < 0) return false;
    }
    auto* out = static_cast<std::uint8_t*>(to);
    while (size > 0) {
      const int n = read(this, out, static_cast<int>(std::min<std::size_t>(size, 1 << 16)));
      if (n < 0) return false;
      out += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  // From now on a stream keeps its last 128 bytes back until it ends, and
  // drops them then if they are an ID3v1 tag: taggers append one to FLAC
  // files as to MP3s, and it is no part of the stream.
  void hold_id3v1() { holding_tag = true; }

  // From now on a stream shows only its next `count` bytes, or all the rest
  // when `count` is negative.
  void window_ahead(std::int64_t count) {
    start = 0;
    pos = 0;
    end = count;
  }

  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<FileBytes*>(opaque);
    const std::int64_t length = self->length();
    if (length < 0) return length;
    std::int64_t base = 0;
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE:
        return length;
      case SEEK_SET:
        break;
      case SEEK_CUR:
        base = self->pos;
        break;
      case SEEK_END:
        base = length;
        break;
      default:
        return AVERROR(EINVAL);
    }
    if (base + offset < 0) return AVERROR(EINVAL);
    self->pos = base + offset;
    return self->pos;
  }

 private:
  std::int64_t length() const {
    if (end >= 0) return end - start;
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? st.st_size - start : AVERROR(errno);
  }

  static constexpr std::size_t kId3v1 = 128;

  int read_holding_tag(std::uint8_t* buf, std::size_t want) {
    while (!ended && held.size() < want + kId3v1) {
      const std::size_t had = held.size();
      held.resize(want + kId3v1);
      const ssize_t n = ::read(fd, held.data() + had, held.size() - had);
      const int error = errno;
      held.resize(had + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
      if (n == 0) ended = true;
      if (n < 0 && error != EINTR) return held.empty() ? AVERROR(error) : give_held(buf, want);
    }
    if (ended && !tag_judged) {
      tag_judged = true;
      if (held.size() >= kId3v1 && std::memcmp(held.data() + held.size() - kId3v1, "TAG", 3) == 0) {
        held.resize(held.size() - kId3v1);
      }
    }
    return give_held(buf, want);
  }

  int give_held(std::uint8_t* buf, std::size_t want) {
    const std::size_t kept = ended ? 0 : kId3v1;
    const std::size_t n = std::min(want, held.size() > kept ? held.size() - kept : 0);
    if (n == 0) return AVERROR_EOF;
    std::memcpy(buf, held.data(), n);
    held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(n));
    pos += static_cast<std::int64_t>(n);
    return static_cast<int>(n);
  }

  int fd;
  bool seekable;
  bool holding_tag = false;
  bool ended = false;
  bool tag_judged = false;
  std::vector<std::uint8_t> held;
  std::int64_t start = 0;
  std::int64_t end = -1;
  std::int64_t pos = 0;
  std::vector<std::uint8_t> ahead;
  std::size_t ahead_used = 0;
};

struct DemuxerOptions {
  AVDictionary* dict = nullptr;
  DemuxerOptions() = default;
  DemuxerOptions(const DemuxerOptions&) = delete;
  DemuxerOptions& operator=(const DemuxerOptions&) = delete;
  ~DemuxerOptions() { av_dict_free(&dict); }
};

// Whether a FLAC stream starts the file, or follows the ID3v2 tag that
// some taggers put first.
bool starts_native_flac(int fd) {
  unsigned char head[10];
  off_t at = 0;
  if (::pread(fd, head, sizeof head, 0) == sizeof head && std::memcmp(head, "ID3", 3) == 0) {
    // A syncsafe size after the flags, then a footer of 10 more bytes when flag 0x10 says so.
    at = 10 + ((head[6] & 0x7F) << 21 | (head[7] & 0x7F) << 14 | (head[8] & 0x7F) << 7 | (head[9] & 0x7F)) +
         ((head[5] & 0x10) != 0 ? 10 : 0);
  }
  char marker[4];
  return ::pread(fd, marker, sizeof marker, at) == 4 && std::memcmp(marker, "fLaC", 4) == 0;
}

// Refuses every further file a demuxer might try to open beside the given one.
int refuse_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

class Reader {
 public:
  Reader(std::string path, FirstChannel::Watcher* watcher) : path(std::move(path)) { samples.watch(watcher); }

  std::variant<DecodedAudio, ReadError> run() {
    if (auto error = open_file()) return *error;
    // A file that states its length is refused at once when its samples
    // cannot be held, rather than after decoding up to that point; a WAV
    // can't give more than its bytes hold, whatever its header claims.
    if (auto declared = declared_frames()) {
      if (held_frames) declared = std::min(*declared, *held_frames);
      if (!fits(*declared)) {
        return fail("out of memory: its " + count_text(*declared, "frame") + " need " +
                    megabytes(*declared * 4) + ", more than the " + megabytes(budget) +
                    " this machine can still give");
      }
    }
    if (auto error = flac_by_libflac ? decode_with_libflac() : decode()) return *error;
    return DecodedAudio{std::move(samples), std::move(damage_note)};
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
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      const int error = errno;
      ::close(fd);
      return fail(std::string("cannot be opened: ") + std::strerror(error));
    }
    bytes = std::make_unique<FileBytes>(fd, S_ISREG(st.st_mode));
    from_pipe = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
    if (S_ISDIR(st.st_mode)) return fail("is a directory, not an audio file");
    if (S_ISREG(st.st_mode) && st.st_size == 0) return fail("is empty: it holds no audio");

    const AVInputFormat* format = nullptr;
    DemuxerOptions options;
    // FFmpeg takes a big-endian WAV for a little-endian one, from a file or
    // a pipe alike, so its header is read here either way.
    std::variant<std::monostate, RifxLayout, RifxRefusal> rifx;
    if (S_ISREG(st.st_mode)) {
      rifx = read_rifx_header(fd);
      if (std::holds_alternative<std::monostate>(rifx)) riff_frames = riff_pcm_frames(fd);
    } else if (const auto& head = bytes->peek(12); head.empty()) {
      return fail("is empty: it holds no audio");
    } else if (head.size() >= 4 && std::memcmp(head.data(), "fLaC", 4) == 0) {
      bytes->hold_id3v1();
    } else if (head.size() == 12 && starts_rifx_wave(head.data())) {
      rifx = read_rifx_stream_header([this](std::int64_t offset, void* to, std::size_t size) {
        return bytes->read_forward(offset, to, size);
      });
    }
    // Tags appended to a native FLAC file are no part of its stream, which
    // FFmpeg would otherwise end with a damaged frame.
    if (std::holds_alternative<std::monostate>(rifx) && bytes->can_seek() && starts_native_flac(fd)) {
      flac_end = flac_frames_end(fd);
      if (flac_end >= 0 && flac_end < st.st_size) bytes->window(0, flac_end);
    }
    if (auto* refusal = std::get_if<RifxRefusal>(&rifx)) {
      return fail("is a big-endian WAV (RIFX) Glowbeat cannot read: " + refusal->reason);
    }
    if (auto* layout = std::get_if<RifxLayout>(&rifx)) {
      format = av_find_input_format(layout->demuxer);
      if (format == nullptr) return fail("is a big-endian WAV (RIFX) Glowbeat cannot read");
      if (bytes->can_seek()) {
        bytes->window(layout->data_offset, layout->data_offset + layout->data_bytes);
      } else {
        bytes->window_ahead(layout->data_bytes);
      }
      stated_frames = layout->declared_frames;
      held_frames = layout->held_frames;
      AVChannelLayout channels{};
      av_channel_layout_default(&channels, layout->channels);
      char described[64] = {};
      av_channel_layout_describe(&channels, described, sizeof described);
      av_channel_layout_uninit(&channels);
      av_dict_set_int(&options.dict, "sample_rate", layout->rate, 0);
      av_dict_set(&options.dict, "ch_layout", described, 0);
    }

    constexpr int kIoBuffer = 1 << 18;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
    if (buffer == nullptr) return out_of_memory();
    io.reset(avio_alloc_context(buffer, kIoBuffer, 0, bytes.get(), &FileBytes::read, nullptr,
                                S_ISREG(st.st_mode) ? &FileBytes::seek : nullptr));
    if (!io) {
      av_free(buffer);
      return out_of_memory();
    }

    // Whether the format was a guess from little more than the file's name,
    // as from bytes that are no audio at all but named .flac, or text that
    // looks faintly like MPEG-TS: FFmpeg warns of a misdetection below this
    // score. Such a file that does not open is no audio file.
    bool guessed = false;
    if (format == nullptr) {
      const std::string probed_as = probe_name(path);
      const int score = av_probe_input_buffer2(io.get(), &format, probed_as.c_str(), nullptr, 0, 0);
      if (score < 0 || format == nullptr) return not_audio();
      guessed = score < AVPROBE_SCORE_RETRY;
    }
    if (!is_audio_demuxer(format)) return fail("not an audio file Glowbeat can read: " + unread_kind(format));

    AVFormatContext* raw = avformat_alloc_context();
    if (raw == nullptr) return out_of_memory();
    raw->pb = io.get();
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    raw->io_open = &refuse_open;
    av_opt_set(raw, "format_whitelist", audio_demuxer_list().c_str(), 0);
    av_opt_set(raw, "protocol_whitelist", "", 0);
    // The stream probe opens a decoder for every stream it cannot size up
    // otherwise; only audio decoders may be among them.
    av_opt_set(raw, "codec_whitelist", audio_decoder_list().c_str(), 0);
    // On failure avformat_open_input frees the context itself.
    if (const int rc = avformat_open_input(&raw, "", format, &options.dict); rc < 0) {
      return guessed ? not_audio() : damaged_header(format, rc);
    }
    demuxer.reset(raw);
    header_end = avio_tell(io.get());
    discard_all_but_audio();
    if (const int rc = avformat_find_stream_info(raw, nullptr); rc < 0) {
      return guessed ? not_audio() : damaged_header(format, rc);
    }
    // Streams that only the probe found.
    discard_all_but_audio();
    // Uncompressed files come in packets of 4 KiB by default: a long file
    // then spends more time on packets than on samples. Set only after the
    // stream probe, which otherwise decodes whole megabyte packets to learn
    // the format. Demuxers without the option leave it unused.
    av_opt_set_int(raw, "max_size", 1 << 20, AV_OPT_SEARCH_CHILDREN);

    const AVCodec* codec = nullptr;
    stream = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream < 0 || codec == nullptr) {
      if (stream != AVERROR_DECODER_NOT_FOUND) {
        if (guessed) return not_audio();
        return fail("contains no audio stream");
      }
      return undecodable(av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0));
    }
    if (!is_audio_decoder(codec)) return undecodable(stream);
    const AVStream* audio = raw->streams[stream];
    if (auto error = check_length(audio)) return error;
    // Only samples stored as they are come one frame per block.
    const AVCodecID id = audio->codecpar->codec_id;
    if (riff_frames && id >= AV_CODEC_ID_FIRST_AUDIO && id < AV_CODEC_ID_ADPCM_IMA_QT) {
      stated_frames = riff_frames->declared;
      held_frames = riff_frames->held;
    }
    // FFmpeg's FLAC decoder stops at 24-bit samples and finds no frame in a
    // stream of wider ones; libFLAC reads them all.
    const std::string_view container = raw->iformat->name;
    if (audio->codecpar->codec_id == AV_CODEC_ID_FLAC && audio->codecpar->bits_per_raw_sample > 24 &&
        (container == "flac" || container == "ogg")) {
      // libFLAC starts again from the first byte, which a pipe has given away.
      if (!bytes->can_seek()) return fail("holds 32-bit FLAC, which Glowbeat reads only from a regular file");
      flac_by_libflac = true;
      return std::nullopt;
    }

    decoder.reset(avcodec_alloc_context3(codec));
    if (!decoder) return out_of_memory();
    AVDictionary* codec_options = nullptr;
    av_dict_set(&codec_options, "codec_whitelist", audio_decoder_list().c_str(), 0);
    const bool usable = avcodec_parameters_to_context(decoder.get(), audio->codecpar) >= 0 &&
                        avcodec_open2(decoder.get(), codec, &codec_options) >= 0;
    av_dict_free(&codec_options);
    if (!usable) return undecodable(stream);
    return std::nullopt;
  }

  // Names the format that no decoder here reads, as far as the file names it:
  // the codec, or else the tag it stores, and the sample size.
  ReadError undecodable(int index) const {
    std::string what;
    if (index >= 0) {
      const AVCodecParameters* p = demuxer->streams[index]->codecpar;
      if (const AVCodecDescriptor* d = avcodec_descriptor_get(p->codec_id)) {
        what = d->long_name != nullptr ? d->long_name : d->name;
      } else {
        // A WAV's own codes for samples stored as they are, in a size no
        // decoder takes.
        if (p->codec_tag == 1 || p->codec_tag == 3) {
          what = p->codec_tag == 1 ? "PCM" : "floating-point PCM";
        } else if (p->codec_tag != 0) {
          char tag[24];
          std::snprintf(tag, sizeof tag, p->codec_tag <= 0xFFFF ? "format tag 0x%04X" : "format tag 0x%08X",
                        p->codec_tag);
          what = tag;
        }
        if (p->bits_per_coded_sample > 0) {
          what += (what.empty() ? "" : ", ") + std::to_string(p->bits_per_coded_sample) + "-bit samples";
        }
      }
      if (const int channels = p->ch_layout.nb_channels; channels > 0) {
        what += (what.empty() ? "" : ", ") + count_text(static_cast<std::uint64_t>(channels), "channel");
      }
    }
    return fail("uses an audio format Glowbeat cannot decode" + (what.empty() ? "" : " (" + what + ")"));
  }

  // Bytes no format Glowbeat reads claims as its own.
  ReadError not_audio() const { return fail("not an audio file Glowbeat can read" + as_stream()); }

  // The probe recognised the file, yet its start cannot be read.
  ReadError damaged_header(const AVInputFormat* format, int rc) const {
    return fail("not an audio file Glowbeat can read: its " + std::string(format->long_name) +
                " header is damaged or incomplete (" + av_error_text(rc) + ")" + as_stream());
  }

  // What a refusal of a pipe adds: the same bytes in a file may read, as
  // some formats are read out of order and headerless ones are known by the
  // file's name. A device has no file behind it.
  std::string as_stream() const {
    if (!from_pipe) return {};
    return "; it was read as a stream, which cannot go back and has no name to tell a format by: the file "
           "itself may read";
  }

  // Demuxers then skip the packets of every other stream, and the probe
  // never decodes them.
  void discard_all_but_audio() {
    for (unsigned i = 0; i < demuxer->nb_streams; ++i) {
      AVStream* s = demuxer->streams[i];
      if (s->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) s->discard = AVDISCARD_ALL;
    }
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
    if (!packet || !frame) return out_of_memory();

    // A damaged file is read as other audio tools read it: the decoder
    // conceals what it can, a packet it rejects is skipped, and reading ends
    // where the file can no longer be read. The note says what was lost.
    int failed_reads = 0;
    for (;;) {
      const int rc = av_read_frame(demuxer.get(), packet.get());
      if (rc == AVERROR_EOF) break;
      if (rc == AVERROR(ENOMEM)) return out_of_memory();
      if (rc < 0) {
        // Some demuxers find their footing again after a bad spot; one that
        // keeps failing has reached the end of what can be read.
        if (++failed_reads < kMaxFailedReads) continue;
        damage.read_error = rc;
        break;
      }
      failed_reads = 0;
      if (packet->stream_index != stream) {
        av_packet_unref(packet.get());
        continue;
      }
      const std::int64_t duration = packet->duration;
      const int bytes = packet->size;
      int sent = avcodec_send_packet(decoder.get(), packet.get());
      if (sent == AVERROR(EAGAIN)) {
        if (auto error = drain(frame.get())) return error;
        sent = avcodec_send_packet(decoder.get(), packet.get());
      }
      av_packet_unref(packet.get());
      if (sent == AVERROR(ENOMEM)) return out_of_memory();
      if (sent < 0) {
        damage.skip(bytes, duration);
      } else {
        // Most decoders report a bad packet when its frame is asked for.
        last_sent = {bytes, duration, false};
      }
      if (auto error = drain(frame.get())) return error;
    }
    if (const int sent = avcodec_send_packet(decoder.get(), nullptr); sent == AVERROR(ENOMEM)) {
      return out_of_memory();
    }
    if (auto error = drain(frame.get())) return error;
    return judge_damage();
  }

  static constexpr int kMaxFailedReads = 64;
  // More than an empty file's trailing tags.
  static constexpr std::int64_t kNothingDecoded = 4096;

  std::optional<ReadError> decode_with_libflac() {
    static constexpr std::string_view kTooLong = "too long";
    FlacDamage lost;
    const auto error = decode_flac(
        bytes->descriptor(), flac_end, std::string_view(demuxer->iformat->name) == "ogg",
        [&](const float* run, std::size_t count) -> std::optional<std::string> {
          if (samples.size() + count > kMaxFrames) return std::string(kTooLong);
          if (!fits(samples.size() + count)) return std::string(kFlacOutOfMemory);
          samples.append(run, count);
          return std::nullopt;
        },
        lost);
    if (error == kTooLong) return too_long();
    if (error == kFlacOutOfMemory) return out_of_memory();
    if (error) return fail(*error);
    damage.silenced_frames = lost.silenced_frames;
    damage.silenced_samples = lost.silenced_samples;
    damage.lost_sync = lost.lost_sync;
    return judge_damage();
  }

  // What a damaged file lost on the way.
  struct Damage {
    std::uint64_t skipped = 0;          // packets the decoder rejected
    std::uint64_t skipped_bytes = 0;    // their size, where known
    std::uint64_t partly_skipped = 0;   // packets whose end could not be decoded
    std::int64_t skipped_duration = 0;  // their length, in the stream's time base, where known
    int read_error = 0;                 // why reading stopped early, if it did
    std::uint64_t silenced_frames = 0;  // frames that failed their check, given as silence
    std::uint64_t silenced_samples = 0;
    std::uint64_t lost_sync = 0;  // times the decoder searched for the next frame

    void skip(int bytes, std::int64_t duration) {
      ++skipped;
      if (bytes > 0) skipped_bytes += static_cast<std::uint64_t>(bytes);
      if (duration > 0) skipped_duration += duration;
    }
  };

  // A file is damaged when packets were skipped, reading stopped early, or
  // fewer frames came out than a lossless file declares. It is read for
  // what it gave, and refused only when that is nothing at all.
  std::optional<ReadError> judge_damage() {
    const AVStream* audio = demuxer->streams[stream];
    std::string note;
    if (damage.skipped > 0) {
      note = "skipped " + count_text(damage.skipped, "packet");
      if (damage.skipped_bytes > 0) note += " of " + count_text(damage.skipped_bytes, "byte");
      if (damage.skipped_duration > 0) {
        note += " (" + seconds_text(static_cast<double>(damage.skipped_duration) * av_q2d(audio->time_base)) +
                " of audio)";
      }
      note += " that could not be decoded";
    }
    if (damage.silenced_frames > 0) {
      if (!note.empty()) note += "; ";
      note += count_text(damage.silenced_frames, "frame") + " of " +
              count_text(damage.silenced_samples, "sample") + " failed their check and became silence";
    }
    if (damage.lost_sync > 0) {
      if (!note.empty()) note += "; ";
      note += "searched past unreadable bytes for the next frame " + count_text(damage.lost_sync, "time");
    }
    if (damage.read_error != 0) {
      if (!note.empty()) note += "; ";
      note += "reading stopped early (" + av_error_text(damage.read_error) + ")";
    }
    // Frames missing at the end with nothing skipped on the way: the file
    // was cut short, perhaps in the middle of a frame. A CAF less than a
    // decoded frame short is no cut: FFmpeg counts its length in whole
    // packets, whatever its packet table says of the last one.
    if (const auto declared = declared_frames();
        note.empty() && declared && samples.size() < *declared &&
        (std::string_view(demuxer->iformat->name) != "caf" || *declared - samples.size() >= largest_frame)) {
      note = "it ends after " + std::to_string(samples.size()) + " of the " + std::to_string(*declared) +
             " frames it declares";
    } else if (damage.partly_skipped > 0) {
      if (!note.empty()) note += "; ";
      note += "dropped the undecodable end of " + count_text(damage.partly_skipped, "packet");
    }
    // Ogg passes over a page that fails its check without a word. The length
    // its last page states is exact but for the trimming of a packet or two,
    // so more missing than that was lost on the way.
    if (const std::uint64_t stated = ogg_stated_frames();
        note.empty() && samples.size() + 2 * std::max<std::uint64_t>(largest_frame, 1024) < stated) {
      note = "it gives " + std::to_string(samples.size()) + " of the " + std::to_string(stated) +
             " frames it declares";
    }
    // Bytes that gave nothing and no complaint: a parser that found no frame
    // in them. An empty file has none to speak of. A demuxer may read a
    // whole stream as its header and then fail to go back to the samples,
    // so there every byte counts.
    if (const std::int64_t after = avio_tell(io.get()) - (bytes->can_seek() ? header_end : 0);
        note.empty() && samples.size() == 0 && after >= kNothingDecoded) {
      note = "nothing decodable in the " + count_text(static_cast<std::uint64_t>(after), "byte") +
             (bytes->can_seek() ? " after its header" : " it gave");
    }
    // A file that declares audio and gives none is not an empty one.
    if (const double seconds = declared_seconds();
        note.empty() && samples.size() == 0 && seconds * audio->codecpar->sample_rate >= kNothingDecoded) {
      note = "it declares " + seconds_text(seconds) + " of audio";
    }
    if (note.empty()) return std::nullopt;
    if (samples.size() == 0 && !bytes->can_seek()) {
      return fail("no audio could be read from it (" + note + ")" + as_stream());
    }
    if (samples.size() == 0) return fail("is damaged: no audio could be decoded from it (" + note + ")");
    // Bytes that are mostly no audio at all may still hold a frame's sync
    // word or two by chance, as random bytes named .mp3 do: too little to
    // analyse, and no success.
    if (damage.skipped > 0 && samples.size() < static_cast<std::uint64_t>(kNothingDecoded)) {
      return fail("is damaged: almost no audio could be decoded from it (" +
                  count_text(samples.size(), "frame") + "; " + note + ")");
    }
    damage_note = path + ": damaged: " + note;
    return std::nullopt;
  }

  // The frames an Ogg file's last page counts, for a lossy stream in a file
  // (a pipe cannot look at its end); 0 otherwise.
  std::uint64_t ogg_stated_frames() const {
    const AVStream* audio = demuxer->streams[stream];
    const int rate = audio->codecpar->sample_rate;
    if (std::string_view(demuxer->iformat->name) != "ogg" || !bytes->can_seek() || declared_frames() ||
        rate <= 0 || audio->duration <= 0 || audio->duration == AV_NOPTS_VALUE) {
      return 0;
    }
    return static_cast<std::uint64_t>(av_rescale_q(audio->duration, audio->time_base, AVRational{1, rate}));
  }

  // The length the container gives, exact or estimated; 0 when it gives none.
  double declared_seconds() const {
    const AVStream* audio = demuxer->streams[stream];
    if (audio->duration != AV_NOPTS_VALUE && audio->duration > 0) {
      return static_cast<double>(audio->duration) * av_q2d(audio->time_base);
    }
    if (demuxer->duration != AV_NOPTS_VALUE && demuxer->duration > 0) {
      return static_cast<double>(demuxer->duration) / AV_TIME_BASE;
    }
    return 0;
  }

  // The length a file states exactly: lossless audio whose container gives
  // the length. Lossy codecs trim and pad, so their lengths are estimates.
  std::optional<std::uint64_t> declared_frames() const {
    if (stated_frames) return stated_frames;
    const AVStream* audio = demuxer->streams[stream];
    const AVCodecDescriptor* codec = avcodec_descriptor_get(audio->codecpar->codec_id);
    const int rate = audio->codecpar->sample_rate;
    if (codec == nullptr || (codec->props & AV_CODEC_PROP_LOSSLESS) == 0 || rate <= 0 ||
        demuxer->duration_estimation_method != AVFMT_DURATION_FROM_STREAM) {
      return std::nullopt;
    }
    if (audio->duration > 0 && audio->duration != AV_NOPTS_VALUE) {
      return static_cast<std::uint64_t>(av_rescale_q(audio->duration, audio->time_base, AVRational{1, rate}));
    }
    // Matroska states only the whole file's length (in milliseconds), which
    // is the sound's where the sound is all the file holds.
    unsigned others = 0;
    for (unsigned i = 0; i < demuxer->nb_streams; ++i) {
      const AVMediaType type = demuxer->streams[i]->codecpar->codec_type;
      if (static_cast<int>(i) != stream && type != AVMEDIA_TYPE_ATTACHMENT) ++others;
    }
    if (others > 0 || demuxer->duration <= 0 || demuxer->duration == AV_NOPTS_VALUE) return std::nullopt;
    return static_cast<std::uint64_t>(av_rescale(demuxer->duration, rate, AV_TIME_BASE));
  }

  static std::string count_text(std::uint64_t n, std::string_view thing) {
    return std::to_string(n) + " " + std::string(thing) + (n == 1 ? "" : "s");
  }

  static std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
  }

  ReadError out_of_memory() const {
    return fail("out of memory: this machine could not hold the audio of this file");
  }

  // Whether the first channel of this many frames can be held.
  bool fits(std::uint64_t frames) const { return frames <= budget / sizeof(float); }

  static std::string megabytes(std::uint64_t bytes) {
    return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB";
  }

  std::optional<ReadError> drain(AVFrame* frame) {
    // Bounds a decoder that reports one error after another without taking
    // in anything new.
    for (int errors = 0; errors < kMaxFailedReads;) {
      const int rc = avcodec_receive_frame(decoder.get(), frame);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return std::nullopt;
      if (rc == AVERROR(ENOMEM)) return out_of_memory();
      if (rc < 0) {
        // A packet that gave samples before failing lost only its rest.
        if (last_sent.gave_samples) {
          ++damage.partly_skipped;
        } else {
          damage.skip(last_sent.bytes, last_sent.duration);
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
    largest_frame = std::max(largest_frame, static_cast<std::uint64_t>(frame->nb_samples));
    if (samples.size() + static_cast<std::uint64_t>(frame->nb_samples) > kMaxFrames) return too_long();
    if (!fits(samples.size() + static_cast<std::uint64_t>(frame->nb_samples))) return out_of_memory();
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
    if (n == AVERROR(ENOMEM)) return out_of_memory();
    if (n < 0) return fail("uses a sample layout Glowbeat cannot convert (" + av_error_text(n) + ")");
    samples.append(scratch.data(), static_cast<std::size_t>(n));
    return std::nullopt;
  }

  // Same layout and rate in and out: a pure sample-format conversion.
  std::optional<ReadError> make_converter(const AVFrame* frame) {
    converter.reset();
    av_channel_layout_uninit(&source_layout);
    av_channel_layout_uninit(&converter_layout);
    if (av_channel_layout_copy(&source_layout, &frame->ch_layout) < 0) return out_of_memory();
    converter_format = frame->format;
    converter_rate = frame->sample_rate;
    // The converter wants named channels; a file that names none is taken in
    // the default order for its count, which keeps channel 0 first.
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
      av_channel_layout_default(&converter_layout, frame->ch_layout.nb_channels);
    } else if (av_channel_layout_copy(&converter_layout, &frame->ch_layout) < 0) {
      return out_of_memory();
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
  // What the samples may take, fixed when reading starts.
  std::uint64_t budget = memory_budget();
  std::int64_t header_end = 0;
  bool flac_by_libflac = false;
  std::uint64_t largest_frame = 0;  // the most samples one decoded frame gave
  std::int64_t flac_end = -1;       // where a native FLAC file's frames end, before its appended tags
  bool from_pipe = false;
  // The length a header read here states, where FFmpeg reads none.
  std::optional<std::uint64_t> stated_frames;
  std::optional<std::uint64_t> held_frames;
  std::optional<WavFrames> riff_frames;
  std::vector<float> scratch;
  std::vector<std::uint8_t*> planes;
  FirstChannel samples;
  Damage damage;
  struct {
    int bytes = 0;
    std::int64_t duration = 0;
    bool gave_samples = false;
  } last_sent;
  std::string damage_note;
};

}  // namespace

std::variant<DecodedAudio, ReadError> read_first_channel(const std::string& path,
                                                         FirstChannel::Watcher* watcher) {
  av_log_set_level(AV_LOG_QUIET);
  // A few crafted bytes can make a demuxer ask for gigabytes (a RIFF LIST
  // chunk declaring a huge size is zeroed in full before anything is read).
  // No single buffer a real file needs comes near this; the samples
  // themselves are held in blocks of our own.
  av_max_alloc(256u << 20);
  // The samples of a long file are the one thing that grows with it; when
  // they no longer fit, that is this file's failure, reported like any other.
  try {
    Reader reader(path, watcher);
    return reader.run();
  } catch (const std::bad_alloc&) {
    return ReadError{path + ": out of memory: this machine could not hold the audio of this file"};
  }
}

}  // namespace glowbeat
