#include "filemode/readers/opened_audio.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/opt.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "filemode/readers/audio_formats.h"
#include "filemode/readers/damage_report.h"
#include "filemode/readers/flac_file_decoder.h"
#include "filemode/readers/format_sniffing.h"
#include "filemode/readers/read_failures.h"
#include "filemode/readers/rifx_header.h"

namespace glowbeat {
namespace {

struct DemuxerOptions {
  AVDictionary* dict = nullptr;
  DemuxerOptions() = default;
  DemuxerOptions(const DemuxerOptions&) = delete;
  DemuxerOptions& operator=(const DemuxerOptions&) = delete;
  ~DemuxerOptions() { av_dict_free(&dict); }
};

// Refuses every further file a demuxer might try to open beside the given one.
int refuse_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

using Header = std::variant<std::monostate, RifxLayout, RifxRefusal>;

// The steps of opening one file, each of which may refuse it.
class Opening {
 public:
  explicit Opening(const std::string& path) : path(path) {}

  std::optional<ReadError> run() {
    struct stat st {};
    if (auto error = open_descriptor(st)) return error;
    const Header header = read_own_header(st);
    if (empty_stream) return fail("is empty: it holds no audio");
    if (auto* refusal = std::get_if<RifxRefusal>(&header)) {
      return fail("is a big-endian WAV (RIFX) Glowbeat cannot read: " + refusal->reason);
    }
    DemuxerOptions options;
    const AVInputFormat* format = nullptr;
    if (auto* layout = std::get_if<RifxLayout>(&header)) {
      format = av_find_input_format(layout->demuxer);
      if (format == nullptr) return fail("is a big-endian WAV (RIFX) Glowbeat cannot read");
      show_samples_only(*layout, options);
    } else if (playlist) {
      format = av_find_input_format("hls");
    }
    opened.io = opened.bytes->io_context();
    if (!opened.io) return out_of_memory(path);
    if (auto error = open_demuxer(format, options)) return error;
    if (auto error = choose_stream()) return error;
    if (opened.flac_by_libflac) return std::nullopt;
    return open_decoder();
  }

  OpenedAudio opened;

 private:
  ReadError fail(std::string_view what) const { return read_failure(path, what); }

  std::optional<ReadError> open_descriptor(struct stat& st) {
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
    if (::fstat(fd, &st) != 0) {
      const int error = errno;
      ::close(fd);
      return fail(std::string("cannot be opened: ") + std::strerror(error));
    }
    opened.bytes = std::make_unique<FileBytes>(fd, S_ISREG(st.st_mode));
    opened.from_pipe = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
    if (S_ISDIR(st.st_mode)) return fail("is a directory, not an audio file");
    if (S_ISREG(st.st_mode) && st.st_size == 0) return fail("is empty: it holds no audio");
    size = st.st_size;
    return std::nullopt;
  }

  // The shapes read here rather than by FFmpeg: FFmpeg takes a big-endian
  // WAV for a little-endian one, from a file or a pipe alike; a plain WAV's
  // declared length, which FFmpeg estimates for a file cut short; the end
  // of a native FLAC file's frames; a playlist. A stream that gives nothing
  // at all is refused as empty.
  Header read_own_header(const struct stat& st) {
    FileBytes& bytes = *opened.bytes;
    const int fd = bytes.descriptor();
    Header header;
    if (S_ISREG(st.st_mode)) {
      header = read_rifx_header(fd);
      if (std::holds_alternative<std::monostate>(header)) {
        riff_frames = riff_pcm_frames(fd);
        playlist = file_is_hls_playlist(fd);
      }
    } else if (const auto& head = bytes.peek(12); head.empty()) {
      empty_stream = true;
    } else if (begins_flac_stream(head.data(), head.size())) {
      bytes.hold_id3v1();
    } else if (head.size() == 12 && starts_rifx_wave(head.data())) {
      header = read_rifx_stream_header([&bytes](std::int64_t offset, void* to, std::size_t size) {
        return bytes.read_forward(offset, to, size);
      });
    } else if (std::string_view(reinterpret_cast<const char*>(head.data()), head.size())
                   .starts_with("#EXTM3U")) {
      const auto& text = bytes.peek(kPlaylistSniff);
      playlist = is_hls_playlist({reinterpret_cast<const char*>(text.data()), text.size()});
    }
    // Tags appended to a native FLAC file are no part of its stream, which
    // FFmpeg would otherwise end with a damaged frame.
    if (std::holds_alternative<std::monostate>(header) && bytes.can_seek() && flac_stream_start(fd)) {
      opened.flac_end = flac_frames_end(fd);
      if (opened.flac_end >= 0 && opened.flac_end < size) bytes.window(0, opened.flac_end);
    }
    return header;
  }

