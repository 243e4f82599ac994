#!/usr/bin/env python3
"""Mutation check of the test suite: plants one small, realistic fault at a time in src/, rebuilds,
runs the tests that should notice it, restores the file and reports which tests caught it.

Run from anywhere, on a configured build tree that has been built once:

    nice -n 19 python3 tools/mutation/run.py --build build-mutation

See tools/mutation/README.md.
"""

from __future__ import annotations

import argparse
import dataclasses
import json
import os
import re
import signal
import subprocess
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]


@dataclasses.dataclass(frozen=True)
class Fault:
    id: str
    description: str
    file: str  # relative to the repository
    find: str  # must occur exactly once in the file
    replace: str
    tests: str  # CTest -R regex of the tests expected to catch it


FAULTS = [
    # --- faults an earlier check found uncaught; tests were added for them since ---
    Fault("mpeg-next-frame",
          "MPEG frame detection no longer checks that the next header belongs to the same stream",
          "src/playback/container_detect.cpp",
          "if (!next || !first->same_stream(*next)) return std::nullopt;",
          "if (!next) return std::nullopt;",
          r"^DetectionCuts\."),
    Fault("player-end-signal",
          "a stopped source is marked ended but its end is never signalled to the count",
          "src/playback/audio_player.cpp",
          "      if (stop_switch_) {\n        end();\n        break;",
          "      if (stop_switch_) {\n        ended_ = true;\n        break;",
          r"^(CapturedPlayer|PulledPlayer|PlayerStops)\."),
    Fault("poll-interval",
          "queue poll interval 6 s instead of 5 s",
          "src/app/refresh.h",
          "QUEUE_POLL_INTERVAL{5, 0}",
          "QUEUE_POLL_INTERVAL{6, 0}",
          r"^QueuePoller\."),
    Fault("refresh-delay",
          "refresh after Push/Shift 3 s later instead of 0.5 s",
          "src/app/refresh.h",
          "REFRESH_DELAY{0, 500'000'000}",
          "REFRESH_DELAY{3, 0}",
          r"^PanelRows\.(Push|FailedPush|Shift)"),
    Fault("batch-key-event",
          "the event loop no longer ends its batch after a key event",
          "src/window/event_batch.cpp",
          "    case SDL_KEYDOWN:\n    case SDL_KEYUP:\n",
          "",
          r"^EventBatches\."),
    Fault("demux-other-track",
          "packets of every track are decoded (no filter by stream index)",
          "src/playback/stream_decoder.cpp",
          "      if (packet_->stream_index != track_) continue;\n",
          "",
          r"DecoderFormats.*two_tracks"),
    Fault("http-time-limit",
          "the HTTP client's default time limit 10 s instead of 30 s",
          "src/service/service_client.h",
          "REQUEST_TIME_LIMIT{30'000}",
          "REQUEST_TIME_LIMIT{10'000}",
          r"^ServiceClientTest\.ByDefault"),
    Fault("redirect-drain",
          "a redirect's body is not drained before the next hop",
          "src/service/service_client.cpp",
          "    discard_body(transfer, deadline);\n",
          "",
          r"^ServiceClientTest\.Redirect"),
    Fault("ssl-cert-dir",
          "SSL_CERT_DIR is ignored",
          "src/service/connection_settings.cpp",
          '  settings.ca_dir = environment("SSL_CERT_DIR");\n',
          "",
          r"^RequestsTest\.PushFailureTexts"),
    Fault("request-field-width",
          "the request field's width is never set (the toolkit's default width)",
          "src/ui/request_row.cpp",
          "  ImGui::SetNextItemWidth(std::min(REQUEST_FIELD_WIDTH, "
          "ImGui::GetContentRegionAvail().x));\n",
          "",
          r"^PanelRows\.RequestRow"),
    Fault("ui-log-prefix",
          'a failed Push is logged with a "push failed: " prefix',
          "src/app/radio_controller.cpp",
          "    log_failure(answered.error());",
          '    log_failure("push failed: " + answered.error().text(), answered.error().detail);',
          r"^PanelRows\.FailedPush|^RadioControllerTest\.PushAnswers"),
    Fault("queue-visit-unlocked",
          "QueueList::for_each visits the entries without the lock",
          "src/app/queue_list.cpp",
          "  std::lock_guard guard(shared_->lock);\n  for (const auto& entry",
          "  for (const auto& entry",
          r"^QueueList\."),
    # --- service ---
    Fault("status-500-client",
          "status 500 reported as a client error (off by one)",
          "src/service/service_client.cpp",
          "const bool client = code < 500;",
          "const bool client = code <= 500;",
          r"^RequestsTest\.PushFailureTexts"),
    Fault("redirect-302-post",
          "a POST redirected by 302 keeps its method and body",
          "src/service/urls.cpp",
          '((status == 301 || status == 302) && request.method == "POST")',
          '(status == 301 && request.method == "POST")',
          r"^ServiceClientTest\.RedirectsCarry"),
    Fault("empty-body-length",
          "content-length (and the suppressed fields) only for a non-empty body",
          "src/service/client_worker.cpp",
          "  if (is_posting(request)) {\n    lines.push_back(\"content-length: \"",
          "  if (request.body && !request.body->empty()) {\n    lines.push_back(\"content-length: \"",
          r"^RequestsTest\.PushAndShift"),
    Fault("log-pattern-full",
          "the log's message filter must match the whole message",
          "src/base/log_filter.cpp",
          "re2::RE2::PartialMatch(message, *pattern)",
          "re2::RE2::FullMatch(message, *pattern)",
          r"^(LogFilterPattern|LogEndToEnd)\."),
    Fault("queue-skip-non-string",
          "queue JSON: entries that are not strings are skipped instead of refusing the document",
          "src/service/requests.cpp",
          "if (const auto got = element.get_string().get(text); got != simdjson::SUCCESS) {\n"
          "      return std::unexpected(decode_error(simdjson::error_message(got)));\n"
          "    }",
          "if (element.get_string().get(text) != simdjson::SUCCESS) continue;",
          r"^DecodeQueueDocument\."),
    # --- platform ---
    Fault("no-proxy-upper-case",
          "NO_PROXY in upper case does not count as set",
          "src/platform/internet_settings.cpp",
          'unset(env, {"no_proxy", "NO_PROXY"})',
          'unset(env, {"no_proxy"})',
          r"^InternetSettingsProxy\."),
    Fault("ipv4-block-prefix",
          "a ProxyOverride address wildcard gets the host bits as its prefix length",
          "src/platform/internet_settings.cpp",
          "std::to_string(8 * octets.size())",
          "std::to_string(8 * (4 - octets.size()))",
          r"^InternetSettingsProxyOverride\."),
    Fault("console-colour-order",
          "escape colour bits mapped to console colours without swapping red and blue",
          "src/platform/console_colour.cpp",
          "((colour & 1) != 0 ? CONSOLE_RED : 0) |\n"
          "                                        ((colour & 2) != 0 ? CONSOLE_GREEN : 0) |\n"
          "                                        ((colour & 4) != 0 ? CONSOLE_BLUE : 0)",
          "((colour & 1) != 0 ? CONSOLE_BLUE : 0) |\n"
          "                                        ((colour & 2) != 0 ? CONSOLE_GREEN : 0) |\n"
          "                                        ((colour & 4) != 0 ? CONSOLE_RED : 0)",
          r"^ConsoleRuns\."),
    # --- playback ---
    Fault("volume-not-read",
          "the control refresh never reads the volume",
          "src/playback/audio_player.cpp",
          "    gain_ = controls_->read_volume();\n",
          "",
          r"^(PulledPlayer|CapturedPlayer)\.Volume"),
    Fault("stop-not-seen",
          "the control refresh never looks at the source's stop",
          "src/playback/audio_player.cpp",
          "    if (stop_.stop_requested()) stop_switch_ = true;\n",
          "",
          r"^(CapturedPlayer|PulledPlayer|PlayerStops)\."),
    Fault("mono-matrix-missing",
          "a mono source is mixed at the library's -3 dB instead of full level on every channel",
          "src/playback/audio_converter.cpp",
          "  if (built && from.channels == 1) built = set_mono_matrix(resampler, to.channels);\n",
          "",
          r"MixesAMonoSource|MonoAtAnotherRate|SourcesOfAnotherFormat"),
    Fault("mix-eight-channels",
          "8 channels (7.1) are cut to their first two instead of mixed by layout (off by one)",
          "src/playback/audio_converter.cpp",
          "if (channels <= MAX_MIXED_CHANNELS && has_default_layout(channels))",
          "if (channels < MAX_MIXED_CHANNELS && has_default_layout(channels))",
          r"^PulledOutput\.|^Formats/UnplayableSource|^CapturedPlayer\.Mono"),
    Fault("ring-end-not-kept",
          "the byte ring reads its source again after the source's end or failure",
          "src/playback/byte_ring.cpp",
          "  if (last_word_) return *last_word_;\n",
          "",
          r"DecoderEnds|^DetectionRing\.|^PlayStream\.AStalled"),
    Fault("buffer-rule-tie",
          "the device buffer rule rounds a tie up instead of down",
          "src/playback/audio_device.cpp",
          "return target - lower <= upper - target ? lower : upper;",
          "return target - lower < upper - target ? lower : upper;",
          r"^BufferFrames\."),
    Fault("iso-box-offset",
          "ISO media (MP4) detected at its ftyp tag instead of the box's size field before it",
          "src/playback/stream_formats.h",
          'Container::IsoMedia, Recognition::Magic, "ftyp", 4,',
          'Container::IsoMedia, Recognition::Magic, "ftyp", 0,',
          r"^Detection(Cuts|Offsets)\.|DecoderFormats.*_(mp4|mov)"),
    # --- app ---
    Fault("fetch-keeps-list",
          "a failed queue fetch keeps the old list instead of emptying it",
          "src/app/refresh.cpp",
          "  queue.replace(entries ? std::move(*entries) : std::vector<std::string>{});",
          "  if (entries) queue.replace(std::move(*entries));",
          r"^FetchQueueTest\."),
    Fault("starter-cancel-no-stop",
          "cancelling the stream starter never stops the start in progress",
          "src/app/stream_starter.cpp",
          "  if (in_progress) in_progress->request_stop();\n",
          "",
          r"^ControlsTest\.AStreamTrickling"),
    # --- ui ---
    Fault("keypad-enter",
          "keypad Enter no longer activates the focused button",
          "src/ui/keyboard.cpp",
          "is_down(ImGuiKey_Enter) || is_down(ImGuiKey_KeyPadEnter)",
          "is_down(ImGuiKey_Enter)",
          r"^PanelRows\.SpaceAndEnter"),
    Fault("label-ignores-start",
          'the button reads "Play" while a start is still connecting',
          "src/app/radio_controller.cpp",
          "  if (starter_.starting()) return PlaybackState::Starting;\n",
          "",
          r"^RadioControllerTest\.PlayStarts|^PanelRows\.PlayStarts|"
          r"^ControlsTest\.AStreamTrickling"),
    Fault("quality-no-stop",
          "another quality starts the new stream without stopping the one playing",
          "src/app/radio_controller.cpp",
          "  app_.player.request_stop();\n  starter_.start(quality);",
          "  starter_.start(quality);",
          r"^RadioControllerTest\.ChoosingAnotherQuality|^PanelRows\.QualityChange|"
          r"^ControlsTest\.(ChoosingLq|LqChosen)"),
    Fault("request-field-120",
          "the request field's desired width 120 instead of 150",
          "src/ui/request_row.h",
          "REQUEST_FIELD_WIDTH = 150.0f;",
          "REQUEST_FIELD_WIDTH = 120.0f;",
          r"^PanelRows\.RequestRow"),
    Fault("present-never-on-idle",
          "an idle wake never presents, even when the panel changed",
          "src/window/window.cpp",
          "if (!idle_wake || fingerprint != presented) {",
          "if (!idle_wake) {",
          r"^WindowPresentsTest\."),
    Fault("present-always",
          "every idle wake presents, changed or not",
          "src/window/window.cpp",
          "if (!idle_wake || fingerprint != presented) {",
          "if (true) {",
          r"^WindowPresentsTest\."),
    # --- the HTTP worker's nap ---
    Fault("nap-no-low-water-wake",
          "a reader falling below the low-water mark does not wake the napping worker",
          "src/service/transfer.cpp",
          "    low_water_ = 0;\n    wake = true;",
          "    low_water_ = 0;",
          r"^ServiceClientTest\.AReaderWithTheBurst"),
    # --- main ---
    Fault("close-any-window",
          "a close request of any window closes this one",
          "src/window/event_batch.cpp",
          " &&\n          event.window.windowID == window_id);",
          ");",
          r"^EventBatches\."),
    # --- faults planted by a robustness review; each has a test of its own now ---
    Fault("status-400-success",
          "a status of exactly 400 counted as success",
          "src/service/service_client.cpp",
          "if (code < 400 || code > 599) return {};",
          "if (code <= 400 || code > 599) return {};",
          r"^RequestsTest\.PushFailureTextsAndCauses$"),
    Fault("append-unlocked",
          "a source appended to the player's queue without the queue's lock",
          "src/playback/audio_player.cpp",
          "  std::lock_guard lock(shared.queue->mutex);\n  shared.queue->entries.push_back",
          "  shared.queue->entries.push_back",
          r"^PlayerQueue\."),
    Fault("mpeg2-frame-size",
          "MPEG-2 and 2.5 layer III frames sized as MPEG-1 frames",
          "src/playback/container_detect.cpp",
          "length = 72 * bitrate / rate + padding;",
          "length = 144 * bitrate / rate + padding;",
          r"^DetectionCuts\."),
    Fault("stream-keeps-start-deadline",
          "a started stream keeps the start's deadline for every later read",
          "src/playback/stream_source.cpp",
          "  body.end_start();\n",
          "",
          r"^PlayStream\.APacedStream"),
    Fault("cancelled-start-logged",
          "a start cut short by Stop, a quality change or the close is logged as a failure",
          "src/app/stream_starter.cpp",
          "if (!played && !stop.stop_requested())",
          "if (!played)",
          r"^RadioControllerTest\.AStartCutShortLeavesNoRecord$"),
    Fault("one-frame-after-input",
          "one frame drawn after each input instead of three",
          "src/window/window.cpp",
          "constexpr int FRAMES_AFTER_INPUT = 3;",
          "constexpr int FRAMES_AFTER_INPUT = 1;",
          r"^ControlsTest\.AClickOnTheSelectorShowsItsListAtOnce$"),
    Fault("rtl-wrong-index",
          "a right-to-left line classifies each character at its stored index, not its visual one",
          "src/ui/shown_text.cpp",
          "types_[order_[i]]",
          "types_[i]",
          r"VisualOrder"),
    Fault("ui-font-before-arabic",
          "the UI font's ranges end before the Arabic block",
          "src/window/glyph_atlas.cpp",
          "0x0370, 0x06FF,",
          "0x0370, 0x05FF,",
          r"^GlyphAtlasTest\.UnshapedArabic"),
    Fault("environment-after-threads",
          "start-up names the program in its environment after the client's thread has started",
          "src/main/main.cpp",
          "  std::string startup_id = prepare_desktop_identity(APP_NAME);\n"
          "  log_init();\n"
          "  const ServiceClient client = create_client();\n",
          "  log_init();\n"
          "  const ServiceClient client = create_client();\n"
          "  std::string startup_id = prepare_desktop_identity(APP_NAME);\n",
          r"^EnvironmentTest\."),
]


