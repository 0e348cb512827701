/*
 * Decodes a FLAC stream by handing libFLAC four callbacks that share one Session. on_read feeds it
 * bytes by position, on_metadata and on_error record what the stream declares and what was
 * damaged, and on_write turns the first channel into floats for the caller's take. decode_flac
 * runs them to the end and turns the outcome into an error text or nothing; damage alone is only
 * counted. flac_frames_end is called beforehand to find the end that keeps trailing tags out of
 * the decoder.
 */
#include "filemode/readers/flac_file_decoder.h"

#include <FLAC/stream_decoder.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "filemode/readers/read_at.h"

namespace glowbeat {
namespace {

struct DecoderDeleter {
  void operator()(FLAC__StreamDecoder* d) const { FLAC__stream_decoder_delete(d); }
};

// The state libFLAC's callbacks share. No exception leaves a callback: a
// failure is kept here and decoding is told to stop.
struct Session {
  int fd;
  std::int64_t end;  // negative: the file's end
  std::int64_t pos = 0;
  const FlacSamples& take;
  FlacDamage& damage;
  // Null when the caller did not ask for the stream's shape.
  FlacShape* shape;
  std::vector<float> scratch;
  // Set by on_error when a frame fails its checksum and cleared by on_write, which libFLAC calls
  // next with that frame silenced.
  bool bad_frame = false;
  std::optional<std::string> error;
};

FLAC__StreamDecoderReadStatus on_read(const FLAC__StreamDecoder*, FLAC__byte buffer[], std::size_t* bytes,
                                      void* data) {
  // On entry *bytes is the room in the buffer, on return the count put there. With end at 1000 and
  // pos at 900, room for 8192 is cut to 100.
  auto* s = static_cast<Session*>(data);
  if (s->end >= 0) {
    if (s->pos >= s->end) {
      *bytes = 0;
      return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    *bytes =
        static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(*bytes), s->end - s->pos));
  }
  for (;;) {
    const ssize_t n = ::pread(s->fd, buffer, *bytes, s->pos);
    if (n > 0) {
      s->pos += n;
      *bytes = static_cast<std::size_t>(n);
      return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }
    *bytes = 0;
    if (n == 0) return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    if (errno != EINTR) {
      // libFLAC learns only that reading was aborted; the reason is kept here for decode_flac to
      // return.
      s->error = std::string("could not be read: ") + std::strerror(errno);
      return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    }
  }
}

FLAC__StreamDecoderWriteStatus on_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                        const FLAC__int32* const buffer[], void* data) {
  auto* s = static_cast<Session*>(data);
  const unsigned count = frame->header.blocksize;
  // A frame that arrives before any STREAMINFO counts as differing too. This and the damage counts
  // are brought up to date before take is called, so that take can look at them and stop on this
  // very frame.
  if (s->shape != nullptr &&
      (!s->shape->described || frame->header.sample_rate != s->shape->rate ||
       frame->header.channels != s->shape->channels || frame->header.bits_per_sample != s->shape->bits)) {
    s->shape->frames_differ = true;
  }
  if (s->bad_frame) {
    ++s->damage.silenced_frames;
    s->damage.silenced_samples += count;
    s->bad_frame = false;
  }
  // Full scale is 2^(bits - 1), as for every other integer format.
  const float scale = 1.0f / static_cast<float>(std::uint64_t{1} << (frame->header.bits_per_sample - 1));
  try {
    s->scratch.resize(count);
    // For 16 bits the scale is 1/32768, so a sample of 16384 becomes 0.5 and -32768 becomes -1.
    for (unsigned i = 0; i < count; ++i) s->scratch[i] = static_cast<float>(buffer[0][i]) * scale;
    // An empty result from take leaves error empty, and decoding goes on.
    s->error = s->take(s->scratch.data(), count);
  } catch (const std::bad_alloc&) {
    s->error = kFlacOutOfMemory;
  }
  return s->error ? FLAC__STREAM_DECODER_WRITE_STATUS_ABORT : FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void on_metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* data) {
  auto* s = static_cast<Session*>(data);
  if (s->shape == nullptr || metadata->type != FLAC__METADATA_TYPE_STREAMINFO) return;
  const auto& info = metadata->data.stream_info;
  s->shape->described = true;
  s->shape->rate = info.sample_rate;
  s->shape->channels = info.channels;
  s->shape->bits = info.bits_per_sample;
  s->shape->declared_frames = info.total_samples;
}

