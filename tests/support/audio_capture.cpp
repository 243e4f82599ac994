/*
 * Lets tests hear what a program plays: ALSA's default device is configured to write raw samples
 * into a FIFO, and a thread here drains it at the pace of the clock. The thread turns bytes into
 * one float vector per channel under a mutex and wakes the waiting calls, which copy ranges out
 * under the same mutex. Silence added for a late writer sits in those vectors and is also logged,
 * so that positions can be counted with it or without it. The rest measures such samples and
 * generates a sine to play.
 */
#include "support/audio_capture.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <numbers>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace pellowin::test {
namespace {

using namespace std::chrono_literals;

constexpr auto TICK = 10ms;
constexpr std::size_t FRAME_BYTES = 4;  // S16_LE stereo
// 480 frames, the share of one TICK. The two must change together, or the reader's rate leaves the
// clock's.
constexpr std::size_t TICK_FRAMES = CAPTURE_FORMAT.sample_rate / 100;
// The FIFO's own buffer: two pages (43 ms), so that the writer refills one while the reader
// empties the other, and little audio waits between them.
constexpr int PIPE_BYTES = 8192;
// How far the reader may fall behind the clock, waiting for a late writer, before it counts the
// missing time as an underrun (silence).
constexpr std::size_t LATE_FRAMES_TOLERATED = CAPTURE_FORMAT.sample_rate / 20;

std::filesystem::path make_temp_directory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pellowin-audio-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so the pattern has to be a mutable string and
  // afterwards holds the directory's real name.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  return pattern;
}

// The plug converts before the file device sees the audio, so the FIFO carries bare 4-byte frames
// with no header, which is what run() expects. The null slave needs no hardware and sets no pace,
// so a writer is held back by the FIFO alone.
std::string capture_asoundrc(const std::filesystem::path& fifo) {
  return "pcm.!default {\n"
         "  type plug\n"
         "  slave {\n"
         "    pcm \"pellowin_capture\"\n"
         "    format S16_LE\n"
         "    rate " +
         std::to_string(CAPTURE_FORMAT.sample_rate) +
         "\n"
         "    channels " +
         std::to_string(CAPTURE_FORMAT.channels) +
         "\n"
         "  }\n"
         "}\n"
         "pcm.pellowin_capture {\n"
         "  type file\n"
         "  slave.pcm \"null\"\n"
         "  file \"" +
         fifo.string() +
         "\"\n"
         "  format \"raw\"\n"
         "}\n";
}

// A card index that cannot exist: opening the default device fails.
constexpr std::string_view NO_DEVICE_ASOUNDRC = R"(pcm.!default {
  type hw
  card 99
}
)";

// Low byte first, then read as signed: bytes 00 80 make 0x8000, which is -32768 and gives -1.0.
// The largest value, 32767, stays just under 1.0.
float s16_sample(const std::uint8_t* bytes) {
  const auto value = static_cast<std::int16_t>(bytes[0] | (bytes[1] << 8));
  return static_cast<float>(value) / 32768.0f;
}

}  // namespace

AlsaHome::AlsaHome() : directory_(make_temp_directory()) {}

void AlsaHome::write_asoundrc(std::string_view text) const {
  // The temporary stream closes at the end of the statement, so the file is written out by the
  // time this returns. Earlier text is replaced.
  std::ofstream(directory_ / ".asoundrc") << text;
}

AlsaHome::~AlsaHome() {
  std::error_code ignored;
  // With the error_code overload a failed removal does not throw out of the destructor.
  std::filesystem::remove_all(directory_, ignored);
}

void AlsaHome::route_this_process() const {
  // The 1 overwrites a value that is already set. The change lasts for the rest of the process, as
  // nothing here puts the old HOME back.
  setenv("HOME", directory_.c_str(), 1);
  setenv("SDL_AUDIODRIVER", "alsa", 1);
  // alsa-lib reads ~/.asoundrc once and caches it; the next open reads it again.
  snd_config_update_free_global();
  std::signal(SIGPIPE, SIG_IGN);
}

std::vector<std::string> AlsaHome::child_environment() const {
  return {"HOME=" + directory_.string(), "SDL_AUDIODRIVER=alsa"};
}

