// Real audio output for tests, through ALSA's default device.
//
// AudioCapture makes a throwaway HOME whose .asoundrc turns ALSA's default device into a `plug`
// over a `file` device that writes into a FIFO. A reader thread empties the FIFO at real time
// (10 ms at a time, on the wall clock) and keeps everything it read, so the FIFO behaves like a
// sound card: a writer is paced by it, and what was played can be analysed afterwards. Captured
// audio is always 16-bit little-endian stereo at 48000 Hz (CAPTURE_FORMAT); the plug converts
// whatever the program opens. A writer that falls more than 50 ms behind the clock is an
// underrun: the reader records silence for the missing time, as a card would, so a frame position
// is also a time (within those 50 ms). The audio as the writer wrote it, without that silence, is
// counted apart (written frames): a machine too busy to run the writer in time puts underruns
// where a test may be analysing what was played, and what was written is free of them.
//
// In this process: call route_this_process() while no audio output is open, before the code under
// test opens one (it sets HOME and SDL_AUDIODRIVER=alsa, drops alsa-lib's cached configuration,
// and ignores SIGPIPE, which a write to an unplugged capture would raise). For a child process (the
// real program): pass child_environment() and construct the capture first, because the FIFO must
// have a reader before the program opens its output; the child dies from SIGPIPE if it is unplugged
// under it and does not ignore that signal.
//
// Typical use:
//   AudioCapture& capture = AudioCapture::shared();
//   capture.route_this_process();            // then open the output and play
//   CapturedAudio heard = capture.record(0.5);
//   dominant_frequency(heard.left, CAPTURE_FORMAT.sample_rate);  // ~440 for an A4 tone
//
// NoAudioDevice gives the same kind of HOME for a machine without any usable output device: the
// default device is unusable and there are no sound cards to list (on this machine, which has
// none).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "playback/source.h"

namespace pellowin::test {

inline constexpr AudioFormat CAPTURE_FORMAT{2, 48000};

// A temporary HOME for ALSA's per-user configuration; removed with the object.
class AlsaHome {
 public:
  AlsaHome();
  ~AlsaHome();
  AlsaHome(const AlsaHome&) = delete;
  AlsaHome& operator=(const AlsaHome&) = delete;

  const std::filesystem::path& directory() const { return directory_; }
  void write_asoundrc(std::string_view text) const;
  void route_this_process() const;
  std::vector<std::string> child_environment() const;  // {"HOME=...", "SDL_AUDIODRIVER=alsa"}

 private:
  std::filesystem::path directory_;
};

struct CapturedAudio {
  std::vector<float> left;  // full scale is 1.0
  std::vector<float> right;
  double seconds() const { return static_cast<double>(left.size()) / CAPTURE_FORMAT.sample_rate; }
};

class AudioCapture {
 public:
  AudioCapture();  // the reader runs from here on
  // One capture for the whole test process, started on first use.
  static AudioCapture& shared();
  ~AudioCapture();
  AudioCapture(const AudioCapture&) = delete;
  AudioCapture& operator=(const AudioCapture&) = delete;

  void route_this_process() const;
  std::vector<std::string> child_environment() const;

  // Frames consumed so far: the capture's clock, 48000 a second while plugged in.
  std::size_t position() const;
  // Frames [from, to), waiting until the reader has consumed them (while plugged in; at most
  // the time they take plus 10 s, then what there is).
  CapturedAudio wait_for(std::size_t from, std::size_t to) const;
  // The next `seconds` of audio from now.
  CapturedAudio record(double seconds) const;

  // Frames the writer has written so far: position() without the underruns' silence.
  std::size_t written() const;
  // Written frames [from, to), waiting as wait_for() does until they have been consumed.
  CapturedAudio wait_for_written(std::size_t from, std::size_t to) const;

  // Ends the reader and closes the FIFO: the writer's next write fails with EPIPE, as when a
  // device is unplugged. Opening the device blocks in ALSA until plug_in().
  void unplug();
  void plug_in();

  struct Reader;

 private:
  AlsaHome home_;  // before reader_: the FIFO lives in it
  std::unique_ptr<Reader> reader_;
};

class NoAudioDevice {
 public:
  NoAudioDevice();
  void route_this_process() const { home_.route_this_process(); }
  std::vector<std::string> child_environment() const { return home_.child_environment(); }

 private:
  AlsaHome home_;
};

// Analysis of one channel.
double rms(std::span<const float> samples);
// From the rising zero crossings; 0 when there are fewer than two.
double dominant_frequency(std::span<const float> samples, std::uint32_t sample_rate);
// Index of the first / last sample whose magnitude exceeds `threshold`.
std::optional<std::size_t> first_audible(std::span<const float> samples, float threshold = 0.01f);
std::optional<std::size_t> last_audible(std::span<const float> samples, float threshold = 0.01f);

// A sine tone source for playback tests: `amplitude` on every channel, endless or for
// `frames` frames.
class ToneSource : public Source {
 public:
  ToneSource(double frequency, float amplitude, AudioFormat format,
             std::optional<std::size_t> frames = std::nullopt);
  // Continues the same tone in `next` after `frames_before` frames (a mid-stream format change).
  ToneSource& then_switch_to(AudioFormat next, std::size_t frames_before);

  AudioFormat format() const override;
  std::size_t read(std::span<float> out) override;

 private:
  double frequency_;
  float amplitude_;
  AudioFormat format_;
  std::optional<std::size_t> frames_left_;
  std::optional<std::pair<AudioFormat, std::size_t>> switch_;  // format, frames until it
  double phase_ = 0.0;                                         // in cycles
};

}  // namespace pellowin::test
