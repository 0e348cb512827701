// The file analysis mode, run as a user runs it: the real binary, real files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <thread>

#include "tests/filemode/ffmpeg_command.h"
#include "tests/filemode/file_bytes.h"
#include "tests/filemode/memory_group.h"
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

// Also past the 64 channels that FFmpeg's converter takes, as recorders of
// many microphones and higher-order ambisonics write them.
TEST(FileMode, AFileOfManyChannelsPrintsWhatItsFirstChannelAlonePrints) {
  ScratchDir dir;
  const auto left = testing::sine(20000, 1000, 44100, 0.7);
  const auto right = testing::sine(20000, 7000, 44100, 0.9);
  testing::mono(left, WavEncoding::s24, 44100).write(dir / "left.wav");
  testing::mono(left, WavEncoding::f32, 44100).write(dir / "left-float.wav");
  const struct {
    int channels;
    WavEncoding encoding;
    const char* alone;
  } cases[] = {
      {2, WavEncoding::s24, "left.wav"},
      {65, WavEncoding::s24, "left.wav"},
      {255, WavEncoding::f32, "left-float.wav"},
  };
  for (const auto& c : cases) {
    WavFile wav = testing::mono({}, c.encoding, 44100);
    wav.channels = c.channels;
    for (std::size_t j = 0; j < left.size(); ++j) {
      wav.samples.push_back(left[j]);
      for (int k = 1; k < c.channels; ++k) wav.samples.push_back(k % 2 ? right[j] : -0.25);
    }
    wav.write(dir / "many.wav");
    const auto run = analyse(dir / "many.wav");
    EXPECT_EQ(run.status, 0) << c.channels << ": " << run.err;
    EXPECT_EQ(testing::lines_of(run.out).size(), 16u) << c.channels;
    EXPECT_EQ(run.out, analyse(dir / c.alone).out) << c.channels;
  }
}

// Frames are analysed on every processor the program may use and written in
// order; what it prints is the same on one.
TEST(FileMode, PrintsTheSameOnOneProcessorAsOnAll) {
  const struct {
    std::size_t frames;
    int rate;
    int channels;
    WavEncoding encoding;
  } cases[] = {
      {4096 + 1024 * 16 * 5 + 1023, 44100, 2, WavEncoding::s16},
      {200000, 48000, 1, WavEncoding::f32},
      {70001, 22050, 6, WavEncoding::s24},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    WavFile wav = testing::mono({}, c.encoding, c.rate);
    wav.channels = c.channels;
    const auto tone = testing::sine(c.frames, 1234, c.rate, 0.6);
    for (std::size_t j = 0; j < c.frames; ++j) {
      for (int k = 0; k < c.channels; ++k) wav.samples.push_back(k == 0 ? tone[j] : 0.1 * k);
    }
    const auto path = dir / ("f" + std::to_string(c.frames) + ".wav");
    wav.write(path);
    const auto all = analyse(path);
    ProgramOptions pinned;
    pinned.one_processor = true;
    const auto one = analyse(path, pinned);
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(testing::lines_of(all.out).size(), 1 + (c.frames - 4096) / 1024);
    EXPECT_TRUE(all.out == one.out) << c.frames << " frames, " << c.channels << " channels";

    // The same samples through FFmpeg, analysed while they decode when
    // there is more than one processor.
    const auto flac = dir / ("f" + std::to_string(c.frames) + ".flac");
    ASSERT_EQ(std::system(testing::ffmpeg_command("-i '" + path.string() + "'", "", flac).c_str()), 0);
    const auto decoded_all = analyse(flac);
    const auto decoded_one = analyse(flac, pinned);
    EXPECT_EQ(decoded_all.status, 0) << decoded_all.err;
    EXPECT_TRUE(decoded_all.out == decoded_one.out) << flac;
    // Integer samples survive the trip whole.
    if (c.encoding != WavEncoding::f32) {
      EXPECT_TRUE(decoded_all.out == all.out) << flac;
    }
  }
}