// Owns the FIFO's read end and the thread that empties it at real time.
struct AudioCapture::Reader {
  // One stretch of added silence, placed by the count of written frames so that earlier silence
  // does not shift it.
  struct Underrun {
    std::size_t written_before;  // frames written before its silence
    std::size_t frames;
  };

  explicit Reader(std::filesystem::path fifo_path) : fifo(std::move(fifo_path)) {
    if (mkfifo(fifo.c_str(), 0600) != 0) {
      throw std::system_error(errno, std::generic_category(), "mkfifo");
    }
    // Called from the body, when the members the thread uses have all been constructed.
    start();
  }
  // Joins in the body because members are destroyed in reverse order: the mutex and the vectors
  // would be gone before jthread's own destructor joined.
  ~Reader() { stop(); }

  void start() {
    // Read-write: opening never waits for a writer, and the FIFO never reports end of data.
    fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "open FIFO");
    // Linux gives a pipe 64 KiB by default, about 341 ms of this format, and a writer could run
    // that far ahead of what is recorded.
    fcntl(fd, F_SETPIPE_SZ, PIPE_BYTES);
    thread = std::jthread([this](std::stop_token stop) { run(stop); });
  }

  void stop() {
    // Makes a second stop harmless, as when the destructor follows unplug().
    if (!thread.joinable()) return;
    thread.request_stop();
    thread.join();
    // Only after the join, since run() reads from fd without a lock.
    close(fd);
    fd = -1;
  }

  void run(std::stop_token stop) {
    // Holds the most one turn can ask for: at most 2400 frames stay owed from the turn before and
    // 480 are added, so 2880 frames or 11520 bytes.
    std::vector<std::uint8_t> bytes((LATE_FRAMES_TOLERATED + TICK_FRAMES) * FRAME_BYTES);
    std::size_t carried = 0;  // bytes of an incomplete frame
    std::size_t owed = 0;     // frames due by the clock and not yet recorded
    auto tick = std::chrono::steady_clock::now();
    std::mutex sleep_mutex;
    std::condition_variable_any sleeper;
    while (!stop.stop_requested()) {
      // Steps from the previous due time, not from now, so oversleeping does not add up. After a
      // long delay the turns follow each other without sleep until they have caught up.
      tick += TICK;
      {
        std::unique_lock sleep_lock(sleep_mutex);
        // The predicate is never true, so the sleep ends at the due time or at a stop request. The
        // mutex guards nothing and is there because the wait needs a lock.
        sleeper.wait_until(sleep_lock, stop, tick, [] { return false; });
      }
      owed += TICK_FRAMES;
      // Asks for no more than is owed, so a fast writer fills the FIFO and has to wait. An empty
      // FIFO gives -1 at once, which the next line counts as 0 bytes.
      const ssize_t got = read(fd, bytes.data() + carried, owed * FRAME_BYTES - carried);
      const std::size_t have = carried + static_cast<std::size_t>(std::max<ssize_t>(got, 0));
      const std::size_t frames = have / FRAME_BYTES;
      owed -= frames;
      // With a silent writer the debt grows by 480 a turn: five turns reach 2400, still tolerated,
      // and the sixth makes 2880, so 480 frames become silence and 2400 stay owed.
      const std::size_t underrun = owed > LATE_FRAMES_TOLERATED ? owed - LATE_FRAMES_TOLERATED : 0;
      owed -= underrun;
      {
        std::lock_guard lock(mutex);
        for (std::size_t frame = 0; frame < frames; ++frame) {
          left.push_back(s16_sample(&bytes[frame * FRAME_BYTES]));
          right.push_back(s16_sample(&bytes[frame * FRAME_BYTES + 2]));
        }
        if (underrun > 0) {
          // Must come before silent_frames and the vectors grow: at this point the difference is
          // exactly the number of written frames, this turn's included.
          underruns.push_back({left.size() - silent_frames, underrun});
          silent_frames += underrun;
          left.resize(left.size() + underrun, 0.0f);
          right.resize(right.size() + underrun, 0.0f);
        }
      }
      consumed.notify_all();
      // 1922 bytes make 480 frames and leave 2 bytes, which move to the front so that the next
      // read completes their frame.
      carried = have % FRAME_BYTES;
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(frames * FRAME_BYTES), carried,
                  bytes.begin());
    }
  }

  // Under `mutex`.
  std::size_t written_count() const { return left.size() - silent_frames; }

  // Waits until `count()` (frames, read under `mutex`) reaches `to`, or until 10 s past the time
  // the frames still missing take to play. Returns holding `mutex`.
  std::unique_lock<std::mutex> wait_until_counted(std::size_t to,
                                                  const std::function<std::size_t()>& count) const {
    std::unique_lock lock(mutex);
    // The min keeps the unsigned subtraction from wrapping when the count is already past `to`.
    const auto frames_left = static_cast<double>(to - std::min(to, count()));
    const auto limit = std::chrono::steady_clock::now() + 10s +
                       std::chrono::duration<double>(frames_left / CAPTURE_FORMAT.sample_rate);
    // The mutex is released while waiting, so the reader can append. The result is not reported,
    // so callers clip their range to what has arrived.
    consumed.wait_until(lock, limit, [&] { return count() >= to; });
    return lock;
  }

  // Written frames [from, to), the underruns' silence left out. Under `mutex`; the frames are
  // there.
  CapturedAudio written_frames(std::size_t from, std::size_t to) const {
    CapturedAudio audio;
    std::size_t next = from;
    std::size_t silence_before_next = 0;
    const auto copy_until = [&](std::size_t end) {
      for (; next < end; ++next) {
        audio.left.push_back(left[next + silence_before_next]);
        audio.right.push_back(right[next + silence_before_next]);
      }
    };
    // Example: 480 silent frames after written frame 1000, asked for [900, 1100). Frames 900 to
    // 999 are copied from the same indices, then 1000 to 1099 from 1480 to 1579.
    for (const Underrun& underrun : underruns) {
      if (underrun.written_before >= to) break;
      // For an underrun before `from` the max leaves `next` in place: nothing is copied and only
      // its silence is added to the offset.
      copy_until(std::max(next, underrun.written_before));
      silence_before_next += underrun.frames;
    }
    copy_until(to);
    return audio;
  }

  const std::filesystem::path fifo;
  // Set before the thread starts and closed after it has ended, so it needs no lock.
  int fd = -1;
  // Joinable exactly while plugged in; stop() and plug_in() go by that.
  std::jthread thread;
  mutable std::mutex mutex;
  mutable std::condition_variable consumed;
  std::vector<float> left;  // guarded by mutex
  // Also guarded by mutex, and grown in step with left, so left's size stands for both.
  std::vector<float> right;
  std::vector<Underrun> underruns;  // guarded by mutex, in order
  std::size_t silent_frames = 0;    // guarded by mutex: all the underruns' silence
};

