// Encoded audio for tests, made with the ffmpeg CLI on first use and kept under
// <build>/fixtures, so later runs reuse it. Every tone is a sine at its own frequency, so a test
// can tell from the decoded samples which file it heard.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "playback/source.h"
#include "playback/stream_decoder.h"

namespace pellowin::test {

inline constexpr double TONE_SECONDS = 1.0;

struct ToneFixture {
  std::string file;  // name in the fixture cache
  double frequency;  // Hz
  std::uint32_t sample_rate;
  std::uint16_t channels;
  std::vector<std::string> encoding;  // ffmpeg output options, including the muxer ("-f", NAME)
  bool cover_art = false;             // a ~190 KB picture in an ID3v2 tag before the audio
  // A second audio track after the first, a sine at this frequency: only the first is heard.
  std::optional<double> second_track_frequency = std::nullopt;
};

// For test names and messages.
void PrintTo(const ToneFixture& tone, std::ostream* out);

// One per container and codec that the decoder plays.
const std::vector<ToneFixture>& playable_tones();
// Containers and codecs that it refuses: Ogg Opus, MPEG layer II.
const std::vector<ToneFixture>& unplayable_tones();
// Either kind, by file name.
const ToneFixture& tone(std::string_view file);

std::filesystem::path fixture_path(const ToneFixture& tone);
std::vector<std::uint8_t> fixture_bytes(const ToneFixture& tone);
std::vector<std::uint8_t> fixture_bytes(std::string_view file);

std::vector<std::uint8_t> read_file_bytes(const std::filesystem::path& path);

// Byte offsets of the file's packets (MP3 or ADTS frames) as ffprobe finds them.
std::vector<std::uint64_t> packet_offsets(const std::filesystem::path& path);

// What was asked of a MemoryBytes; it outlives the source, which the decoder takes over.
struct ReadLog {
  std::vector<std::size_t> requested;  // each read's buffer size
  std::size_t failures = 0;            // reads that returned the failure
};

// A response body held in memory. At the end of the bytes it reads as the end of the body, or
// fails with `failure`.
class MemoryBytes final : public ByteSource {
 public:
  explicit MemoryBytes(std::vector<std::uint8_t> bytes,
                       std::optional<BodyReadError> failure = std::nullopt);
  std::expected<std::size_t, BodyReadError> read(std::span<std::uint8_t> into) override;
  std::shared_ptr<ReadLog> log() const { return log_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t position_ = 0;
  std::optional<BodyReadError> failure_;
  std::shared_ptr<ReadLog> log_ = std::make_shared<ReadLog>();
};

// Everything a source yields until it ends, with each format it announced.
struct DecodedAudio {
  std::vector<AudioFormat> formats;  // one entry per run of samples in one format
  std::vector<float> samples;        // interleaved
  std::size_t frames() const;
};
DecodedAudio decode_all(Source& source);

// The frequency of one channel of a tone, from its rising zero crossings, leaving out the first
// and last tenth (encoder ramps).
double tone_frequency(const DecodedAudio& audio, std::uint16_t channel);

}  // namespace pellowin::test
