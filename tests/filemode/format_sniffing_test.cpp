// What the first bytes of a file tell before any demuxer is asked.
#include "filemode/readers/format_sniffing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "tests/filemode/file_bytes.h"
#include "tests/filemode/scratch_dir.h"

namespace glowbeat {
namespace {

using testing::ScratchDir;

// An ID3v2 tag of `body` bytes, with a footer when `footer`.
std::string id3v2(std::size_t body, bool footer = false) {
  std::string tag = "ID3";
  tag += '\x04';
  // Appended as a char, because a "\0" literal would be read as an empty C string and add nothing,
  // leaving the header one byte short.
  tag += '\0';
  tag += static_cast<char>(footer ? 0x10 : 0);
  // The size goes out as four 7-bit digits, highest first, with the top bit of each byte clear. A
  // body of 300 gives 0, 0, 2, 44, since 2 * 128 + 44 = 300.
  for (int shift : {21, 14, 7, 0}) tag += static_cast<char>((body >> shift) & 0x7F);
  tag += std::string(body, 'x');
  // The footer is ten bytes like the header, and the size field counts neither. A 200-byte body
  // with a footer therefore puts the next byte at 10 + 200 + 10 = 220.
  if (footer) tag += "3DI" + std::string(7, '\0');
  return tag;
}

TEST(FormatSniffing, FindsTheFlacStreamAtTheStartOrAfterAnId3v2Tag) {
  const std::string flac = "fLaC" + std::string(38, '\0');
  const struct {
    const char* what;
    std::string bytes;
    // Offset of the marker in the file, or empty when no stream is to be found.
    std::optional<std::int64_t> start;
  } cases[] = {
      {"at the first byte", flac, 0},
      {"after a tag", id3v2(300) + flac, 310},
      {"after a tag with a footer", id3v2(200, true) + flac, 220},
      {"a tag of more than 127 bytes, in syncsafe digits", id3v2(1000) + flac, 1010},
      {"a tag before something else", id3v2(300) + "RIFF" + std::string(40, '\0'), std::nullopt},
      {"a WAV", "RIFF" + std::string(40, '\0'), std::nullopt},
      {"the marker cut short", "fLa", std::nullopt},
      {"another case", "FLAC" + std::string(38, '\0'), std::nullopt},
      {"nothing", "", std::nullopt},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    const auto path = dir / "file";
    testing::write_bytes(path, c.bytes);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(flac_stream_start(fd), c.start) << c.what;
    ::close(fd);
    // An empty optional never equals 0, so this expects false both for no stream and for one
    // behind a tag, such as at 310.
    EXPECT_EQ(begins_flac_stream(c.bytes.data(), c.bytes.size()), c.start == 0) << c.what;
    // The fast path of the program takes only a stream at the first byte.
    EXPECT_EQ(file_begins_flac_stream(path.c_str()), c.start == 0) << c.what;
  }
}

TEST(FormatSniffing, OpensNoPipeOrFolderToLookForFlac) {
  ScratchDir dir;
  // Must succeed before going on: with no pipe there, the check below would pass merely because
  // the path is missing.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  // Opening the pipe would wait for a writer that never comes.
  EXPECT_FALSE(file_begins_flac_stream((dir / "pipe").c_str()));
  // A folder can be opened read-only, so a successful open alone must not count as a match.
  EXPECT_FALSE(file_begins_flac_stream(dir.path().c_str()));
  EXPECT_FALSE(file_begins_flac_stream((dir / "missing").c_str()));
}

TEST(FormatSniffing, KnowsAnHlsPlaylistByItsTextWhateverItsName) {
  const std::string m3u = "#EXTM3U\n";
  const struct {
    const char* what;
    std::string text;
    // True needs the header at the very first byte and an HLS tag after it. #EXTINF does not
    // decide, as plain M3U lists carry it too.
    bool playlist;
  } cases[] = {
      {"a media playlist", m3u + "#EXT-X-TARGETDURATION:10\n#EXTINF:1.0,\na.wav\n#EXT-X-ENDLIST\n", true},
      {"a master playlist", m3u + "#EXT-X-STREAM-INF:BANDWIDTH=1\nlow.m3u8\n", true},
      {"a live one", m3u + "#EXT-X-MEDIA-SEQUENCE:7\n", true},
      {"a plain M3U list", m3u + "#EXTINF:1,a\n/music/a.wav\n", false},
      {"the tags without the header", "#EXT-X-TARGETDURATION:10\n", false},
      {"the header after a space", " " + m3u + "#EXT-X-TARGETDURATION:10\n", false},
      {"a tag after a NUL", m3u + std::string(1, '\0') + "#EXT-X-TARGETDURATION:10\n", false},
      {"the header alone", "#EXTM3U", false},
      {"nothing", "", false},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    // The text in memory and the same bytes read through a descriptor must get the same answer.
    EXPECT_EQ(is_hls_playlist(c.text), c.playlist) << c.what;
    testing::write_bytes(dir / "list", c.text);
    const int fd = ::open((dir / "list").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(file_is_hls_playlist(fd), c.playlist) << c.what;
    ::close(fd);
  }
  // In a file, as far as FFmpeg's probe looks and no further.
  const std::string far = m3u + std::string(kPlaylistSniff, '\n');
  // The header takes 8 bytes and the newlines kPlaylistSniff more, so the tag starts 8 bytes past
  // the limit while the header stays within it.
  testing::write_bytes(dir / "long", far + "#EXT-X-TARGETDURATION:1\n");
  const int fd = ::open((dir / "long").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(file_is_hls_playlist(fd));
  ::close(fd);
}

}  // namespace
}  // namespace glowbeat
