// The window loop's batches of input between two frames, over lists of events.
#include "window/event_batch.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <ostream>
#include <vector>

namespace pellowin {
namespace {

// Ends a batch when closed; the table's other window is WINDOW_ID + 1, here 8, so that its close
// can be told from this one's.
constexpr Uint32 WINDOW_ID = 7;

// The braces zero all the other fields, so a test sets just those that matter to it.
SDL_Event event_of(Uint32 type) {
  SDL_Event event{};
  event.type = type;
  return event;
}

SDL_Event window_close(Uint32 window_id) {
  SDL_Event event = event_of(SDL_WINDOWEVENT);
  event.window.event = SDL_WINDOWEVENT_CLOSE;
  event.window.windowID = window_id;
  return event;
}

// Takes batches from `pending` until it is used up or a close ends them: each batch's end and
// the types it handled.
struct Batch {
  BatchEnd end;
  std::vector<Uint32> handled;
  // Compares `handled` in order too, so the same events handled in another order are unequal.
  bool operator==(const Batch&) const = default;
};

// GoogleTest finds this by argument-dependent lookup when an expectation fails, so it has to stay
// in Batch's namespace.
void PrintTo(const Batch& batch, std::ostream* out) {
  // Indexed by the value of `end`: the texts must keep the order of BatchEnd's values, with one
  // for each.
  static constexpr const char* ENDS[] = {"no more events", "frame needed", "close requested"};
  *out << "{" << ENDS[static_cast<int>(batch.end)] << ":" << std::hex;
  for (const Uint32 type : batch.handled) *out << " 0x" << type;
  *out << "}";
}

// `at` outlives each call of take_event_batch, so a batch starts at the event after the last one
// taken: key down, key up, text input give three batches.
std::vector<Batch> batches_of(const std::vector<SDL_Event>& pending) {
  std::size_t at = 0;
  const auto next = [&]() -> std::optional<SDL_Event> {
    // `at` stays at the end, so asking again after the last event gives nullopt again.
    if (at == pending.size()) return std::nullopt;
    return pending[at++];
  };
  std::vector<Batch> batches;
  while (true) {
    Batch batch{BatchEnd::NoMoreEvents, {}};
    batch.end = take_event_batch(
        next, [&](const SDL_Event& event) { batch.handled.push_back(event.type); }, WINDOW_ID);
    // Stored before the end is checked, so the last batch counts even when empty, as after the
    // click's release.
    batches.push_back(batch);
    // The loop ends only because each batch that needs a frame has taken at least one event.
    if (batch.end != BatchEnd::FrameNeeded) return batches;
  }
}

TEST(EventBatches, EndAfterEachKeyOrButtonAndAtACloseOfThisWindow) {
  const struct {
    const char* what;
    std::vector<SDL_Event> pending;
    // `handled` includes the event that ended the batch, but none after a close: the quit case
    // leaves out its SDL_KEYDOWN.
    std::vector<Batch> expected;
  } cases[] = {
      {"a key's press and release arrive together: a frame between them",
       {event_of(SDL_KEYDOWN), event_of(SDL_KEYUP), event_of(SDL_TEXTINPUT)},
       {{BatchEnd::FrameNeeded, {SDL_KEYDOWN}},
        {BatchEnd::FrameNeeded, {SDL_KEYUP}},
        {BatchEnd::NoMoreEvents, {SDL_TEXTINPUT}}}},
      {"a click: a frame after the press, and after the release",
       {event_of(SDL_MOUSEMOTION), event_of(SDL_MOUSEBUTTONDOWN), event_of(SDL_MOUSEBUTTONUP)},
       {{BatchEnd::FrameNeeded, {SDL_MOUSEMOTION, SDL_MOUSEBUTTONDOWN}},
        {BatchEnd::FrameNeeded, {SDL_MOUSEBUTTONUP}},
        {BatchEnd::NoMoreEvents, {}}}},
      {"motion alone: one batch",
       {event_of(SDL_MOUSEMOTION), event_of(SDL_MOUSEMOTION)},
       {{BatchEnd::NoMoreEvents, {SDL_MOUSEMOTION, SDL_MOUSEMOTION}}}},
      {"quit: handled, then nothing more",
       {event_of(SDL_MOUSEMOTION), event_of(SDL_QUIT), event_of(SDL_KEYDOWN)},
       {{BatchEnd::CloseRequested, {SDL_MOUSEMOTION, SDL_QUIT}}}},
      {"this window's close",
       {window_close(WINDOW_ID), event_of(SDL_KEYDOWN)},
       {{BatchEnd::CloseRequested, {SDL_WINDOWEVENT}}}},
      {"another window's close changes nothing",
       {window_close(WINDOW_ID + 1), event_of(SDL_MOUSEMOTION)},
       {{BatchEnd::NoMoreEvents, {SDL_WINDOWEVENT, SDL_MOUSEMOTION}}}},
  };
  for (const auto& c : cases) {
    // The cases share one expectation, so this tells which of them failed.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(batches_of(c.pending), c.expected);
  }
}

}  // namespace
}  // namespace pellowin
