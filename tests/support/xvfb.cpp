/*
 * Starts an X server as a child process and inspects or drives its windows, partly through shell
 * tools and partly through Xlib calls looked up at run time. The constructor blocks until the
 * server has reported its display number, and that number is how every later step reaches the
 * server. Window ids travel as text, from the search for a title to the calls that read pixels,
 * ask for a close or count damage. Each Xlib helper opens its own short connection and closes it
 * when done, whereas a damage watch keeps one open, because its events arrive on that connection.
 */
#include "support/xvfb.h"

#include <X11/Xlib.h>
#include <X11/extensions/damagewire.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace pellowin::test {
namespace {

// Reads the display number Xvfb writes to -displayfd once it is ready.
std::string read_display_number(int fd) {
  // Reads one byte at a time up to the newline. A child that exits without reporting ends the loop
  // at end of file, and the empty result tells the constructor that startup failed.
  std::string number;
  char c = 0;
  while (read(fd, &c, 1) == 1 && c != '\n') number += c;
  return number;
}

// The X libraries are loaded at run time, as SDL does, so the tests need no link-time X
// dependency.
class SharedLibrary {
 public:
  explicit SharedLibrary(const char* file)
      : file_(file), handle_(dlopen(file, RTLD_NOW | RTLD_LOCAL)) {
    // Throwing here means the destructor does not run, so dlclose never sees a null handle.
    if (handle_ == nullptr) throw std::runtime_error(std::string("cannot load ") + file);
  }
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  ~SharedLibrary() { dlclose(handle_); }
  // Function is a plain function type, such as int(Display*). dlsym knows no types, so the
  // signature spelled at the call must match the library's. The pointer is valid only while this
  // object keeps the library loaded.
  template <typename Function>
  Function* get(const char* name) const {
    void* symbol = dlsym(handle_, name);
    if (symbol == nullptr) throw std::runtime_error(std::string(file_) + " lacks " + name);
    return reinterpret_cast<Function*>(symbol);
  }

 private:
  // A pointer, not a copy: the name must outlive this object, as the string literals used here do.
  const char* file_;
  void* handle_;
};

constexpr const char* LIBX11 = "libX11.so.6";

}  // namespace

Xvfb::Xvfb() {
  int ready[2];
  if (pipe(ready) != 0) throw std::runtime_error("cannot create a pipe for Xvfb");
  const std::string fd_text = std::to_string(ready[1]);
  // The child inherits the pipe's write end under the same number, so that number can be passed as
  // text. With -noreset the server keeps its state when its last client disconnects, which
  // add_keys_for relies on: it closes its connection and the new keys must stay.
  std::vector<std::string> args = {"Xvfb",        "-displayfd", fd_text, "-screen", "0",
                                   "1024x768x24", "-nolisten",  "tcp",   "-noreset"};
  std::vector<char*> argv;
  // These pointers refer into the strings of args, which must stay unchanged until the spawn.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, ready[0]);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const int failed = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its copy of the write end before reading. Otherwise a child that died
  // early would never produce end of file and the read would hang.
  close(ready[1]);
  if (failed != 0) {
    close(ready[0]);
    throw std::runtime_error("cannot start Xvfb");
  }
  const std::string number = read_display_number(ready[0]);
  close(ready[0]);
  if (number.empty()) throw std::runtime_error("Xvfb did not report a display");
  display_ = ":" + number;
}

Xvfb::~Xvfb() {
  kill(pid_, SIGTERM);
  int status = 0;
  // Waiting reaps the child, so the server is gone once the destructor returns.
  waitpid(pid_, &status, 0);
}

std::vector<std::string> Xvfb::child_environment() const { return {"DISPLAY=" + display_}; }

// The exit status is dropped and error output discarded, so a command that fails shows up only as
// missing output; callers test for that.
std::string Xvfb::tool_output(const std::string& command) const {
  const std::string line = "DISPLAY=" + display_ + " " + command + " 2>/dev/null";
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(line.c_str(), "r"), &pclose);
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::string output;
  std::array<char, 4096> buffer;
  while (const size_t got = fread(buffer.data(), 1, buffer.size(), pipe.get())) {
    output.append(buffer.data(), got);
  }
  return output;
}

