#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include <memory>
#include <string>

namespace glowbeat {

// One owner for each FFmpeg handle the reader holds.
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

using Demuxer = std::unique_ptr<AVFormatContext, FormatContextCloser>;
using Decoder = std::unique_ptr<AVCodecContext, CodecContextFreer>;
using IoContext = std::unique_ptr<AVIOContext, IoContextFreer>;

// FFmpeg's words for one of its error codes.
inline std::string av_error_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

}  // namespace glowbeat
