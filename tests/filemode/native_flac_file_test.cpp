#include "filemode/readers/native_flac_file.h"

#include <FLAC/stream_encoder.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "filemode/readers/audio_file_reader.h"
#include "tests/filemode/file_bytes.h"
#include "tests/filemode/scratch_dir.h"

namespace glowbeat {
namespace {

using testing::ScratchDir;

struct FlacShapeCase {
  unsigned bits;
  unsigned channels;
  unsigned rate;
  unsigned blocksize;
  std::size_t frames;
};

// A FLAC file made with libFLAC's encoder: on channel 0 a tone that sweeps
// the whole range of `bits` (both extremes included), on the others
// something else each, so that a reader keeping the wrong channel shows.
void write_flac(const std::filesystem::path& path, const FlacShapeCase& c) {
  std::unique_ptr<FLAC__StreamEncoder, decltype(&FLAC__stream_encoder_delete)> encoder(
      FLAC__stream_encoder_new(), &FLAC__stream_encoder_delete);
  ASSERT_TRUE(encoder);
  FLAC__stream_encoder_set_channels(encoder.get(), c.channels);
  FLAC__stream_encoder_set_bits_per_sample(encoder.get(), c.bits);
  FLAC__stream_encoder_set_sample_rate(encoder.get(), c.rate);
  FLAC__stream_encoder_set_blocksize(encoder.get(), c.blocksize);
  ASSERT_EQ(FLAC__stream_encoder_init_file(encoder.get(), path.c_str(), nullptr, nullptr),
            FLAC__STREAM_ENCODER_INIT_STATUS_OK);
  const std::int64_t top = (std::int64_t{1} << (c.bits - 1)) - 1;
  const std::int64_t bottom = -top - 1;
  std::vector<FLAC__int32> interleaved;
  for (std::size_t j = 0; j < c.frames; ++j) {
    const double wave = std::sin(static_cast<double>(j) * 0.031) * 1.2;
    const std::int64_t x =
        std::clamp<std::int64_t>(std::llround(wave * static_cast<double>(top)), bottom, top);
    interleaved.push_back(static_cast<FLAC__int32>(x));
    for (unsigned k = 1; k < c.channels; ++k) {
      interleaved.push_back(
          static_cast<FLAC__int32>((static_cast<std::int64_t>(j * 37 + k * 1000) % 251) - 125));
    }
  }
  ASSERT_TRUE(FLAC__stream_encoder_process_interleaved(encoder.get(), interleaved.data(),
                                                       static_cast<unsigned>(c.frames)));
  ASSERT_TRUE(FLAC__stream_encoder_finish(encoder.get()));
}

std::vector<float> samples_of(const FirstChannel& channel) {
  std::vector<float> out;
  channel.for_each([&](float x) { out.push_back(x); });
  return out;
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Through libFLAC alone a well-formed FLAC gives, bit for bit, what the full
// reader (FFmpeg, or libFLAC past 24 bits) gives for it.
TEST(NativeFlacFile, GivesWhatTheFullReaderGives) {
  const FlacShapeCase cases[] = {
      {8, 1, 8000, 576, 9000},      {12, 2, 11025, 1152, 4097},   {16, 1, 44100, 4096, 44100},
      {16, 2, 48000, 1024, 48000},  {16, 6, 32000, 4608, 30001},  {20, 2, 88200, 2048, 12000},
      {24, 1, 96000, 4096, 100000}, {24, 8, 192000, 1024, 20000}, {32, 2, 44100, 4096, 10000},
      {16, 2, 44100, 4096, 100},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    const std::string name = std::to_string(c.bits) + "bit-" + std::to_string(c.channels) + "ch-" +
                             std::to_string(c.rate) + ".flac";
    write_flac(dir / name, c);
    auto full = read_first_channel((dir / name).string());
    ASSERT_TRUE(std::holds_alternative<DecodedAudio>(full))
        << name << ": " << std::get<ReadError>(full).message;
    const auto& want = std::get<DecodedAudio>(full);
    EXPECT_EQ(want.damage, "") << name;
    const auto native = read_native_flac((dir / name).string(), nullptr);
    ASSERT_TRUE(native) << name;
    EXPECT_EQ(native->damage, "") << name;
    EXPECT_EQ(native->samples.size(), c.frames) << name;
    EXPECT_TRUE(same_bits(samples_of(native->samples), samples_of(want.samples))) << name;
  }
}

// The ID3v1 and APEv2 tags that taggers append to FLAC files as to MP3s
// are no part of the stream: both readers give the clean file's samples and
// call nothing damaged.
TEST(NativeFlacFile, AppendedTagsAreNoPartOfTheStream) {
  ScratchDir dir;
  write_flac(dir / "clean.flac", {16, 2, 44100, 4096, 30000});
  const std::string clean = testing::read_bytes(dir / "clean.flac");
  const auto want = read_native_flac((dir / "clean.flac").string(), nullptr);
  ASSERT_TRUE(want);
  const std::string id3v1 = "TAG" + std::string("A title").append(117, '\0') + '\x0C';
  ASSERT_EQ(id3v1.size(), 128u);
  // APEv2: header, one item (value size, flags, key, NUL, value), footer;
  // the size counts the item and the footer, flag 0x80000000 a header.
  const std::string item = std::string("\x05\0\0\0\0\0\0\0Title\0Hello", 19);
  auto ape_block = [&](bool is_header) {
    std::string b = "APETAGEX";
    b += std::string("\xD0\x07\0\0", 4);
    b += static_cast<char>(item.size() + 32);
    b += std::string("\0\0\0\x01\0\0\0\0\0\0", 10);
    b += is_header ? '\xA0' : '\x80';
    return b + std::string(8, '\0');
  };
  const std::string ape = ape_block(true) + item + ape_block(false);
  ASSERT_EQ(ape.size(), 32 + item.size() + 32);
  const std::string id3v2 = std::string("ID3\x04\0\0\0\0\0\x0A", 10) + std::string(10, '\0');
  const struct {
    const char* name;
    std::string bytes;
    bool native;  // libFLAC alone reads it; an ID3v2 tag first is FFmpeg's
  } cases[] = {
      {"id3v1.flac", clean + id3v1, true},
      {"apev2.flac", clean + ape, true},
      {"apev2-id3v1.flac", clean + ape + id3v1, true},
      {"id3v2-id3v1.flac", id3v2 + clean + id3v1, false},
  };
  for (const auto& c : cases) {
    testing::write_bytes(dir / c.name, c.bytes);
    if (c.native) {
      const auto native = read_native_flac((dir / c.name).string(), nullptr);
      ASSERT_TRUE(native) << c.name;
      EXPECT_TRUE(same_bits(samples_of(native->samples), samples_of(want->samples))) << c.name;
    }
    auto full = read_first_channel((dir / c.name).string());
    ASSERT_TRUE(std::holds_alternative<DecodedAudio>(full))
        << c.name << ": " << std::get<ReadError>(full).message;
    EXPECT_EQ(std::get<DecodedAudio>(full).damage, "") << c.name;
    EXPECT_TRUE(same_bits(samples_of(std::get<DecodedAudio>(full).samples), samples_of(want->samples)))
        << c.name;
  }
  // Bytes that only look like the start of a tag stay the stream's.
  testing::write_bytes(dir / "short-tag.flac", clean + "TAG");
  EXPECT_FALSE(read_native_flac((dir / "short-tag.flac").string(), nullptr));
}

// Whatever it cannot vouch for goes to the full reader, which reads it and
// says what was wrong as it always has.
TEST(NativeFlacFile, LeavesEveryOddFileToTheFullReader) {
  ScratchDir dir;
  write_flac(dir / "whole.flac", {16, 2, 48000, 1024, 20000});
  const std::string whole = testing::read_bytes(dir / "whole.flac");
  const std::size_t header = testing::flac_header_size(whole);
  const std::size_t middle = header + (whole.size() - header) / 2;

  std::string flipped = whole;
  for (std::size_t i = 0; i < 4; ++i) flipped[middle + i * 11] ^= 0x5A;
  std::string garbage = whole.substr(0, header);
  for (std::size_t i = header; i < whole.size(); ++i) garbage += static_cast<char>((i * 7 + 13) & 0x7F);
  // STREAMINFO's 36-bit sample count ends 4 + 4 + 18 bytes into the file.
  std::string unknown_length = whole;
  unknown_length[4 + 4 + 13] = static_cast<char>(unknown_length[4 + 4 + 13] & 0xF0);
  std::memset(unknown_length.data() + 4 + 4 + 14, 0, 4);
  std::string longer_than_declared = whole;
  longer_than_declared[4 + 4 + 17] = static_cast<char>(longer_than_declared[4 + 4 + 17] - 1);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"flipped.flac", flipped},
      {"cut-mid-frame.flac", whole.substr(0, middle)},
      {"trailing-bytes.flac", whole + std::string(300, '\x55')},
      {"garbage.flac", garbage},
      {"header-only.flac", whole.substr(0, header)},
      {"unknown-length.flac", unknown_length},
      {"longer-than-declared.flac", longer_than_declared},
      {"id3-first.flac", std::string("ID3\x04\0\0\0\0\0\0", 10) + whole},
      // Found by the fuzzer: a stream information block that declares no
      // samples, and no frames. Taken alone it read as an empty file, and
      // the program printed nothing and ended in success.
      {"no-samples.flac", std::string("fLaC\0\0\0\x2ai", 9) + std::string(52, '\0') +
                              std::string("chl@\x02\x05#\x01\x90\x98", 10)},
  };
  for (const auto& c : cases) {
    testing::write_bytes(dir / c.name, c.bytes);
    EXPECT_FALSE(read_native_flac((dir / c.name).string(), nullptr)) << c.name;
  }
  EXPECT_FALSE(read_native_flac((dir / "missing.flac").string(), nullptr));
  ASSERT_EQ(::mkfifo((dir / "pipe.flac").c_str(), 0600), 0);
  EXPECT_FALSE(read_native_flac((dir / "pipe.flac").string(), nullptr));
  EXPECT_TRUE(read_native_flac((dir / "whole.flac").string(), nullptr));
}

}  // namespace
}  // namespace glowbeat