  // A RIFX file's samples go to FFmpeg as raw samples of the format its
  // header gives.
  void show_samples_only(const RifxLayout& layout, DemuxerOptions& options) {
    FileBytes& bytes = *opened.bytes;
    if (bytes.can_seek()) {
      bytes.window(layout.data_offset, layout.data_offset + layout.data_bytes);
    } else {
      bytes.window_ahead(layout.data_bytes);
    }
    opened.stated_frames = layout.declared_frames;
    opened.held_frames = layout.held_frames;
    AVChannelLayout channels{};
    av_channel_layout_default(&channels, layout.channels);
    char described[64] = {};
    av_channel_layout_describe(&channels, described, sizeof described);
    av_channel_layout_uninit(&channels);
    av_dict_set_int(&options.dict, "sample_rate", layout.rate, 0);
    av_dict_set(&options.dict, "ch_layout", described, 0);
  }

  std::optional<ReadError> open_demuxer(const AVInputFormat* format, DemuxerOptions& options) {
    if (format == nullptr) {
      // Whether the format was a guess from little more than the file's
      // name, as from bytes that are no audio at all but named .flac, or
      // text that looks faintly like MPEG-TS: FFmpeg warns of a
      // misdetection below this score. Such a file that does not open is
      // no audio file.
      const std::string probed_as = probe_name(path);
      const int score = av_probe_input_buffer2(opened.io.get(), &format, probed_as.c_str(), nullptr, 0, 0);
      if (score < 0 || format == nullptr) return not_audio();
      guessed = score < AVPROBE_SCORE_RETRY;
    }
    if (!is_audio_demuxer(format)) return fail("not an audio file Glowbeat can read: " + unread_kind(format));

    AVFormatContext* raw = avformat_alloc_context();
    if (raw == nullptr) return out_of_memory(path);
    raw->pb = opened.io.get();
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
    opened.demuxer.reset(raw);
    opened.header_end = avio_tell(opened.io.get());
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
    return std::nullopt;
  }

  std::optional<ReadError> choose_stream() {
    AVFormatContext* raw = opened.demuxer.get();
    opened.stream = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (opened.stream < 0 || codec == nullptr) {
      if (opened.stream != AVERROR_DECODER_NOT_FOUND) {
        if (guessed) return not_audio();
        return fail("contains no audio stream");
      }
      return undecodable(av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0));
    }
    if (!is_audio_decoder(codec)) return undecodable(opened.stream);
    const AVStream* audio = opened.audio();
    if (auto error = check_length(audio)) return error;
    // Only samples stored as they are come one frame per block.
    const AVCodecID id = audio->codecpar->codec_id;
    if (riff_frames && id >= AV_CODEC_ID_FIRST_AUDIO && id < AV_CODEC_ID_ADPCM_IMA_QT) {
      opened.stated_frames = riff_frames->declared;
      opened.held_frames = riff_frames->held;
    }
    // FFmpeg's FLAC decoder stops at 24-bit samples and finds no frame in a
    // stream of wider ones; libFLAC reads them all.
    const std::string_view container = raw->iformat->name;
    if (id == AV_CODEC_ID_FLAC && audio->codecpar->bits_per_raw_sample > 24 &&
        (container == "flac" || container == "ogg")) {
      // libFLAC starts again from the first byte, which a pipe has given away.
      if (!opened.bytes->can_seek())
        return fail("holds 32-bit FLAC, which Glowbeat reads only from a regular file");
      opened.flac_by_libflac = true;
    }
    return std::nullopt;
  }