void on_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data) {
  auto* s = static_cast<Session*>(data);
  if (status == FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH) {
    s->bad_frame = true;
  } else {
    // Every status other than a checksum mismatch counts here, a bad header included.
    ++s->damage.lost_sync;
  }
}

}  // namespace

std::int64_t flac_frames_end(int fd) {
  struct stat about {};
  if (::fstat(fd, &about) != 0 || !S_ISREG(about.st_mode)) return -1;
  std::int64_t end = about.st_size;
  // ID3v1: 128 bytes from "TAG", the file's very last.
  unsigned char tail[128];
  // The 4 bytes beyond the tag leave room for the stream's own marker. This tag is looked for
  // first because it sits at the very end, after any APEv2 tag.
  if (end >= 128 + 4 && read_at(fd, tail, 3, static_cast<std::uint64_t>(end - 128)) == 0 &&
      std::memcmp(tail, "TAG", 3) == 0)
    end -= 128;
  // APEv2: a 32-byte footer from "APETAGEX" whose size counts the items and
  // the footer, and a header of 32 more bytes when its flags say so.
  if (end >= 32 + 4 && read_at(fd, tail, 32, static_cast<std::uint64_t>(end - 32)) == 0 &&
      std::memcmp(tail, "APETAGEX", 8) == 0) {
    // The size is stored lowest byte first: C8 00 00 00 is 200. With a header the whole tag is
    // then 232 bytes, so an end of 999872 moves to 999640.
    const std::uint32_t size =
        tail[12] | tail[13] << 8 | tail[14] << 16 | static_cast<std::uint32_t>(tail[15]) << 24;
    const bool has_header = (tail[23] & 0x80) != 0;
    const std::int64_t whole = static_cast<std::int64_t>(size) + (has_header ? 32 : 0);
    // A size too small to count its own footer, or too large for the file, is not believed, and
    // end stays where it was.
    if (size >= 32 && whole + 4 <= end) end -= whole;
  }
  return end;
}

std::optional<std::string> decode_flac(int fd, std::int64_t end, bool ogg, const FlacSamples& take,
                                       FlacDamage& damage, FlacShape* shape) {
  std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> decoder(FLAC__stream_decoder_new());
  if (!decoder) return kFlacOutOfMemory;
  Session session{fd, end, 0, take, damage, shape, {}, false, std::nullopt};
  // Both functions take the same arguments, so one call serves either container. The null
  // callbacks are those for seeking, telling, length and end of file: the stream is only read
  // forward.
  const auto init = ogg ? &FLAC__stream_decoder_init_ogg_stream : &FLAC__stream_decoder_init_stream;
  const FLAC__StreamDecoderInitStatus started =
      init(decoder.get(), &on_read, nullptr, nullptr, nullptr, nullptr, &on_write,
           shape != nullptr ? &on_metadata : nullptr, &on_error, &session);
  if (started == FLAC__STREAM_DECODER_INIT_STATUS_MEMORY_ALLOCATION_ERROR) return kFlacOutOfMemory;
  if (started != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    return std::string("could not be decoded: ") + FLAC__StreamDecoderInitStatusString[started];
  }
  const bool ended = FLAC__stream_decoder_process_until_end_of_stream(decoder.get());
  // Comes before the decoder's state, which after a failed read or a stop by take would say only
  // that decoding was aborted.
  if (session.error) return session.error;
  const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(decoder.get());
  if (state == FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR) return kFlacOutOfMemory;
  if (!ended && state != FLAC__STREAM_DECODER_END_OF_STREAM) {
    return std::string("could not be decoded: ") + FLAC__StreamDecoderStateString[state];
  }
  return std::nullopt;
}

}  // namespace glowbeat