// Installed, the program finds its FFmpeg reader under lib/glowbeat and
// opens it only for files it does not read itself; without the reader a
// plain WAV still reads, and any other file is refused in one line.
TEST(FileMode, OpensTheReaderModuleOnlyForFilesThatNeedIt) {
  ScratchDir dir;
  namespace fs = std::filesystem;
  fs::create_directories(dir / "bin");
  const fs::path program = dir / "bin/glowbeat";
  fs::copy_file(GLOWBEAT_BINARY, program);
  const fs::path module =
      (dir / "bin" / GLOWBEAT_MODULE_FROM_BINDIR / "glowbeat-reader.so").lexically_normal();
  fs::create_directories(module.parent_path());
  fs::copy_file(GLOWBEAT_READER_MODULE, module);

  testing::mono(testing::sine(6144, 440, 48000)).write(dir / "a.wav");
  ASSERT_EQ(std::system(
                testing::ffmpeg_command("-i '" + (dir / "a.wav").string() + "'", "", dir / "a.flac").c_str()),
            0);
  const auto run = [&](const char* file) {
    return testing::run_program({program.string(), "--test", (dir / file).string()});
  };
  const auto wav = run("a.wav");
  const auto flac = run("a.flac");
  EXPECT_EQ(wav.status, 0) << wav.err;
  EXPECT_EQ(flac.status, 0) << flac.err;
  EXPECT_EQ(testing::lines_of(flac.out).size(), 3u);
  EXPECT_TRUE(wav.out == flac.out);

  fs::remove(module);
  const auto wav_alone = run("a.wav");
  const auto flac_alone = run("a.flac");
  EXPECT_EQ(wav_alone.status, 0) << wav_alone.err;
  EXPECT_TRUE(wav_alone.out == wav.out);
  EXPECT_NE(flac_alone.status, 0);
  EXPECT_EQ(flac_alone.out, "");
  EXPECT_NE(flac_alone.err.find("reader could not be loaded"), std::string::npos) << flac_alone.err;

  // With libFLAC's module beside it, a whole native FLAC needs no FFmpeg,
  // on one processor or several; a damaged one still goes to the full
  // reader, which alone says what it lost.
  fs::copy_file(GLOWBEAT_FLAC_MODULE, module.parent_path() / "glowbeat-flac.so");
  std::string damaged = testing::read_bytes(dir / "a.flac");
  const std::size_t header = testing::flac_header_size(damaged);
  damaged[header + (damaged.size() - header) / 2] ^= 0x5A;
  testing::write_bytes(dir / "damaged.flac", damaged);
  ProgramOptions pinned;
  pinned.one_processor = true;
  for (const auto& options : {ProgramOptions{}, pinned}) {
    const auto native =
        testing::run_program({program.string(), "--test", (dir / "a.flac").string()}, options);
    EXPECT_EQ(native.status, 0) << native.err;
    EXPECT_EQ(native.err, "");
    EXPECT_TRUE(native.out == wav.out);
    const auto refused =
        testing::run_program({program.string(), "--test", (dir / "damaged.flac").string()}, options);
    EXPECT_NE(refused.status, 0);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("reader could not be loaded"), std::string::npos) << refused.err;
  }
}

// The decoders FFmpeg opens are listed by a library preloaded into the
// program; beside the sound of a video file, only audio decoders may run,
// neither in the stream probe nor after it.
TEST(FileMode, OpensOnlyAudioDecoders) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's runtime must be the first library loaded";
#endif
  const struct {
    const char* file;
    const char* options;
  } cases[] = {
      {"a.mkv", "-c:v mpeg4 -c:a flac -c:s srt"},
      {"a.mp4", "-c:v mpeg4 -c:a aac -c:s mov_text"},
      {"a.ts", "-c:v mpeg2video -c:a mp2"},
      {"a.avi", "-c:v mjpeg -c:a pcm_s16le"},
  };
  ScratchDir dir;
  testing::write_bytes(dir / "words.srt", "1\n00:00:00,000 --> 00:00:01,000\nHello\n");
  for (const auto& c : cases) {
    const auto path = dir / c.file;
    const bool subtitles = std::string(c.options).find("-c:s") != std::string::npos;
    const std::string command = testing::ffmpeg_command(
        "-f lavfi -i testsrc=size=64x64:rate=10:duration=1 -f lavfi -i sine=f=1000:r=48000:d=1" +
            (subtitles ? " -i '" + (dir / "words.srt").string() + "' -map 0 -map 1 -map 2" : std::string()),
        c.options, path);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const auto log = dir / (std::string(c.file) + ".decoders");
    ProgramOptions options;
    options.environment = {{"LD_PRELOAD", GLOWBEAT_DECODER_LOG_PRELOAD},
                           {"GLOWBEAT_TEST_DECODER_LOG", log.string()}};
    const auto run = analyse(path, options);
    EXPECT_EQ(run.status, 0) << c.file << ": " << run.err;
    EXPECT_NEAR(static_cast<double>(testing::lines_of(run.out).size()), 43, 2) << c.file;
    std::ifstream opened(log);
    std::string name;
    int type = -1, count = 0;
    while (opened >> name >> type) {
      EXPECT_EQ(type, 1) << c.file << " opened the decoder " << name;  // AVMEDIA_TYPE_AUDIO
      ++count;
    }
    EXPECT_GE(count, 1) << c.file << ": the preloaded library saw no decoder open";
  }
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

