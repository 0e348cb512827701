// The file analysis mode, run as a user runs it: the real binary, real files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/filemode/program_run.h"
#include "tests/filemode/scratch_dir.h"
#include "tests/filemode/wav_file.h"

namespace glowbeat {
namespace {

using testing::ProgramOptions;
using testing::ProgramResult;
using testing::ScratchDir;
using testing::WavEncoding;
using testing::WavFile;

ProgramResult analyse(const std::filesystem::path& path, const ProgramOptions& options = {}) {
  return testing::run_program({GLOWBEAT_BINARY, "--test", path.string()}, options);
}

void expect_frame_line(const std::string& line) {
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.front(), '[');
  EXPECT_EQ(line.back(), ']');
  std::istringstream values(line.substr(1, line.size() - 2));
  std::string value;
  int count = 0;
  while (std::getline(values, value, ',')) {
    const long level = std::stol(value);
    EXPECT_GE(level, -120);
    EXPECT_LE(level, 6);
    ++count;
  }
  EXPECT_EQ(count, 1536);
  EXPECT_EQ(line.find(",  "), std::string::npos);
}

TEST(FileMode, PrintsOneLineForTheFirst4096FramesAndOneForEveryFurther1024) {
  const struct {
    std::size_t frames;
    std::size_t lines;
  } cases[] = {{0, 0}, {1, 0}, {4095, 0}, {4096, 1}, {5119, 1}, {5120, 2}, {6144, 3}, {48000, 43}};
  ScratchDir dir;
  for (auto c : cases) {
    const auto path = dir / ("n" + std::to_string(c.frames) + ".wav");
    testing::mono(testing::sine(c.frames, 440, 48000)).write(path);
    const auto run = analyse(path);
    EXPECT_EQ(run.status, 0) << c.frames << ": " << run.err;
    EXPECT_EQ(run.err, "");
    const auto lines = testing::lines_of(run.out);
    EXPECT_EQ(lines.size(), c.lines) << c.frames << " frames";
    EXPECT_TRUE(run.out.empty() || run.out.back() == '\n');
    for (const auto& line : lines) expect_frame_line(line);
  }
}

TEST(FileMode, StereoFilePrintsWhatItsFirstChannelAlonePrints) {
  ScratchDir dir;
  const auto left = testing::sine(20000, 1000, 44100, 0.7);
  const auto right = testing::sine(20000, 7000, 44100, 0.9);
  WavFile stereo = testing::mono({}, WavEncoding::s24, 44100);
  stereo.channels = 2;
  for (std::size_t j = 0; j < left.size(); ++j) {
    stereo.samples.push_back(left[j]);
    stereo.samples.push_back(right[j]);
  }
  stereo.write(dir / "stereo.wav");
  testing::mono(left, WavEncoding::s24, 44100).write(dir / "left.wav");
  const auto a = analyse(dir / "stereo.wav");
  const auto b = analyse(dir / "left.wav");
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(testing::lines_of(a.out).size(), 16u);
  EXPECT_EQ(a.out, b.out);
}

TEST(FileMode, ANameWithAColonIsJustAFile) {
  ScratchDir dir;
  testing::mono(testing::sine(5120, 440, 48000)).write(dir / "take:1.wav");
  // Relative to the current directory, as a user types it.
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  const auto run = analyse("take:1.wav");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(testing::lines_of(run.out).size(), 2u);
  ASSERT_EQ(::chdir("/"), 0);
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Every failure names the file, says what is wrong, prints no frame and
// ends with a non-zero status.
TEST(FileMode, RefusesWhatItCannotReadWithAReportAndNoOutput) {
  ScratchDir dir;
  testing::mono(testing::sine(8192, 440, 48000)).write(dir / "good.wav");
  write_text(dir / "notes.txt", "these are not the samples you are looking for\n");
  write_text(dir / "empty.wav", "");
  write_text(dir / "list.m3u8",
             "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:1.0,\ngood.wav\n#EXT-X-ENDLIST\n");
  write_text(dir / "list.ffconcat", "ffconcat version 1.0\nfile 'good.wav'\n");
  write_text(dir / "list.m3u", "#EXTM3U\n#EXTINF:1,good\n" + (dir / "good.wav").string() + "\n");
  WavFile huge = testing::mono(testing::sine(4096, 440, 48000));
  huge.declared_frames = 4294967296ull;
  huge.write(dir / "huge.wav");
  std::filesystem::create_directory(dir / "folder.wav");
  const std::string tool = "ffmpeg -nostdin -loglevel error -y ";
  ASSERT_EQ(std::system((tool + "-f lavfi -i testsrc=size=32x32:rate=5:duration=1 -c:v ffv1 '" +
                         (dir / "video.mkv").string() + "'")
                            .c_str()),
            0);
  ASSERT_EQ(std::system(
                (tool + "-f lavfi -i sine=f=1000:r=48000:d=2 '" + (dir / "bad.flac").string() + "'").c_str()),
            0);
  {
    // Scramble the middle of the stream: frames there no longer decode.
    std::fstream f(dir / "bad.flac", std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(0, std::ios::end);
    const auto size = static_cast<long>(f.tellg());
    std::string junk(4000, '\0');
    for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>(i * 7 + 13);
    f.seekp(size / 2);
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }

  const struct {
    const char* name;
    const char* says;
  } cases[] = {
      {"missing.wav", "no such file"},
      {"missing/dir/x.wav", "no such file"},
      {"folder.wav", "is a directory"},
      {"notes.txt", "not an audio file"},
      {"empty.wav", "not an audio file"},
      {"list.m3u8", "not an audio file"},
      {"list.ffconcat", "not an audio file"},
      {"list.m3u", "not an audio file"},
      {"video.mkv", "no audio stream"},
      {"bad.flac", "could not be decoded"},
      {"huge.wav", "too long"},
  };
  for (auto c : cases) {
    const auto path = dir / c.name;
    const auto run = analyse(path);
    EXPECT_NE(run.status, 0) << c.name;
    EXPECT_EQ(run.signal, 0) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    EXPECT_NE(run.err.find(path.string()), std::string::npos) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << c.name << ": " << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.name << ": " << run.err;
  }
}

TEST(FileMode, AFewCraftedBytesCannotClaimGigabytes) {
  ScratchDir dir;
  // A WAV header whose INFO list declares nearly 4 GiB, in 81 bytes.
  std::string bytes(
      "RIFF\x86\x1f\0\0WAVEfmt \x10\0\0\0\x01\x04\x07\0\x40\x1f\0\0\0\x3e\x80\0\x02\0\x08\0"
      "LIST\x1a\0\xff\xf7INFOISF\\\x0e\0\0\0Lavf59.27.100\0data STAjpp",
      81);
  write_text(dir / "list.wav", bytes);
  const auto run = analyse(dir / "list.wav");
  EXPECT_NE(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("not an audio file"), std::string::npos) << run.err;
  EXPECT_LT(run.peak_kib, 600 * 1024) << "held " << run.peak_kib / 1024 << " MiB for an 81-byte file";
}

TEST(FileMode, ReportsAFileItMayNotRead) {
  ScratchDir dir;
  testing::mono(testing::sine(8192, 440, 48000)).write(dir / "secret.wav");
  ::chmod((dir / "secret.wav").c_str(), 0);
  const auto run = analyse(dir / "secret.wav", ProgramOptions{std::nullopt, std::nullopt, true});
  EXPECT_NE(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("permission denied"), std::string::npos) << run.err;
}

TEST(FileMode, AFullDiskIsAFailure) {
  ScratchDir dir;
  testing::mono(testing::sine(48000, 440, 48000)).write(dir / "a.wav");
  const auto run = analyse(dir / "a.wav", ProgramOptions{"/dev/full", std::nullopt, false});
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
}

TEST(FileMode, AReaderThatStopsListeningEndsItQuietly) {
  ScratchDir dir;
  testing::mono(testing::sine(48000 * 60, 440, 48000)).write(dir / "long.wav");
  const auto run = analyse(dir / "long.wav", ProgramOptions{std::nullopt, 10000, false});
  EXPECT_NE(run.status, 0);
  EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace glowbeat
