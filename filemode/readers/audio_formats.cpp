#include "filemode/readers/audio_formats.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <array>
#include <cctype>

namespace glowbeat {
namespace {

// Demuxers that read audio, alone or beside pictures, from the one file they
// are given. Left out: those that open further files or addresses
// (playlists, concat lists, manifests, image sequences, session
// descriptions), those that make sound from a script rather than read it,
// and those that hold only pictures, video or text. A demuxer added here must
// read nothing but its own file; the reader refuses every further open.
constexpr auto kAudioDemuxers = std::to_array<std::string_view>({
    // music and speech files
    "wav",
    "w64",
    "aiff",
    "caf",
    "au",
    "avr",
    "ircam",
    "nistsphere",
    "sox",
    "voc",
    "iff",
    "epaf",
    "paf",
    "pvf",
    "sds",
    "sdx",
    "hcom",
    "mmf",
    "nsp",
    "rso",
    "sol",
    "wve",
    "qcp",
    "dss",
    "act",
    "ilbc",
    "xwma",
    "flac",
    "wv",
    "ape",
    "tta",
    "tak",
    "shn",
    "mpc",
    "mpc8",
    "dsf",
    "wsd",
    "oma",
    "vqf",
    "mlp",
    "truehd",
    "mp3",
    "ogg",
    "aac",
    "loas",
    "ac3",
    "eac3",
    "dts",
    "dtshd",
    "spdif",
    "s337m",
    "amr",
    "amrnb",
    "amrwb",
    "gsm",
    "g722",
    "g723_1",
    "g726",
    "g726le",
    "g729",
    "bit",
    "codec2",
    "codec2raw",
    "sbc",
    "aptx",
    "aptx_hd",
    "dfpwm",
    "daud",
    "aa",
    "binka",
    "libgme",
    "libopenmpt",
    // raw samples, chosen by the reader itself and never by probing
    "alaw",
    "mulaw",
    "vidc",
    "u8",
    "s8",
    "s16le",
    "s16be",
    "s24le",
    "s24be",
    "s32le",
    "s32be",
    "u16le",
    "u16be",
    "u24le",
    "u24be",
    "u32le",
    "u32be",
    "f32le",
    "f32be",
    "f64le",
    "f64be",
    "sln",
    // containers that carry audio, with or without pictures
    "mov,mp4,m4a,3gp,3g2,mj2",
    "matroska,webm",
    "asf",
    "asf_o",
    "avi",
    "flv",
    "live_flv",
    "kux",
    "rm",
    "ivr",
    "mpeg",
    "mpegts",
    "mpegtsraw",
    "mxf",
    "gxf",
    "lxf",
    "nut",
    "nuv",
    "nsv",
    "wtv",
    "dv",
    "swf",
    "ty",
    "pva",
    "pmp",
    "vividas",
    "vivo",
    "mv",
    "dhav",
    "ifv",
    "luodat",
    "lvf",
    "lmlm4",
    "mlv",
    "mxg",
    "smjpeg",
    "avs",
    // audio of games and consoles
    "aax",
    "ace",
    "acm",
    "adp",
    "ads",
    "adx",
    "aea",
    "afc",
    "aix",
    "alp",
    "apc",
    "apm",
    "argo_asf",
    "argo_cvg",
    "ast",
    "bfstm",
    "brstm",
    "boa",
    "dcstr",
    "derf",
    "ea_cdata",
    "fsb",
    "fwse",
    "genh",
    "hca",
    "iss",
    "kvag",
    "mca",
    "msf",
    "mtaf",
    "musx",
    "pp_bnk",
    "redspark",
    "rsd",
    "scd",
    "svag",
    "svs",
    "vag",
    "vpk",
    "xa",
    "xvag",
    "wsaud",
    // game and multimedia movies with sound
    "4xm",
    "argo_brp",
    "bethsoftvid",
    "bfi",
    "bink",
    "bmv",
    "c93",
    "cdxl",
    "dsicin",
    "dxa",
    "ea",
    "film_cpk",
    "gdv",
    "hnm",
    "idcin",
    "ipmovie",
    "jv",
    "mm",
    "moflex",
    "mtv",
    "mvi",
    "psxstr",
    "rl2",
    "roq",
    "rpl",
    "sdr2",
    "sga",
    "siff",
    "simbiosis_imx",
    "smk",
    "smush",
    "thp",
    "3dostr",
    "tiertexseq",
    "tmv",
    "vmd",
    "wc3movie",
    "wsvqa",
    "xmv",
    "yop",
});

// Kinds that name other files or addresses, refused for that reason.
constexpr auto kReferringDemuxers = std::to_array<std::string_view>({
    "concat",
    "hls",
    "dash",
    "imf",
    "image2",
    "image2pipe",
    "webm_dash_manifest",
    "vobsub",
    "sdp",
    "rtp",
    "rtsp",
    "sap",
});

bool listed(auto& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

std::string join(auto& names) {
  std::string out;
  for (std::string_view name : names) {
    if (!out.empty()) out += ',';
    out += name;
  }
  return out;
}

}  // namespace

const std::string& audio_demuxer_list() {
  static const std::string list = join(kAudioDemuxers);
  return list;
}

bool is_audio_demuxer(const AVInputFormat* format) {
  return format != nullptr && listed(kAudioDemuxers, format->name);
}

std::string unread_kind(const AVInputFormat* format) {
  // FFmpeg's own name for the kind, quoted: it reads as a title, not a phrase.
  const std::string kind =
      std::string("\"") + (format->long_name != nullptr ? format->long_name : format->name) + "\"";
  if (listed(kReferringDemuxers, format->name)) {
    return "it is " + kind +
           ", which refers to other files or addresses; Glowbeat reads only audio held in "
           "the file itself";
  }
  return "it is " + kind + ", which holds no audio Glowbeat reads";
}

const std::string& audio_decoder_list() {
  static const std::string list = [] {
    std::string out;
    void* at = nullptr;
    while (const AVCodec* codec = av_codec_iterate(&at)) {
      if (!is_audio_decoder(codec)) continue;
      if (!out.empty()) out += ',';
      out += codec->name;
    }
    return out;
  }();
  return list;
}

bool is_audio_decoder(const AVCodec* codec) {
  return codec != nullptr && codec->type == AVMEDIA_TYPE_AUDIO && av_codec_is_decoder(codec) != 0;
}

std::string probe_name(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "";
  const std::string_view extension = path.substr(dot + 1);
  if (extension.empty() || extension.size() > 8 ||
      !std::all_of(extension.begin(), extension.end(),
                   [](unsigned char c) { return std::isalnum(c) != 0 || c == '_'; })) {
    return "";
  }
  const std::string name = "x." + std::string(extension);
  void* at = nullptr;
  while (const AVInputFormat* format = av_demuxer_iterate(&at)) {
    if (format->extensions != nullptr && is_audio_demuxer(format) &&
        av_match_ext(name.c_str(), format->extensions) != 0) {
      return name;
    }
  }
  return "";
}

}  // namespace glowbeat