class Interrupted(Exception):
    pass


def on_terminate(signum, frame):
    raise Interrupted(f"signal {signum}")


def run(command: list[str], log) -> tuple[int, str]:
    """Runs `command` in the repository; its exit code and output, which also go to `log`.
    On an interruption its whole process group ends with it: ctest's test processes too."""
    process = subprocess.Popen(command, cwd=REPO, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True, errors="replace",
                               start_new_session=True)
    try:
        output, _ = process.communicate()
    except BaseException:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
        raise
    log.write(f"$ {' '.join(command)}\n{output}\n")
    log.flush()
    return process.returncode, output


TEST_TIME_LIMIT = 120  # seconds


def test_names(build: Path, regex: str) -> list[str]:
    listing = subprocess.run(["ctest", "--test-dir", str(build), "-N", "-R", regex,
                              "--show-only=json-v1"], cwd=REPO, capture_output=True, text=True)
    if listing.returncode != 0:
        return []
    return [test["name"] for test in json.loads(listing.stdout)["tests"]]


def run_test(build: Path, name: str, log) -> str | None:
    """Runs one test; None when it passes, else its name and why it failed.

    The tests carry a TIMEOUT property, which --timeout does not override; a stop time two
    minutes ahead does, so that a hanging test costs two minutes."""
    stop_time = time.strftime("%H:%M:%S", time.localtime(time.time() + TEST_TIME_LIMIT))
    code, output = run(["ctest", "--test-dir", str(build), "-R", f"^{re.escape(name)}$", "-j1",
                        "--timeout", str(TEST_TIME_LIMIT), "--stop-time", stop_time,
                        "--output-on-failure"], log)
    failing = failed_tests(output)
    if failing:
        return failing[0]
    return None if code == 0 else f"{name} (ctest exit {code})"