// A named pipe, as a shell's process substitution or a recorder hands one
// over: the same frames as from the file, big-endian or not.
TEST(FileMode, ReadsAWavFromANamedPipe) {
  ScratchDir dir;
  for (const bool big_endian : {true, false}) {
    WavFile wav = testing::mono(testing::sine(9000, 1000, 48000), WavEncoding::s24);
    wav.big_endian = big_endian;
    wav.write(dir / "a.wav");
    const auto from_file = analyse(dir / "a.wav");
    ASSERT_EQ(testing::lines_of(from_file.out).size(), 5u) << from_file.err;
    const auto fifo = dir / "pipe";
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a named pipe for writing waits for its reader, the program.
    // A program that opened the pipe again would wait for ever for a second
    // writer: one comes and goes at once, so that it fails instead.
    // Nor may a program that closed it early end the test.
    std::signal(SIGPIPE, SIG_IGN);
    std::atomic<bool> finished = false;
    std::thread writer([&] {
      // Waits for the program to open the pipe, but not past its end.
      int fd = -1;
      while (fd < 0 && !finished) {
        fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (fd >= 0) {
        ::fcntl(fd, F_SETFL, 0);
        const std::string bytes = testing::read_bytes(dir / "a.wav");
        for (std::size_t done = 0; done < bytes.size();) {
          const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
          if (n <= 0) break;
          done += static_cast<std::size_t>(n);
        }
        ::close(fd);
      }
      while (!finished) {
        if (const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    const auto run = analyse(fifo);
    finished = true;
    writer.join();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, from_file.out) << (big_endian ? "RIFX" : "RIFF");
  }
}

// A header that claims far more samples than the file holds (a length the
// writer never fixed, a few flipped bits) is a damaged file, read for what
// it holds, not a demand for gigabytes.
TEST(FileMode, AWavClaimingMoreThanItHoldsIsReadForWhatItHolds) {
  ScratchDir dir;
  for (const bool big_endian : {false, true}) {
    WavFile wav = testing::mono(testing::sine(9000, 1000, 48000), WavEncoding::s16);
    wav.big_endian = big_endian;
    const auto path = dir / "claims.wav";
    wav.write(path);
    const auto whole = analyse(path);
    std::string bytes = testing::read_bytes(path);
    // The data size at 40: 0xFFFFFFF0 bytes, 2 GiB frames, in either order.
    bytes.replace(40, 4,
                  big_endian ? std::string("\xff\xff\xff\xf0", 4) : std::string("\xf0\xff\xff\xff", 4));
    testing::write_bytes(path, bytes);
    // 8 GB as floats: more than the program may take, whatever the machine.
    ProgramOptions options;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    options.address_space = std::size_t{1} << 30;
#endif
    const auto run = analyse(path, options);
    const char* what = big_endian ? "RIFX" : "RIFF";
    EXPECT_EQ(run.status, 0) << what << ": " << run.err;
    EXPECT_EQ(run.out, whole.out) << what;
    EXPECT_NE(run.err.find("damaged: it ends after 9000 of the 2147483640 frames it declares"),
              std::string::npos)
        << what << ": " << run.err;
  }
}

// Every failure names the file, says what is wrong, prints no frame and
// ends with a non-zero status.
TEST(FileMode, RefusesWhatItCannotReadWithAReportAndNoOutput) {
  ScratchDir dir;
  testing::mono(testing::sine(8192, 440, 48000)).write(dir / "good.wav");
  write_text(dir / "notes.txt", "these are not the samples you are looking for\n");
  write_text(dir / "notes.flac", "these are not the samples you are looking for\n");
  // Text with a "G" every 188 bytes, which FFmpeg takes, with little faith,
  // for the sync bytes of MPEG-TS packets.
  std::string faint_ts(188 * 3, 'x');
  for (std::size_t i = 0; i < faint_ts.size(); i += 188) faint_ts[i] = 'G';
  write_text(dir / "lines.txt", faint_ts);
  write_text(dir / "empty.wav", "");
  write_text(dir / "list.m3u8",
             "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:1.0,\ngood.wav\n#EXT-X-ENDLIST\n");
  // The same under a name that says nothing of what it is.
  write_text(dir / "playlist.txt",
             "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:1.0,\ngood.wav\n#EXT-X-ENDLIST\n");
  write_text(dir / "list.ffconcat", "ffconcat version 1.0\nfile 'good.wav'\n");
  write_text(dir / "subtitles.srt",
             "1\n00:00:01,000 --> 00:00:02,000\nHello\n\n2\n00:00:03,000 --> 00:00:04,000\nAgain\n");
  write_text(dir / "list.m3u", "#EXTM3U\n#EXTINF:1,good\n" + (dir / "good.wav").string() + "\n");
  WavFile huge = testing::mono(testing::sine(4096, 440, 48000));
  huge.declared_frames = 4294967296ull;
  huge.write(dir / "huge.wav");
  std::filesystem::create_directory(dir / "folder.wav");
  {
    // A big-endian WAV of ADPCM, a form no tool writes big-endian.
    WavFile rifx = testing::mono(testing::sine(8192, 440, 48000));
    rifx.big_endian = true;
    rifx.write(dir / "adpcm-rifx.wav");
    std::fstream f(dir / "adpcm-rifx.wav", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(21);
    f.put(2);
  }
  {
    // The long-gone Vorbis-in-WAV tag ("Og"), which no decoder reads.
    std::string wav = testing::read_bytes(dir / "good.wav");
    wav.replace(20, 2, "Og");
    testing::write_bytes(dir / "vorbis-acm.wav", wav);
  }
  ASSERT_EQ(std::system(testing::ffmpeg_command("-f lavfi -i testsrc=size=32x32:rate=5:duration=1",
                                                "-c:v ffv1", dir / "video.mkv")
                            .c_str()),
            0);
  ASSERT_EQ(std::system(
                testing::ffmpeg_command("-f lavfi -i testsrc=size=32x32", "-frames:v 1", dir / "picture.png")
                    .c_str()),
            0);
  const struct {
    const char* name;
    const char* says;
  } cases[] = {
      {"missing.wav", "no such file"},
      {"missing/dir/x.wav", "no such file"},
      {"folder.wav", "is a directory"},
      {"notes.txt", "not an audio file"},
      {"notes.flac", "not an audio file Glowbeat can read\n"},
      {"lines.txt", "not an audio file Glowbeat can read\n"},
      {"empty.wav", "is empty"},
      {"list.m3u8", "refers to other files"},
      {"playlist.txt", "refers to other files"},
      {"list.ffconcat", "refers to other files"},
      {"list.m3u", "not an audio file"},
      {"video.mkv", "no audio stream"},
      {"subtitles.srt", "SubRip subtitle"},
      {"picture.png", "png"},
      {"huge.wav", "too long"},
      {"adpcm-rifx.wav", "big-endian WAV (RIFX) Glowbeat cannot read: its samples are in a form"},
      {"vorbis-acm.wav",
       "uses an audio format Glowbeat cannot decode (format tag 0x674F, 16-bit samples, 1 channel)"},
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

// Overwrites `count` bytes from `at` (a share of the file's length) on.
void scramble(const std::filesystem::path& path, double at, std::size_t count, std::size_t step = 1) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(0, std::ios::end);
  const auto size = static_cast<double>(f.tellg());
  for (std::size_t i = 0; i < count; ++i) {
    f.seekp(static_cast<std::streamoff>(size * at) + static_cast<std::streamoff>(i * step));
    f.put(static_cast<char>(i * 37 + 101));
  }
}

void encode(const std::string& input, const std::string& options, const std::filesystem::path& path) {
  const std::string command = testing::ffmpeg_command("-f lavfi -i " + input, options, path);
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Damaged files are read as far as they can be, as other audio tools read
// them: one line on standard error says what was lost, and the frames of
// what could be decoded follow with status 0.
TEST(FileMode, ReadsWhatADamagedFileStillHolds) {
  ScratchDir dir;
  const std::string tone = "sine=f=1000:r=48000:d=3";
  const struct {
    const char* name;
    const char* options;
    std::size_t bytes;  // scrambled in the middle of the file
    std::size_t step;
  } cases[] = {
      {"a.flac", "", 4000, 1},
      {"aac.m4a", "-c:a aac", 8, 61},
      {"alac.m4a", "-c:a alac", 8, 61},
      {"a.tta", "", 8, 61},
      {"a.mp3", "", 8, 61},
      // Ogg passes over the pages whose check fails.
      {"a.opus", "", 8, 61},
  };
  for (const auto& c : cases) {
    const auto path = dir / c.name;
    encode(tone, c.options, path);
    const auto whole = analyse(path);
    scramble(path, 0.5, c.bytes, c.step);
    const auto run = analyse(path);
    EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
    const auto lines = testing::lines_of(run.out);
    EXPECT_GT(lines.size(), 30u) << c.name;
    EXPECT_LE(lines.size(), testing::lines_of(whole.out).size()) << c.name;
    EXPECT_EQ(run.err.rfind("glowbeat: " + path.string() + ": damaged: ", 0), 0u)
        << c.name << ": " << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.name << ": " << run.err;
  }
}

// A WAV cut short in the middle of a sample frame, as a crash or a broken
// download leaves it: every whole frame is analysed.
TEST(FileMode, ACutShortWavGivesItsWholeFrames) {
  ScratchDir dir;
  WavFile wav = testing::mono({}, WavEncoding::s16);
  wav.channels = 2;
  for (double x : testing::sine(30000, 1000, 48000)) {
    wav.samples.push_back(x);
    wav.samples.push_back(-x);
  }
  wav.write(dir / "cut.wav");
  const std::size_t header = 44;
  const std::size_t kept = 9000;
  // Cut after a whole frame, then one and three bytes into the next.
  for (std::size_t extra : {0, 1, 3}) {
    std::filesystem::resize_file(dir / "cut.wav", header + kept * 4 + extra);
    WavFile intact = wav;
    intact.samples.resize(kept * 2);
    intact.write(dir / "intact.wav");
    const auto run = analyse(dir / "cut.wav");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, analyse(dir / "intact.wav").out);
    EXPECT_EQ(testing::lines_of(run.out).size(), 5u);
    EXPECT_NE(run.err.find("damaged: it ends after 9000 of the 30000 frames it declares"), std::string::npos)
        << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

// Refused, not passed off as a silent success: files with nothing left that
// decodes.
TEST(FileMode, RefusesAFileWithNoAudioLeftToDecode) {
  ScratchDir dir;
  encode("sine=f=1000:r=48000:d=2", "", dir / "a.flac");
  std::string flac = testing::read_bytes(dir / "a.flac");
  const std::size_t header = testing::flac_header_size(flac);
  for (std::size_t i = header; i < flac.size(); ++i) flac[i] = static_cast<char>((i * 7 + 13) & 0x7F);
  write_text(dir / "garbage.flac", flac);
  // The same without the length in STREAMINFO: its last 36 bits of 18 bytes.
  flac[8 + 13] = static_cast<char>(flac[8 + 13] & 0xF0);
  for (int i = 14; i < 18; ++i) flac[8 + i] = 0;
  write_text(dir / "garbage-of-no-length.flac", flac);
  encode("sine=f=1000:r=48000:d=2", "", dir / "a.tta");
  std::string tta = testing::read_bytes(dir / "a.tta");
  for (std::size_t i = 200; i < tta.size(); i += 40) tta[i] = static_cast<char>(i);
  write_text(dir / "garbage.tta", tta);
  // Noise behind one MP3 frame, as random bytes named .mp3 can begin by
  // chance: the decoder takes a frame or two and rejects every other
  // packet. No frame to print, and no success.
  encode("sine=f=1000:r=48000:d=1", "-write_xing 0 -id3v2_version 0", dir / "a.mp3");
  std::string noise = testing::read_bytes(dir / "a.mp3").substr(0, 384);  // 128 kb/s at 48 kHz
  std::mt19937 random(3);
  for (int i = 0; i < 1 << 18; ++i) noise += static_cast<char>(random() >> 24);
  write_text(dir / "noise.mp3", noise);
  for (const char* name : {"garbage.flac", "garbage-of-no-length.flac", "garbage.tta", "noise.mp3"}) {
    const auto run = analyse(dir / name);
    EXPECT_NE(run.status, 0) << name;
    EXPECT_EQ(run.signal, 0) << name;
    EXPECT_EQ(run.out, "") << name;
    EXPECT_NE(run.err.find("no audio could be decoded"), std::string::npos) << name << ": " << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << name << ": " << run.err;
  }
}

// What whole files commonly carry is no damage: nothing on standard error,
// and the frames of the same sound without it.
TEST(FileMode, WholeFilesAreNotCalledDamaged) {
  ScratchDir dir;
  encode("sine=f=1000:r=48000:d=2", "", dir / "clean.flac");
  const std::string flac = testing::read_bytes(dir / "clean.flac");
  write_text(dir / "id3v1.flac", flac + "TAG" + std::string(125, ' '));
  // FFmpeg counts a CAF's length in whole packets of 4096 frames, which a
  // second at 44.1 kHz is not.
  encode("sine=f=1000:r=44100:d=1", "-c:a alac", dir / "alac.caf");
  encode("sine=f=1000:r=44100:d=1", "-c:a pcm_s16le", dir / "alac-clean.wav");
  // An empty float WAV from FFmpeg counts 1 sample in its "fact" chunk.
  encode("anullsrc=r=48000:cl=stereo", "-t 0 -c:a pcm_f32le", dir / "empty-float.wav");
  testing::mono({}).write(dir / "empty.wav");
  const struct {
    const char* name;
    const char* same_as;
  } cases[] = {
      {"id3v1.flac", "clean.flac"}, {"alac.caf", "alac-clean.wav"}, {"empty-float.wav", "empty.wav"}};
  for (const auto& c : cases) {
    const auto run = analyse(dir / c.name);
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_EQ(run.err, "") << c.name;
    EXPECT_EQ(run.out, analyse(dir / c.same_as).out) << c.name;
  }
}

// A lossless file cut short says how much of its length is there: also
// one whose container states the length only for the whole file (Matroska),
// and one read in packets of a megabyte (RF64), a share of which is lost.
TEST(FileMode, ACutShortFileSaysSo) {
  ScratchDir dir;
  const struct {
    const char* name;
    const char* options;
  } cases[] = {
      {"flac.mka", "-c:a flac"},
      {"pcm.mka", "-c:a pcm_s16le"},
      {"wavpack.mka", "-c:a wavpack"},
      {"rf64.wav", "-c:a pcm_s24le -ac 2 -rf64 always"},
  };
  for (const auto& c : cases) {
    const auto path = dir / c.name;
    encode("sine=f=1000:r=96000:d=3", c.options, path);
    const auto whole = analyse(path);
    EXPECT_EQ(whole.err, "") << c.name;
    std::filesystem::resize_file(path, std::filesystem::file_size(path) * 3 / 4);
    const auto run = analyse(path);
    EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
    EXPECT_GT(testing::lines_of(run.out).size(), 100u) << c.name;
    EXPECT_LT(testing::lines_of(run.out).size(), testing::lines_of(whole.out).size()) << c.name;
    EXPECT_NE(run.err.find("damaged: it ends after "), std::string::npos) << c.name << ": " << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.name << ": " << run.err;
  }
}

TEST(FileMode, AnEmptyPathIsRefusedInWords) {
  const auto run = testing::run_program({GLOWBEAT_BINARY, "--test", ""});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "glowbeat: no file to read: the path after --test is empty\n");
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

// A file whose samples outgrow the memory the program may use ends in a
// report and a failure status, never in an abort. 700 MB of 16-bit zeros,
// held sparse on disk, are 1.4 GB as floats; a big-endian WAV is decoded
// into memory (a plain one is read as it is analysed). Which allocation
// fails first depends on the limit.
TEST(FileMode, RunningOutOfMemoryIsReported) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory alone is larger than these limits";
#endif
  ScratchDir dir;
  const std::uint64_t data = 700ull << 20;
  {
    const auto path = dir / "long-rifx.wav";
    WavFile header = testing::mono({}, WavEncoding::s16);
    header.big_endian = true;
    header.write(path);
    {
      // The RIFX size at 4 and the data size at 40, big-endian.
      std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
      for (const auto& [at, value] : {std::pair{4, 36 + data}, std::pair{40, data}}) {
        f.seekp(at);
        for (int i = 3; i >= 0; --i) f.put(static_cast<char>(value >> (8 * i)));
      }
    }
    std::filesystem::resize_file(path, 44 + data);
    for (std::size_t mib : {400, 600, 1000}) {
      ProgramOptions options;
      options.address_space = mib << 20;
      const auto run = analyse(path, options);
      const std::string what = path.filename().string() + " in " + std::to_string(mib) + " MiB";
      EXPECT_EQ(run.signal, 0) << what << ": " << run.err;
      if (run.status == 0) {
        // Read without holding the whole file: every frame is there.
        EXPECT_EQ(testing::lines_of(run.out).size(), 1 + (data / 2 - 4096) / 1024) << what;
        continue;
      }
      EXPECT_EQ(run.out, "") << what;
      EXPECT_NE(run.err.find("out of memory"), std::string::npos) << what << ": " << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << what << ": " << run.err;
    }
  }
}

TEST(FileMode, ReportsAFileItMayNotRead) {
  ScratchDir dir;
  testing::mono(testing::sine(8192, 440, 48000)).write(dir / "secret.wav");
  ::chmod((dir / "secret.wav").c_str(), 0);
  ProgramOptions options;
  options.bound_by_permissions = true;
  const auto run = analyse(dir / "secret.wav", options);
  EXPECT_NE(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("permission denied"), std::string::npos) << run.err;
}

TEST(FileMode, AFullDiskIsAFailure) {
  ScratchDir dir;
  testing::mono(testing::sine(48000, 440, 48000)).write(dir / "a.wav");
  ProgramOptions options;
  options.stdout_file = "/dev/full";
  const auto run = analyse(dir / "a.wav", options);
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
}

TEST(FileMode, AReaderThatStopsListeningEndsItQuietly) {
  ScratchDir dir;
  testing::mono(testing::sine(48000 * 60, 440, 48000)).write(dir / "long.wav");
  ProgramOptions options;
  options.close_after = 10000;
  const auto run = analyse(dir / "long.wav", options);
  EXPECT_NE(run.status, 0);
  EXPECT_EQ(run.err, "");
}

// An hour of a tone with noise at 8 kHz: its first channel alone, held
// whole as floats, would take 115 MB; made by ffmpeg in a second or two.
std::filesystem::path an_hour(const ScratchDir& dir, const std::string& name, const std::string& codec) {
  const auto path = dir / name;
  const std::string command = testing::ffmpeg_command(
      "-f lavfi -i \"aevalsrc=exprs='0.3*sin(2*PI*440*t)+0.02*(2*random(0)-1)':s=8000:d=3600\"", codec, path);
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return path;
}

// A run under a memory limit ends in one of two ways: every frame, as
// without the limit, or one sentence and status 1, after at most the frames
// made before memory ran out; never a signal.
void expect_frames_or_one_sentence(const ProgramResult& run, const std::string& whole,
                                   const std::string& what) {
  EXPECT_EQ(run.signal, 0) << what << ": " << run.err;
  if (run.status == 0) {
    EXPECT_TRUE(run.out == whole) << what << ": " << run.out.size() << " of " << whole.size() << " bytes";
    EXPECT_EQ(run.err, "") << what;
    return;
  }
  EXPECT_EQ(run.status, 1) << what;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << what << ": " << run.err;
  EXPECT_EQ(run.err.rfind("glowbeat: ", 0), 0u) << what << ": " << run.err;
  EXPECT_TRUE(whole.compare(0, run.out.size(), run.out) == 0 && (run.out.empty() || run.out.back() == '\n'))
      << what << ": not the frames' beginning";
}

// Under RLIMIT_AS from far too little to plenty: a native FLAC (libFLAC
// alone), an MP3 (FFmpeg's libraries, which alone map a few hundred MB)
// and a WAV read where it lies. Less than 16 MiB, and the C library
// itself may not load, before the program has a say.
TEST(FileMode, AnAddressSpaceLimitGivesEveryFrameOrOneSentence) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory alone is larger than these limits";
#endif
  ScratchDir dir;
  for (const auto& [name, codec] :
       {std::pair{"hour.flac", "-c:a flac"}, std::pair{"hour.mp3", "-c:a libmp3lame -b:a 16k"},
        std::pair{"hour.wav", "-c:a pcm_s16le"}}) {
    const auto path = an_hour(dir, name, codec);
    const auto whole = analyse(path);
    ASSERT_EQ(whole.status, 0) << whole.err;
    ASSERT_EQ(testing::lines_of(whole.out).size(), 1 + (3600u * 8000 - 4096) / 1024);
    int refused = 0, read = 0;
    for (std::size_t mib : {16, 48, 192, 1024}) {
      ProgramOptions options;
      options.address_space = mib << 20;
      const auto run = analyse(path, options);
      expect_frames_or_one_sentence(run, whole.out,
                                    std::string(name) + " in " + std::to_string(mib) + " MiB");
      ++(run.status == 0 ? read : refused);
    }
    EXPECT_GT(refused, 0) << name << ": not even 16 MiB is too little";
    EXPECT_GT(read, 0) << name << ": not even 1 GiB is enough";
  }
}

// In a control group whose memory limit the kernel enforces by killing: an
// hour of FLAC and of MP3, whose samples alone would pass the larger
// limits here, read in full within them; under the smallest, refused in
// words before anything is taken.
TEST(FileMode, AMemoryGroupsLimitGivesEveryFrameOrOneSentence) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory alone is larger than these limits";
#endif
  auto made = testing::MemoryGroup::make("glowbeat-file-mode");
  if (auto* why = std::get_if<std::string>(&made)) GTEST_SKIP() << "no memory cgroup to run in: " << *why;
  auto& group = *std::get<std::unique_ptr<testing::MemoryGroup>>(made);
  ScratchDir dir;
  for (const auto& [name, codec] :
       {std::pair{"hour.flac", "-c:a flac"}, std::pair{"hour.mp3", "-c:a libmp3lame -b:a 16k"}}) {
    const auto path = an_hour(dir, name, codec);
    const auto whole = analyse(path);
    ASSERT_EQ(whole.status, 0) << whole.err;
    for (std::size_t mib : {8, 16, 32, 64, 100}) {
      ASSERT_TRUE(group.limit(std::uint64_t{mib} << 20));
      ProgramOptions options;
      options.cgroup = group.path();
      const auto run = analyse(path, options);
      const std::string what = std::string(name) + " in a group of " + std::to_string(mib) + " MiB (" +
                               (group.v2() ? "v2" : "v1") + ")";
      expect_frames_or_one_sentence(run, whole.out, what);
      if (mib == 8) {
        EXPECT_EQ(run.status, 1) << what;
        EXPECT_EQ(run.out, "") << what;
        EXPECT_NE(run.err.find("out of memory"), std::string::npos) << what << ": " << run.err;
      }
      if (mib >= 64) {
        EXPECT_EQ(run.status, 0) << what << ": " << run.err;
      }
    }
  }
}

// `glowbeat --test long.flac | head -n 1`: the first frames come out while
// the file is still arriving, and a reader that goes away ends the program
// there, without the rest of the file; with SIGPIPE ignored, as some
// services leave it, it ends as quietly.
TEST(FileMode, AReaderThatGoesAwayEndsADecodedFileAtOnce) {
  ScratchDir dir;
  const auto path = an_hour(dir, "hour.flac", "-c:a flac");
  const std::string bytes = testing::read_bytes(path);
  for (const bool ignored : {false, true}) {
    const auto fifo = dir / "pipe";
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::signal(SIGPIPE, SIG_IGN);
    std::atomic<bool> finished = false;
    std::atomic<bool> gave_up = false;
    // A third of the file, then nothing more until the program has ended:
    // one that waited for the whole file before its first frame would
    // never print one.
    std::thread writer([&] {
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return;
      for (std::size_t done = 0; done < bytes.size() / 3;) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() / 3 - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      // With SIGPIPE ignored the program learns of the closed output at its
      // next write, and writes once the decoder hands it samples: the end
      // of its input lets the decoder go.
      // A program that waits for the rest is let go after a while, and
      // fails the test.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!finished && !ignored && !(gave_up = std::chrono::steady_clock::now() > deadline))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ::close(fd);
    });
    ProgramOptions options;
    options.close_after = 1;
    options.ignore_sigpipe = ignored;
    options.stdin_file = "/dev/null";
    const auto run = analyse(fifo, options);
    finished = true;
    writer.join();
    EXPECT_FALSE(run.out.empty());
    EXPECT_FALSE(gave_up) << "the program waited for the rest of the file";
    EXPECT_EQ(run.err, "") << (ignored ? "SIGPIPE ignored" : "SIGPIPE");
    if (ignored) {
      EXPECT_EQ(run.status, 141);
    } else {
      EXPECT_EQ(run.signal, SIGPIPE);
    }
  }
}

// A name holding control characters is quoted in the report, which stays
// one line: a line feed does not break it, an escape sequence reaches no
// terminal.
TEST(FileMode, ANameWithControlCharactersIsQuotedInItsOneLine) {
  ScratchDir dir;
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"two\nlines.mp3", "'two'$'\\n''lines.mp3'"},
      {"\033[31mred.flac", "''$'\\033''[31mred.flac'"},
      {"tab\there.wav", "'tab'$'\\t''here.wav'"},
  };
  for (const auto& c : cases) {
    // Not there, then there but no audio, then damaged after its frames.
    const auto missing = analyse(dir / c.name);
    write_text(dir / c.name, "these are not the samples you are looking for\n");
    const auto refused = analyse(dir / c.name);
    for (const auto* run : {&missing, &refused}) {
      EXPECT_EQ(run->status, 1);
      EXPECT_EQ(run->out, "");
      EXPECT_EQ(std::count(run->err.begin(), run->err.end(), '\n'), 1) << run->err;
      EXPECT_EQ(run->err.find('\033'), std::string::npos) << run->err;
    }
    // The folder's name is plain and the rest quoted: the quoting starts
    // at the path's start, as ls quotes a whole name.
    const std::string shown_whole = "'" + (dir / "").string() + c.shown.substr(1);
    EXPECT_NE(refused.err.find(shown_whole), std::string::npos) << refused.err << " wanted " << shown_whole;
  }
  {
    const auto path = dir / "cut\nshort.flac";
    const auto hour = an_hour(dir, "hour.flac", "-c:a flac");
    const std::string bytes = testing::read_bytes(hour);
    std::ofstream(path, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    const auto run = analyse(path);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(run.out.empty());
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find("/cut'$'\\n''short.flac': damaged: "), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace glowbeat