AudioCapture::AudioCapture() : reader_(std::make_unique<Reader>(home_.directory() / "fifo")) {
  home_.write_asoundrc(capture_asoundrc(reader_->fifo));
}

AudioCapture::~AudioCapture() = default;

AudioCapture& AudioCapture::shared() {
  static AudioCapture capture;
  return capture;
}

void AudioCapture::route_this_process() const { home_.route_this_process(); }

std::vector<std::string> AudioCapture::child_environment() const {
  return home_.child_environment();
}

std::size_t AudioCapture::position() const {
  std::lock_guard lock(reader_->mutex);
  return reader_->left.size();
}

CapturedAudio AudioCapture::wait_for(std::size_t from, std::size_t to) const {
  // The lock lives until the return value is built, because the reader's next append may
  // reallocate the vectors being copied.
  const auto lock = reader_->wait_until_counted(to, [&] { return reader_->left.size(); });
  const std::size_t end = std::min(to, reader_->left.size());
  const std::size_t begin = std::min(from, end);
  const auto first = static_cast<std::ptrdiff_t>(begin);
  const auto last = static_cast<std::ptrdiff_t>(end);
  return {{reader_->left.begin() + first, reader_->left.begin() + last},
          {reader_->right.begin() + first, reader_->right.begin() + last}};
}

CapturedAudio AudioCapture::record(double seconds) const {
  // Audio still waiting in the FIFO at this moment falls inside the recording.
  const std::size_t from = position();
  return wait_for(from, from + static_cast<std::size_t>(seconds * CAPTURE_FORMAT.sample_rate));
}

