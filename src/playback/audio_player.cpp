#include "playback/audio_player.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <expected>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/stderr_stream.h"

namespace pellowin {
namespace {

void report_reopen_failure(const OutputOpenError& error) {
  write_stderr_line("audio stream error: the output could not be reopened: " + error.text());
}

// Silence played while the queue is empty, in samples, rounded up to whole frames.
constexpr std::size_t SILENCE_SAMPLES = 512;

struct PlayerControls {
  std::mutex volume_mutex;
  float volume = 1.0f;  // guarded by volume_mutex

  float read_volume() {
    std::lock_guard lock(volume_mutex);
    return volume;
  }
};

// The sources appended and not yet finished, and a wait for none to be left.
class QueuedCount {
 public:
  std::size_t load() const { return count_.load(); }
  void add() { count_.fetch_add(1); }

  // Audio thread, once per source.
  void finish() {
    count_.fetch_sub(1);
    // Taking the lock orders this wake-up after a waiter's check, before its sleep or after it.
    { std::lock_guard lock(mutex_); }
    finished_.notify_all();
  }

  // True once none is left; false when `cancel` is requested first.
  bool wait_for_none(std::stop_token cancel) {
    std::unique_lock lock(mutex_);
    return finished_.wait(lock, cancel, [this] { return count_.load() == 0; });
  }

 private:
  std::atomic<std::size_t> count_{0};
  std::mutex mutex_;
  std::condition_variable_any finished_;
};

// A queued source with its playback state, owned by the audio thread once queued. The controls
// are copied in once per control period, so the sample path takes no lock.
class TrackedSource {
 public:
  // Counted as one of the queue's sources and one of the output's users from here on.
  TrackedSource(std::unique_ptr<Source> source, std::stop_source stop,
                std::shared_ptr<PlayerControls> controls, std::shared_ptr<QueuedCount> queued_count,
                std::shared_ptr<OutputUsers> output_users)
      : source_(std::move(source)),
        stop_(std::move(stop)),
        controls_(std::move(controls)),
        queued_count_(std::move(queued_count)),
        output_users_(std::move(output_users)),
        period_(control_period(source_->format())) {}
  TrackedSource(const TrackedSource&) = delete;
  TrackedSource& operator=(const TrackedSource&) = delete;
  // A source dropped unplayed (the output closed under it) no longer keeps the device.
  ~TrackedSource() {
    if (!ended_) output_users_->remove();
  }

  AudioFormat format() const { return source_->format(); }
  bool ended() const { return ended_; }

  // Counted once, whether the source ends by itself, by a stop or because it cannot be played.
  // Its stop is spent from here on: the player forgets it.
  void end() {
    if (ended_) return;
    ended_ = true;
    stop_.request_stop();
    queued_count_->finish();
    output_users_->remove();
  }

  // Reads in steps that end at the next control refresh, rounded up to a whole frame so that a
  // stop never cuts a frame in half.
  std::size_t read(std::span<float> out) {
    const AudioFormat asked = source_->format();
    const std::size_t channels = std::max<std::size_t>(1, asked.channels);
    std::size_t done = 0;
    while (done < out.size() && !ended_) {
      if (until_refresh_ == 0) refresh_controls();
      if (stop_switch_) {
        end();
        break;
      }
      const std::size_t step = std::min(out.size() - done, round_up(until_refresh_, channels));
      const std::span<float> block = out.subspan(done, step);
      const std::size_t got = source_->read(block);
      if (got == 0) {
        end();
        break;
      }
      for (float& sample : block.first(got)) sample *= gain_;
      until_refresh_ -= std::min(got, until_refresh_);
      done += got;
      if (got < step || source_->format() != asked) break;  // the caller looks at the format again
    }
    return done;
  }

 private:
  static std::size_t round_up(std::size_t samples, std::size_t channels) {
    return (samples + channels - 1) / channels * channels;
  }

  void refresh_controls() {
    if (stop_.stop_requested()) stop_switch_ = true;
    gain_ = controls_->read_volume();
    until_refresh_ = period_;
  }

  std::unique_ptr<Source> source_;
  std::stop_source stop_;
  std::shared_ptr<PlayerControls> controls_;
  std::shared_ptr<QueuedCount> queued_count_;
  std::shared_ptr<OutputUsers> output_users_;
  const std::size_t period_;
  std::size_t until_refresh_ = 0;  // the first sample pulled refreshes first
  bool stop_switch_ = false;
  float gain_ = 1.0f;
  bool ended_ = false;
};

struct SourceQueue {
  std::mutex mutex;
  std::deque<std::unique_ptr<TrackedSource>> entries;  // guarded by mutex
  bool keep_alive = true;                              // guarded by mutex
};

// The queue's output as the mixer sees it: the queued sources one after the other, silence
// while there is none (keep-alive), the end once keep-alive is off and nothing is left.
class QueueOutput final : public Source {
 public:
  QueueOutput(std::shared_ptr<SourceQueue> queue, AudioFormat output_format)
      : queue_(std::move(queue)), output_format_(output_format), silence_format_(output_format) {}

  AudioFormat format() const override { return current_ ? current_->format() : silence_format_; }

  // Hands out one piece at a time, all in the format reported before the call. When a piece ends
  // before giving anything and the next one has another format, one frame of silence stands in
  // (an empty read would mean the end).
  std::size_t read(std::span<float> out) override {
    const AudioFormat asked = format();
    while (true) {
      std::size_t got = 0;
      if (current_) {
        got = current_->read(out);
        if (current_->ended()) advance();
      } else if (silence_left_ > 0) {
        // A block of silence ends when a sample is asked of it past its end: a source appended
        // meanwhile plays from that sample on.
        got = std::min(silence_left_, out.size());
        std::ranges::fill(out.first(got), 0.0f);
        silence_left_ -= got;
      } else if (!advance()) {
        return 0;
      }
      if (got > 0) return got;
      if (format() != asked) {
        std::ranges::fill(out.first(asked.channels), 0.0f);
        return asked.channels;
      }
    }
  }

