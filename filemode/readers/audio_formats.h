#pragma once

#include <string>
#include <string_view>

struct AVInputFormat;
struct AVCodec;

namespace glowbeat {

// The demuxers the file mode lets FFmpeg run, as FFmpeg's format_whitelist
// wants them: every one that reads audio from the one file it is given.
const std::string& audio_demuxer_list();
bool is_audio_demuxer(const AVInputFormat* format);

// Why a file FFmpeg recognised as `format` is not read, for the report:
// what kind of file it is, in FFmpeg's words.
std::string unread_kind(const AVInputFormat* format);

// The decoders the file mode lets FFmpeg open (format and codec whitelist):
// audio decoders only, so a video or subtitle stream is never decoded.
const std::string& audio_decoder_list();
bool is_audio_decoder(const AVCodec* codec);

// A name for the probe to match extensions against: "x.EXT" when the path's
// extension belongs to one of the demuxers above, otherwise empty. Raw
// streams such as G.722 or aptX have no header to recognise them by.
std::string probe_name(std::string_view path);

}  // namespace glowbeat