std::optional<std::string> Xvfb::wait_for_window(const std::string& title,
                                                 std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The search runs at least once, even with a limit of zero. The anchors in the pattern keep a
  // longer title that merely contains this one from matching.
  do {
    const std::string found = tool_output("xdotool search --onlyvisible --name '^" + title + "$'");
    // xdotool prints one id per line; without a newline, find gives npos and substr keeps the
    // whole text.
    if (!found.empty()) return found.substr(0, found.find('\n'));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

bool Xvfb::window_exists(const std::string& window) const {
  return tool_output("xwininfo -id " + window).find("Window id:") != std::string::npos;
}

namespace {

struct Area {
  int x = 0;
  int y = 0;
  unsigned width = 0;
  unsigned height = 0;
};

// The colours (0xRRGGBB) of `area` of `window`, row by row, or of the whole window when no area
// is given; empty when it cannot be read.
std::vector<std::uint32_t> read_colours(const std::string& display, const std::string& window,
                                        std::optional<Area> area) {
  const SharedLibrary x11(LIBX11);
  auto* open_display = x11.get<Display*(const char*)>("XOpenDisplay");
  auto* get_geometry = x11.get<Status(Display*, Drawable, Window*, int*, int*, unsigned*, unsigned*,
                                      unsigned*, unsigned*)>("XGetGeometry");
  auto* get_image =
      x11.get<XImage*(Display*, Drawable, int, int, unsigned, unsigned, unsigned long, int)>(
          "XGetImage");
  auto* close_display = x11.get<int(Display*)>("XCloseDisplay");

  Display* connection = open_display(display.c_str());
  if (connection == nullptr) throw std::runtime_error("cannot connect to " + display);
  // Base 0 accepts both notations for an id: "4194307" and "0x400003" give the same window.
  const Drawable drawable = std::stoul(window, nullptr, 0);
  std::vector<std::uint32_t> colours;
  if (!area) {
    Window root = 0;
    int x = 0;
    int y = 0;
    unsigned border = 0;
    unsigned depth = 0;
    Area whole;
    if (get_geometry(connection, drawable, &root, &x, &y, &whole.width, &whole.height, &border,
                     &depth) != 0) {
      area = whole;
    }
  }
  if (area) {
    if (XImage* image = get_image(connection, drawable, area->x, area->y, area->width, area->height,
                                  AllPlanes, ZPixmap)) {
      // Row by row, so the pixel at (x, y) of the area ends up at index y * width + x.
      for (unsigned row = 0; row < area->height; ++row) {
        for (unsigned column = 0; column < area->width; ++column) {
          // The image carries its own accessor functions, so none need looking up in the library.
          // The mask drops the bits above the 24 colour bits: 0xff336699 becomes 0x336699.
          colours.push_back(static_cast<std::uint32_t>(image->f.get_pixel(image, column, row)) &
                            0xffffffu);
        }
      }
      image->f.destroy_image(image);
    }
  }
  close_display(connection);
  return colours;
}

}  // namespace

// Coordinates are relative to the window. The result 0 stands for black and also for a pixel that
// could not be read.
std::uint32_t Xvfb::pixel(const std::string& window, int x, int y) const {
  const auto colours = read_colours(display_, window, Area{x, y, 1, 1});
  return colours.empty() ? 0 : colours.front();
}

std::vector<std::uint32_t> Xvfb::pixels(const std::string& window) const {
  return read_colours(display_, window, std::nullopt);
}

// Returns without waiting for the client to react, so a caller must still wait for the window to
// go.
void Xvfb::send_close_request(const std::string& window) const {
  const SharedLibrary x11(LIBX11);
  auto* open_display = x11.get<Display*(const char*)>("XOpenDisplay");
  auto* intern_atom = x11.get<Atom(Display*, const char*, Bool)>("XInternAtom");
  auto* send_event = x11.get<Status(Display*, Window, Bool, long, XEvent*)>("XSendEvent");
  auto* flush = x11.get<int(Display*)>("XFlush");
  auto* close_display = x11.get<int(Display*)>("XCloseDisplay");

  Display* connection = open_display(display_.c_str());
  if (connection == nullptr) throw std::runtime_error("cannot connect to " + display_);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = std::stoul(window, nullptr, 0);
  event.xclient.message_type = intern_atom(connection, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(intern_atom(connection, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window,
  // whatever events it has selected.
  send_event(connection, event.xclient.window, False, NoEventMask, &event);
  flush(connection);
  close_display(connection);
}

namespace {

// The code points of UTF-8 `text`, which must be valid.
std::vector<char32_t> code_points(const std::string& text) {
  std::vector<char32_t> points;
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const int length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    // The mask keeps the lead byte's payload bits: 0x1f for two bytes, 0x0f for three, 0x07 for
    // four. Each further byte adds six bits. For C3 A9, 0xc3 & 0x1f is 3, and 3 << 6 | 0x29 gives
    // 0xe9. A sequence cut short makes at() throw.
    char32_t point = length == 1 ? lead : lead & (0x7f >> length);
    for (int i = 1; i < length; ++i) point = point << 6 | (text.at(at + i) & 0x3f);
    points.push_back(point);
    at += length;
  }
  return points;
}

// The keysym that types `point`: Latin-1 characters have their own, the rest the Unicode one.
KeySym keysym_of(char32_t point) {
  const bool latin1 = (point >= 0x20 && point <= 0x7e) || (point >= 0xa0 && point <= 0xff);
  // For example 0xe9 stays 0xe9, while 0x20ac becomes 0x10020ac.
  return latin1 ? point : 0x1000000 | point;
}

}  // namespace

void Xvfb::add_keys_for(const std::string& text) const {
  const SharedLibrary x11(LIBX11);
  auto* open_display = x11.get<Display*(const char*)>("XOpenDisplay");
  auto* display_keycodes = x11.get<int(Display*, int*, int*)>("XDisplayKeycodes");
  auto* get_mapping = x11.get<KeySym*(Display*, KeyCode, int, int*)>("XGetKeyboardMapping");
  auto* change_mapping = x11.get<int(Display*, int, int, KeySym*, int)>("XChangeKeyboardMapping");
  auto* free_data = x11.get<int(void*)>("XFree");
  auto* sync = x11.get<int(Display*, Bool)>("XSync");
  auto* close_display = x11.get<int(Display*)>("XCloseDisplay");

  Display* connection = open_display(display_.c_str());
  if (connection == nullptr) throw std::runtime_error("cannot connect to " + display_);
  int first = 0;
  int last = 0;
  display_keycodes(connection, &first, &last);
  int per_key = 0;
  KeySym* mapping =
      get_mapping(connection, static_cast<KeyCode>(first), last - first + 1, &per_key);
  std::set<KeySym> typed;
  std::vector<int> spare;
  for (int key = first; key <= last; ++key) {
    // The mapping is one flat array with per_key symbols for each keycode. With first 8 and
    // per_key 7, key 10 starts at index 14.
    const KeySym* symbols = mapping + static_cast<std::ptrdiff_t>(key - first) * per_key;
    const bool unused =
        std::all_of(symbols, symbols + per_key, [](KeySym symbol) { return symbol == NoSymbol; });
    if (unused) spare.push_back(key);
    typed.insert(symbols, symbols + per_key);
  }
  free_data(mapping);

  auto next_spare = spare.begin();
  for (const char32_t point : code_points(text)) {
    const KeySym symbol = keysym_of(point);
    // The insert both checks and records, so a character repeated in the text takes one spare key
    // only.
    if (!typed.insert(symbol).second) continue;
    if (next_spare == spare.end()) throw std::runtime_error("no spare key left for " + text);
    // The same symbol on both levels: Shift makes no difference.
    KeySym levels[] = {symbol, symbol};
    change_mapping(connection, *next_spare++, 2, levels, 1);
  }
  // Waits until the server has handled the changes, so the keys exist when this returns.
  sync(connection, False);
  close_display(connection);
}

class DamageWatch::Connection {
 public:
  Connection(const std::string& display_name, const std::string& window)
      : display_(x11_.get<Display*(const char*)>("XOpenDisplay")(display_name.c_str())) {
    if (display_ == nullptr) throw std::runtime_error("cannot connect to " + display_name);
    int event_base = 0;
    int error_base = 0;
    if (!damage_.get<Bool(Display*, int*, int*)>("XDamageQueryExtension")(display_, &event_base,
                                                                          &error_base)) {
      // The destructor does not run when the constructor throws, so the connection is closed by
      // hand.
      close();
      throw std::runtime_error(display_name + " lacks the DAMAGE extension");
    }
    notify_event_ = event_base + XDamageNotify;
    // At this level the server reports each drawing operation without the damage having to be
    // cleared in between.
    damage_.get<XID(Display*, Drawable, int)>("XDamageCreate")(
        display_, std::stoul(window, nullptr, 0), XDamageReportRawRectangles);
    // A visible window starts out damaged in whole: that report is no drawing.
    take_reports();
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Closing the connection frees the damage object, also when the window is gone already (then
  // destroying it would be an X error, which ends the test process).
  ~Connection() { close(); }

  // Reads in the events the server has sent so far; the number of damage reports among them.
  int take_reports() const {
    // The round trip brings in events the server has already produced; False keeps them queued,
    // where True would discard them.
    x11_.get<int(Display*, Bool)>("XSync")(display_, False);
    auto* pending = x11_.get<int(Display*)>("XPending");
    auto* next_event = x11_.get<int(Display*, XEvent*)>("XNextEvent");
    int reports = 0;
    // XNextEvent blocks on an empty queue, hence the check before each call. Events of other types
    // are taken out and not counted.
    while (pending(display_) > 0) {
      XEvent event;
      next_event(display_, &event);
      if (event.type == notify_event_) ++reports;
    }
    return reports;
  }

 private:
  void close() { x11_.get<int(Display*)>("XCloseDisplay")(display_); }

  // The libraries are declared before display_ because its initializer uses x11_. They are also
  // unloaded after the destructor body has closed the connection through them.
  const SharedLibrary x11_{LIBX11};
  const SharedLibrary damage_{"libXdamage.so.1"};
  Display* display_;
  int notify_event_ = 0;
};

DamageWatch::DamageWatch(const Xvfb& xvfb, const std::string& window)
    : connection_(std::make_unique<Connection>(xvfb.display(), window)) {}

// Defined here, where Connection is complete, as the unique_ptr needs that to delete it.
DamageWatch::~DamageWatch() = default;

// The total is cumulative: if 3 reports arrive before one call and 2 before the next, the calls
// return 3 and then 5.
int DamageWatch::reports(std::chrono::milliseconds wait) {
  std::this_thread::sleep_for(wait);
  reports_ += connection_->take_reports();
  return reports_;
}

}  // namespace pellowin::test