  // The mixer cannot convert the current entry: it ends as if it had ended by itself, and the
  // queue goes on, with silence in the output's own format if nothing else is queued.
  bool skip_unplayable() override {
    if (current_) current_->end();
    return advance(output_format_);
  }

 private:
  // Moves on to the next entry, or to silence (in the format of what just ended, when it has
  // one); false when the queue's output has ended.
  bool advance() { return advance(format()); }
  bool advance(AudioFormat ended_format) {
    const std::unique_ptr<TrackedSource> finished = std::move(current_);  // dropped after unlocking
    std::lock_guard lock(queue_->mutex);
    if (!queue_->entries.empty()) {
      current_ = std::move(queue_->entries.front());
      queue_->entries.pop_front();
      return true;
    }
    if (!queue_->keep_alive) return false;
    if (ended_format.channels > 0 && ended_format.sample_rate > 0) silence_format_ = ended_format;
    const std::size_t channels = silence_format_.channels;
    silence_left_ = (SILENCE_SAMPLES + channels - 1) / channels * channels;
    return true;
  }

  std::shared_ptr<SourceQueue> queue_;
  const AudioFormat output_format_;
  std::unique_ptr<TrackedSource> current_;
  AudioFormat silence_format_;
  std::size_t silence_left_ = 0;
};

}  // namespace

struct AudioPlayer::Shared {
  explicit Shared(AudioOutput audio_output) : output(std::move(audio_output)) {}

  AudioOutput output;
  std::shared_ptr<SourceQueue> queue = std::make_shared<SourceQueue>();
  std::shared_ptr<PlayerControls> controls = std::make_shared<PlayerControls>();
  std::shared_ptr<QueuedCount> queued_count = std::make_shared<QueuedCount>();
  std::mutex stops_mutex;
  std::vector<std::stop_source> stops;  // guarded by stops_mutex: of the sources not yet stopped
  std::atomic<bool> stopped{false};     // a stop was requested after the last append
};

std::size_t control_period(AudioFormat format) {
  const float samples = static_cast<float>(format.channels) *
                        static_cast<float>(format.sample_rate) * CONTROL_PERIOD_SECONDS;
  return std::max<std::size_t>(1, static_cast<std::size_t>(samples));
}

AudioPlayer attach_player(const AudioOutput& output) {
  auto shared = std::make_shared<AudioPlayer::Shared>(output);
  output.add_to_mixer(std::make_shared<QueueOutput>(shared->queue, output.format()));
  return AudioPlayer(std::move(shared));
}

AudioPlayer::AudioPlayer(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
AudioPlayer::AudioPlayer(AudioPlayer&&) noexcept = default;
AudioPlayer& AudioPlayer::operator=(AudioPlayer&&) noexcept = default;

AudioPlayer::~AudioPlayer() {
  if (!shared_) return;
  {
    std::lock_guard lock(shared_->queue->mutex);
    shared_->queue->keep_alive = false;
  }
  request_stop();
}

void AudioPlayer::enqueue_source(std::unique_ptr<Source> source, std::stop_source stop) {
  Shared& shared = *shared_;
  // The stopped sources end at their next refresh whatever happens here; waiting for them keeps
  // the count to the sources that will still play.
  if (shared.stopped.load() && !shared.queued_count->wait_for_none(stop.get_token())) return;
  {
    // A stop requested from here on sees this source, so none is lost.
    std::lock_guard lock(shared.stops_mutex);
    if (stop.stop_requested()) return;
    std::erase_if(shared.stops,
                  [](const std::stop_source& spent) { return spent.stop_requested(); });
    shared.stops.push_back(stop);
    shared.stopped.store(false);
  }
  shared.queued_count->add();
  // A device that cannot be opened again leaves the output lost, as after a loss while playing:
  // the window shows Play and the next Play tries again.
  if (auto woken = shared.output.add_user(); !woken) report_reopen_failure(woken.error());
  auto tracked =
      std::make_unique<TrackedSource>(std::move(source), std::move(stop), shared.controls,
                                      shared.queued_count, shared.output.users());
  std::lock_guard lock(shared.queue->mutex);
  shared.queue->entries.push_back(std::move(tracked));
}

void AudioPlayer::request_stop() {
  std::vector<std::stop_source> stopping;
  {
    std::lock_guard lock(shared_->stops_mutex);
    shared_->stopped.store(true);
    stopping.swap(shared_->stops);
  }
  // Also ends the reads that the sources' decoders wait in.
  for (std::stop_source& stop : stopping) stop.request_stop();
}

std::size_t AudioPlayer::queued_count() const { return shared_->queued_count->load(); }

bool AudioPlayer::stopped() const { return shared_->stopped.load(); }

float AudioPlayer::get_volume() const { return shared_->controls->read_volume(); }

void AudioPlayer::set_volume(float volume) {
  std::lock_guard lock(shared_->controls->volume_mutex);
  shared_->controls->volume = volume;
}

bool AudioPlayer::output_lost() const { return shared_->output.device_lost(); }

bool AudioPlayer::restore_output() {
  std::expected<void, OutputOpenError> opened;
  if (shared_->output.device_lost()) {
    request_stop();  // nothing pulled what is queued to its end
    opened = shared_->output.reopen();
  } else {
    // Opens the device now, while the stream is being asked for, if it was closed for idleness.
    opened = shared_->output.wake();
  }
  if (!opened) report_reopen_failure(opened.error());
  return opened.has_value();
}

}  // namespace pellowin