  std::optional<ReadError> open_decoder() {
    const AVStream* audio = opened.audio();
    opened.decoder.reset(avcodec_alloc_context3(codec));
    if (!opened.decoder) return out_of_memory(path);
    AVDictionary* codec_options = nullptr;
    av_dict_set(&codec_options, "codec_whitelist", audio_decoder_list().c_str(), 0);
    bool usable = avcodec_parameters_to_context(opened.decoder.get(), audio->codecpar) >= 0;
    // TTA's decoder trips over some damage by chance and decodes the rest
    // as if it were sound, unless it rejects each frame that fails its CRC;
    // so it does here, and the same damaged file reads alike under every
    // FFmpeg.
    if (codec->id == AV_CODEC_ID_TTA) opened.decoder->err_recognition |= AV_EF_CRCCHECK | AV_EF_EXPLODE;
    usable = usable && avcodec_open2(opened.decoder.get(), codec, &codec_options) >= 0;
    av_dict_free(&codec_options);
    if (!usable) return undecodable(opened.stream);
    return std::nullopt;
  }

  // Names the format that no decoder here reads, as far as the file names it:
  // the codec, or else the tag it stores, and the sample size.
  ReadError undecodable(int index) const {
    std::string what;
    if (index >= 0) {
      const AVCodecParameters* p = opened.demuxer->streams[index]->codecpar;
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
  ReadError not_audio() const {
    return fail("not an audio file Glowbeat can read" + stream_caveat(opened.from_pipe));
  }

  // The probe recognised the file, yet its start cannot be read.
  ReadError damaged_header(const AVInputFormat* format, int rc) const {
    return fail("not an audio file Glowbeat can read: its " + std::string(format->long_name) +
                " header is damaged or incomplete (" + av_error_text(rc) + ")" +
                stream_caveat(opened.from_pipe));
  }

  // Demuxers then skip the packets of every other stream, and the probe
  // never decodes them.
  void discard_all_but_audio() {
    for (unsigned i = 0; i < opened.demuxer->nb_streams; ++i) {
      AVStream* s = opened.demuxer->streams[i];
      if (s->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) s->discard = AVDISCARD_ALL;
    }
  }

  // The length the file declares, where it declares one; the decoded count
  // is held to the same limit as it grows.
  std::optional<ReadError> check_length(const AVStream* audio) const {
    const int rate = audio->codecpar->sample_rate;
    if (audio->duration == AV_NOPTS_VALUE || audio->duration <= 0 || rate <= 0) return std::nullopt;
    const std::int64_t frames = av_rescale_q(audio->duration, audio->time_base, AVRational{1, rate});
    if (frames > static_cast<std::int64_t>(kMaxFrames)) return too_long(path);
    return std::nullopt;
  }

  const std::string& path;
  std::int64_t size = 0;
  bool empty_stream = false;
  bool playlist = false;
  bool guessed = false;
  const AVCodec* codec = nullptr;
  std::optional<WavFrames> riff_frames;
};

}  // namespace

std::optional<std::uint64_t> OpenedAudio::declared_frames() const {
  if (stated_frames) return stated_frames;
  const AVStream* audio = this->audio();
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

double OpenedAudio::declared_seconds() const {
  const AVStream* audio = this->audio();
  if (audio->duration != AV_NOPTS_VALUE && audio->duration > 0) {
    return static_cast<double>(audio->duration) * av_q2d(audio->time_base);
  }
  if (demuxer->duration != AV_NOPTS_VALUE && demuxer->duration > 0) {
    return static_cast<double>(demuxer->duration) / AV_TIME_BASE;
  }
  return 0;
}

std::uint64_t OpenedAudio::ogg_stated_frames() const {
  const AVStream* audio = this->audio();
  const int rate = audio->codecpar->sample_rate;
  if (std::string_view(demuxer->iformat->name) != "ogg" || !bytes->can_seek() || declared_frames() ||
      rate <= 0 || audio->duration <= 0 || audio->duration == AV_NOPTS_VALUE) {
    return 0;
  }
  return static_cast<std::uint64_t>(av_rescale_q(audio->duration, audio->time_base, AVRational{1, rate}));
}

std::variant<OpenedAudio, ReadError> open_audio(const std::string& path) {
  Opening opening(path);
  if (auto error = opening.run()) return *std::move(error);
  return std::move(opening.opened);
}

}  // namespace glowbeat