FAILED_LINE = re.compile(r"^\s*\d+ - (\S+).* \(([^()]+)\)\s*$")


def failed_tests(output: str) -> list[str]:
    """The tests CTest lists after "The following tests FAILED:", with why."""
    _, found, rest = output.partition("The following tests FAILED:")
    if not found:
        return []
    names = []
    for line in rest.splitlines()[1:]:
        match = FAILED_LINE.match(line)
        if not match:
            break
        why = match.group(2)
        names.append(match.group(1) + ("" if why == "Failed" else f" ({why})"))
    return names


def tree_is_clean(path: str) -> bool:
    status = subprocess.run(["git", "status", "--porcelain", "--", path], cwd=REPO,
                            capture_output=True, text=True, check=True).stdout
    return status == ""


def check_fault(fault: Fault, build: Path, logs: Path) -> tuple[str, list[str]]:
    """Applies the fault, builds, tests, restores. Returns (outcome, failing tests)."""
    path = REPO / fault.file
    if not tree_is_clean(fault.file):
        return "not run: the file has uncommitted changes", []
    original = path.read_bytes()
    text = original.decode()
    count = text.count(fault.find)
    if count != 1:
        return f"not applicable: the text to find occurs {count} times - fix the fault", []
    with open(logs / f"{fault.id}.log", "w") as log:
        try:
            path.write_text(text.replace(fault.find, fault.replace))
            if run(["cmake", "--build", str(build), "-j1"], log)[0] != 0:
                return "not applicable: the build failed - fix the fault", []
            names = test_names(build, fault.tests)
            if not names:
                return "not applicable: the regex matches no test - fix the fault", []
            failing = []
            for name in names:
                failure = run_test(build, name, log)
                if failure:
                    failing.append(failure)
        finally:
            path.write_bytes(original)  # a new modification time: the next build recompiles it
    return ("caught" if failing else "SURVIVED"), failing