std::size_t AudioCapture::written() const {
  std::lock_guard lock(reader_->mutex);
  return reader_->written_count();
}

CapturedAudio AudioCapture::wait_for_written(std::size_t from, std::size_t to) const {
  const auto lock = reader_->wait_until_counted(to, [&] { return reader_->written_count(); });
  const std::size_t end = std::min(to, reader_->written_count());
  return reader_->written_frames(std::min(from, end), end);
}

void AudioCapture::unplug() { reader_->stop(); }

void AudioCapture::plug_in() {
  // Does nothing while the reader runs. After a stop the vectors are kept and the clock starts
  // afresh, so the time spent unplugged takes up no frames.
  if (!reader_->thread.joinable()) reader_->start();
}

NoAudioDevice::NoAudioDevice() { home_.write_asoundrc(NO_DEVICE_ASOUNDRC); }

double rms(std::span<const float> samples) {
  if (samples.empty()) return 0.0;
  double sum = 0.0;
  for (float sample : samples) sum += static_cast<double>(sample) * sample;
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

// n crossings span n - 1 periods. At 48000 Hz, crossings at 50, 150 and 250 give 2 * 48000 / 200 =
// 480 Hz.
double dominant_frequency(std::span<const float> samples, std::uint32_t sample_rate) {
  std::optional<double> first_crossing;
  double last_crossing = 0.0;
  std::size_t crossings = 0;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    if (samples[i - 1] < 0.0f && samples[i] >= 0.0f) {
      // Linear interpolation between the two samples places the crossing within a sample.
      const double at = static_cast<double>(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]);
      if (!first_crossing) first_crossing = at;
      last_crossing = at;
      ++crossings;
    }
  }
  if (crossings < 2) return 0.0;
  return static_cast<double>(crossings - 1) * sample_rate / (last_crossing - *first_crossing);
}

std::optional<std::size_t> first_audible(std::span<const float> samples, float threshold) {
  const auto found =
      std::ranges::find_if(samples, [&](float sample) { return std::abs(sample) > threshold; });
  if (found == samples.end()) return std::nullopt;
  return static_cast<std::size_t>(found - samples.begin());
}

std::optional<std::size_t> last_audible(std::span<const float> samples, float threshold) {
  // Counting i from size down to 1 and using i - 1 keeps the unsigned index from wrapping, and an
  // empty span falls through to nullopt.
  for (std::size_t i = samples.size(); i > 0; --i) {
    if (std::abs(samples[i - 1]) > threshold) return i - 1;
  }
  return std::nullopt;
}

ToneSource::ToneSource(double frequency, float amplitude, AudioFormat format,
                       std::optional<std::size_t> frames)
    : frequency_(frequency), amplitude_(amplitude), format_(format), frames_left_(frames) {}

ToneSource& ToneSource::then_switch_to(AudioFormat next, std::size_t frames_before) {
  switch_ = {{next, frames_before}};
  return *this;
}

AudioFormat ToneSource::format() const { return format_; }

// Fills whole frames and returns samples, 0 once the tone is used up. A read stops at the pending
// switch, so one call never mixes two formats.
std::size_t ToneSource::read(std::span<float> out) {
  std::size_t frames = out.size() / format_.channels;
  if (frames_left_) frames = std::min(frames, *frames_left_);
  if (switch_) frames = std::min(frames, switch_->second);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    const auto value = static_cast<float>(amplitude_ * std::sin(2.0 * std::numbers::pi * phase_));
    std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(frame * format_.channels),
                format_.channels, value);
    // The phase is in cycles, not frames, so the tone carries on smoothly when the sample rate
    // changes. Dropping whole cycles keeps it precise in a long tone.
    phase_ = std::fmod(phase_ + frequency_ / format_.sample_rate, 1.0);
  }
  // Taken before the switch below, which may change the channel count.
  const std::size_t written = frames * format_.channels;
  if (frames_left_) *frames_left_ -= frames;
  if (switch_ && (switch_->second -= frames) == 0) {
    format_ = switch_->first;
    switch_.reset();
  }
  return written;
}

}  // namespace pellowin::test
