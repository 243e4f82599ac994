/*
 * Makes tone files by running ffmpeg, and measures what a decoder turns them into. A row of the
 * two tone tables becomes an ffmpeg argument list in fixture_path, and make_with_ffmpeg runs that
 * list unless the cache directory already holds a file of that name. The file name alone is the
 * cache key, so a row whose encoding changes keeps its old audio until the file is deleted or
 * renamed. Tests feed the bytes to a decoder through MemoryBytes, collect its output with
 * decode_all and identify the tone with tone_frequency.
 */
#include "support/fixtures.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "support/paths.h"

extern char** environ;

namespace pellowin::test {

namespace {

// Builds the output half of an ffmpeg command: codec, extra options, then container. For example
// ("aac", "adts", {"-b:a", "96k"}) gives -c:a aac -b:a 96k -f adts. The container has to be named
// because make_with_ffmpeg writes to a temporary name whose extension tells ffmpeg nothing.
std::vector<std::string> muxer(std::string codec, std::string format,
                               std::vector<std::string> more = {}) {
  std::vector<std::string> options{"-c:a", std::move(codec)};
  options.insert(options.end(), more.begin(), more.end());
  options.insert(options.end(), {"-f", std::move(format)});
  return options;
}

const std::vector<std::string> MP3_128K = muxer("libmp3lame", "mp3", {"-b:a", "128k"});

// MP3 with nothing but audio frames: no ID3v2 tag, no Xing frame. The rate option is "-b:a"
// with a bit rate for a constant bit rate, or "-q:a" with a quality for a variable one.
std::vector<std::string> bare_mp3(std::string rate_option, std::string rate_value) {
  return muxer(
      "libmp3lame", "mp3",
      {std::move(rate_option), std::move(rate_value), "-write_xing", "0", "-id3v2_version", "0"});
}

// Runs a tool with an argument vector (no shell) and returns its standard output, or nullopt
// when it fails.
std::optional<std::string> run_tool(const std::vector<std::string>& args) {
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // The child has no use for the read end; its standard output is now the write end.
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> argv;
  // posix_spawnp takes pointers to non-const char but does not write through them. They point into
  // `args`, which outlives the call.
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end has to go before the loop below, or read() would wait
  // forever for an end of file that this process itself holds back.
  close(out[1]);
  std::string output;
  char chunk[4096];
  // Drains the pipe before waiting for the child: a tool that prints more than the pipe holds
  // would block in its write, and waitpid would then not return. The loop is skipped when nothing
  // was spawned.
  for (ssize_t got; spawned == 0 && (got = ::read(out[0], chunk, sizeof chunk)) > 0;) {
    output.append(chunk, static_cast<std::size_t>(got));
  }
  close(out[0]);
  int status = 0;
  // `spawned` is tested first because `pid` names no child after a failed spawn. A tool ended by a
  // signal counts as failed, like one with a nonzero status.
  if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return output;
}

std::filesystem::path cache_dir() {
  const auto dir = binary_dir() / "fixtures";
  std::filesystem::create_directories(dir);
  return dir;
}

// Runs ffmpeg into `file` unless it exists; writes under a temporary name first, so that test
// processes running side by side never see half a file.
std::filesystem::path make_with_ffmpeg(const std::string& file, std::vector<std::string> args) {
  const auto path = cache_dir() / file;
  if (std::filesystem::exists(path)) return path;
  // The process id keeps two test processes that make the same fixture from writing into one file.
  const auto partial = cache_dir() / (file + ".partial-" + std::to_string(getpid()));
  args.insert(args.begin(), {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"});
  args.push_back(partial.string());
  if (!run_tool(args)) throw std::runtime_error("ffmpeg could not make fixture " + file);
  // Both names lie in one directory, so the rename replaces the target in one step. When two
  // processes made the same fixture, the later rename puts one complete file in place of another.
  std::filesystem::rename(partial, path);
  return path;
}

std::filesystem::path cover_picture() {
  // A single frame of random colour values, which PNG can hardly compress, so the picture stays
  // large for its 360x360 pixels.
  return make_with_ffmpeg("cover.png", {"-f", "lavfi", "-i",
                                        "nullsrc=s=360x360:d=1,format=rgb24,"
                                        "geq=r='random(1)*255':g='random(2)*255':b='random(3)*255'",
                                        "-frames:v", "1", "-c:v", "png", "-f", "image2"});
}

}  // namespace

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ToneFixture.
void PrintTo(const ToneFixture& tone, std::ostream* out) { *out << tone.file; }

const std::vector<ToneFixture>& playable_tones() {
  // Built on the first call and kept until the process ends, so references into it stay valid.
  // File names must be unique across both tables, since they serve as lookup key and cache name.
  // The frequencies differ from row to row here, so that a mix-up of files shows in the measured
  // tone.
  static const std::vector<ToneFixture> tones = {
      {"tone.mp3", 440, 44100, 2, MP3_128K},
      {"plain.mp3", 494, 44100, 1, bare_mp3("-b:a", "128k")},
      // The low rates of MPEG 2 (22.05, 24 and 16 kHz) and MPEG 2.5 (11.025, 12 and 8 kHz),
      // whose layer III frames hold half as many samples as MPEG 1's.
      {"22050-cbr.mp3", 262, 22050, 2, bare_mp3("-b:a", "40k")},
      {"22050-vbr.mp3", 294, 22050, 1, bare_mp3("-q:a", "6")},
      {"16000-cbr.mp3", 330, 16000, 1, bare_mp3("-b:a", "32k")},
      {"16000-vbr.mp3", 175, 16000, 2, bare_mp3("-q:a", "6")},
      {"11025-cbr.mp3", 196, 11025, 1, bare_mp3("-b:a", "24k")},
      {"12000-vbr.mp3", 233, 12000, 1, bare_mp3("-q:a", "6")},
      {"cover.mp3", 587, 48000, 2, MP3_128K, true},
      {"tone.aac", 660, 48000, 2, muxer("aac", "adts", {"-b:a", "96k"})},
      {"moov-first.m4a", 550, 44100, 1, muxer("aac", "mp4", {"-movflags", "+faststart"})},
      {"fragmented.mp4", 740, 32000, 2,
       muxer("aac", "mp4", {"-movflags", "frag_keyframe+empty_moov"})},
      {"aac.mkv", 830, 22050, 2, muxer("aac", "matroska")},
      {"vorbis.webm", 880, 48000, 2, muxer("libvorbis", "webm")},
      {"vorbis.ogg", 392, 44100, 1, muxer("libvorbis", "ogg")},
      {"tone.flac", 523, 16000, 1, muxer("flac", "flac")},
      {"s16le.wav", 349, 44100, 2, muxer("pcm_s16le", "wav")},
      {"u8.wav", 1000, 11025, 1, muxer("pcm_u8", "wav")},
      {"s24le.wav", 622, 48000, 2, muxer("pcm_s24le", "wav")},
      {"s32le.wav", 466, 32000, 1, muxer("pcm_s32le", "wav")},
      {"f32le.wav", 698, 44100, 2, muxer("pcm_f32le", "wav")},
      {"f64le.wav", 784, 22050, 1, muxer("pcm_f64le", "wav")},
      {"alaw.wav", 300, 8000, 1, muxer("pcm_alaw", "wav")},
      {"mulaw.wav", 415, 8000, 1, muxer("pcm_mulaw", "wav")},
      {"adpcm_ms.wav", 932, 22050, 2, muxer("adpcm_ms", "wav")},
      {"adpcm_ima.wav", 1109, 16000, 1, muxer("adpcm_ima_wav", "wav")},
      {"s16be.mov", 1245, 44100, 2, muxer("pcm_s16be", "mov", {"-movflags", "+faststart"})},
      {"f32be.mov", 1175, 32000, 1, muxer("pcm_f32be", "mov", {"-movflags", "+faststart"})},
      {"s24be.mkv", 1319, 48000, 1, muxer("pcm_s24be", "matroska")},
      {"two-tracks.mkv", 1397, 44100, 2, muxer("aac", "matroska"), false, 370},
  };
  return tones;
}

const std::vector<ToneFixture>& unplayable_tones() {
  static const std::vector<ToneFixture> tones = {
      {"opus.ogg", 440, 48000, 2, muxer("libopus", "ogg")},
      {"layer2.mp2", 440, 44100, 2, muxer("mp2", "mp2")},
  };
  return tones;
}

// Returns a reference into one of the static tables. An unknown name throws, so a misspelt one
// does not pass as a missing file.
const ToneFixture& tone(std::string_view file) {
  for (const auto* table : {&playable_tones(), &unplayable_tones()}) {
    for (const auto& tone : *table) {
      if (tone.file == file) return tone;
    }
  }
  throw std::invalid_argument("no such fixture: " + std::string(file));
}

// Puts the arguments in the order ffmpeg needs: inputs first, then stream mapping, then output
// options; make_with_ffmpeg adds the output path at the end.
std::filesystem::path fixture_path(const ToneFixture& tone) {
  // The lavfi description of one input; for tone.flac it reads
  // sine=frequency=523:sample_rate=16000:duration=1.
  const auto sine = [&](double frequency) {
    std::ostringstream source;
    source << "sine=frequency=" << frequency << ":sample_rate=" << tone.sample_rate
           << ":duration=" << TONE_SECONDS;
    return source.str();
  };
  std::vector<std::string> args{"-f", "lavfi", "-i", sine(tone.frequency)};
  // Without explicit maps ffmpeg would pick a single audio stream. Mapping input 0 before input 1
  // makes the tone at `frequency` the first track.
  if (tone.second_track_frequency) {
    args.insert(args.end(), {"-f", "lavfi", "-i", sine(*tone.second_track_frequency), "-map", "0",
                             "-map", "1"});
  }
  // The picture is mapped as input 1, which is true only while no second track has been added
  // above, so a row may ask for a second track or for cover art but not both.
  if (tone.cover_art) {
    args.insert(args.end(), {"-i", cover_picture().string(), "-map", "0:a", "-map", "1:v", "-c:v",
                             "copy", "-disposition:v", "attached_pic", "-id3v2_version", "3"});
  }
  // The sine source is mono, so a stereo row gets the same tone on both channels.
  args.insert(args.end(), {"-ac", std::to_string(tone.channels)});
  args.insert(args.end(), tone.encoding.begin(), tone.encoding.end());
  return make_with_ffmpeg(tone.file, args);
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<std::uint8_t> read_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> fixture_bytes(const ToneFixture& tone) {
  return read_file_bytes(fixture_path(tone));
}

std::vector<std::uint8_t> fixture_bytes(std::string_view file) { return fixture_bytes(tone(file)); }

std::vector<std::uint64_t> packet_offsets(const std::filesystem::path& path) {
  // Asks for the first audio stream alone, and p=0 drops the section name, which leaves one
  // position per line.
  const auto output = run_tool({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                "packet=pos", "-of", "csv=p=0", path.string()});
  if (!output) throw std::runtime_error("ffprobe failed on " + path.string());
  std::vector<std::uint64_t> offsets;
  std::istringstream lines(*output);
  // Extraction stops at the first entry that is not a number, such as N/A for a packet without a
  // known position, and later offsets are then left out.
  for (std::uint64_t offset; lines >> offset;) offsets.push_back(offset);
  return offsets;
}

MemoryBytes::MemoryBytes(std::vector<std::uint8_t> bytes, std::optional<BodyReadError> failure)
    : bytes_(std::move(bytes)), failure_(failure) {}

// Hands out the bytes in order and reports the end or the failure once they are used up. With 10
// bytes and a 4-byte buffer the reads give 4, 4 and 2, then 0 or the failure, and further reads
// repeat that last result.
std::expected<std::size_t, BodyReadError> MemoryBytes::read(std::span<std::uint8_t> into) {
  log_->requested.push_back(into.size());
  const std::size_t count = std::min(into.size(), bytes_.size() - position_);
  if (count == 0 && failure_) {
    ++log_->failures;
    return std::unexpected(*failure_);
  }
  // Not memcpy: an empty body's data() is null, which memcpy may not take even for 0 bytes.
  std::copy_n(bytes_.begin() + position_, count, into.begin());
  position_ += count;
  return count;
}

// Divides by the channel count of the last format, so the result is exact only when that count
// stays the same throughout. With 88200 stereo samples it is 44100.
std::size_t DecodedAudio::frames() const {
  return formats.empty() || formats.back().channels == 0 ? 0
                                                         : samples.size() / formats.back().channels;
}

DecodedAudio decode_all(Source& source) {
  DecodedAudio audio;
  std::vector<float> chunk(4096);
  for (;;) {
    // The format is taken before the read, so each chunk is filed under what the source announced
    // ahead of it.
    const AudioFormat format = source.format();
    const std::size_t got = source.read(chunk);
    if (got == 0) return audio;
    // Equal neighbours merge, but a format that returns after another one gets a new entry: A, B,
    // A gives three.
    if (audio.formats.empty() || audio.formats.back() != format) audio.formats.push_back(format);
    audio.samples.insert(audio.samples.end(), chunk.begin(), chunk.begin() + got);
  }
}

// Crossings per second within the middle of the audio. One second of 440 Hz at 44100 Hz leaves
// frames 4410 to 39690, which is 35280 frames or 0.8 s with about 352 crossings, and 352 * 44100 /
// 35280 = 440. One crossing more or less moves the result by 1.25 Hz, so comparisons need a
// tolerance. `channel` must be below the format's channel count.
double tone_frequency(const DecodedAudio& audio, std::uint16_t channel) {
  if (audio.formats.empty()) return 0;
  const AudioFormat format = audio.formats.back();
  const std::size_t frames = audio.frames();
  const std::size_t first = frames / 10;
  const std::size_t last = frames - frames / 10;
  // Counting a crossing only after the signal has been clearly negative keeps coding noise
  // around zero from counting twice; the sine source's amplitude is 1/8.
  constexpr float ARM_LEVEL = -0.03f;
  std::size_t rising = 0;
  bool armed = false;
  for (std::size_t i = first; i < last; ++i) {
    const float sample = audio.samples[i * format.channels + channel];
    if (sample < ARM_LEVEL) {
      armed = true;
    } else if (armed && sample >= 0) {
      armed = false;
      ++rising;
    }
  }
  return rising * static_cast<double>(format.sample_rate) / static_cast<double>(last - first);
}

}  // namespace pellowin::test