def markdown_row(fault: Fault, outcome: str, failing: list[str], seconds: float) -> str:
    if outcome == "caught":
        shown = ", ".join(failing[:3]) + (f" (+{len(failing) - 3} more)" if len(failing) > 3 else "")
    elif outcome == "SURVIVED":
        shown = "**SURVIVED**"
    else:
        shown = f"_{outcome}_"
    return f"| {fault.id} | {fault.description} | {shown} | {seconds:.0f} s |"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build-mutation",
                        help="a configured and built build tree (default: build-mutation)")
    parser.add_argument("--only", help="comma-separated fault ids")
    parser.add_argument("--list", action="store_true", help="list the faults and exit")
    args = parser.parse_args()

    faults = FAULTS
    if args.only:
        wanted = args.only.split(",")
        unknown = sorted(set(wanted) - {f.id for f in FAULTS})
        if unknown:
            parser.error(f"unknown fault ids: {', '.join(unknown)}")
        faults = [f for f in FAULTS if f.id in wanted]
    if args.list:
        for f in faults:
            count = (REPO / f.file).read_text().count(f.find)
            state = "" if count == 1 else f"   <- the text to find occurs {count} times"
            print(f"{f.id:24} {f.file:40} -R '{f.tests}'{state}\n{'':24} {f.description}")
        return 0

    build = (REPO / args.build).resolve()
    if not (build / "CTestTestfile.cmake").exists():
        parser.error(f"{build} is not a configured build tree")
    logs = build / "mutation-logs"
    logs.mkdir(exist_ok=True)
    signal.signal(signal.SIGTERM, on_terminate)
    signal.signal(signal.SIGHUP, on_terminate)

    rows = []
    survived = 0
    began = time.monotonic()
    try:
        for number, fault in enumerate(faults, 1):
            print(f"[{number}/{len(faults)}] {fault.id}: {fault.description}", flush=True)
            started = time.monotonic()
            outcome, failing = check_fault(fault, build, logs)
            seconds = time.monotonic() - started
            survived += outcome == "SURVIVED"
            print(f"    {outcome}{': ' + ', '.join(failing) if failing else ''} ({seconds:.0f} s)",
                  flush=True)
            rows.append(markdown_row(fault, outcome, failing, seconds))
    except (KeyboardInterrupt, Interrupted):
        print("\ninterrupted: the file under test was restored", file=sys.stderr)
    finally:
        # The build tree holds objects of the last fault: bring it back to the sources.
        with open(logs / "final-build.log", "w") as log:
            run(["cmake", "--build", str(build), "-j1"], log)

    print(f"\n| id | fault | caught by | time |\n|---|---|---|---|")
    print("\n".join(rows))
    print(f"\n{len(rows)} of {len(faults)} faults run, {survived} survived, "
          f"{time.monotonic() - began:.0f} s; logs in {logs}")
    return 1 if survived else 0


if __name__ == "__main__":
    sys.exit(main())
