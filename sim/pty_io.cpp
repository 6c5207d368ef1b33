/*
 * Opens a pseudo-terminal for the simulated modem and carries the simulator's output over it on
 * the real clock. PseudoTerminal opens the master side and opens the terminal side itself. It puts
 * the terminal in raw mode, makes the master non-blocking and points `link` at the terminal's
 * name. PtyIo is the SimIo over that master. Send queues bytes and writes what the master takes,
 * After keeps actions ordered by due time, and RunDue runs the due ones and tells the loop how
 * long it may wait. Record writes tab-separated transcript lines timed from PtyIo's construction.
 */
#include "sim/pty_io.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "sim/simulator.h"

namespace tovalink::sim {

namespace {

// The steady clock does not jump when the wall clock is set, so timer due times and transcript
// offsets only move forward.
int64_t MonotonicMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Throws what failed with the system's reason, read before anything can change errno.
[[noreturn]] void Fail(const char* what, const std::string& subject) {
  const int error = errno;
  throw std::runtime_error(what + subject + ": " + std::strerror(error));
}

}  // namespace

PseudoTerminal::PseudoTerminal(std::string link) : link_(std::move(link)) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  // The checks short-circuit, so each step runs only after the one before succeeded, and errno
  // still holds the reason of the step that failed.
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    Fail("no pseudo-terminal", "");
  }
  // The name is copied into a string at once, so later ptsname calls cannot change it.
  terminal_ = ptsname(master_);
  keeper_ = ::open(terminal_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (keeper_ < 0) Fail("cannot open ", terminal_);
  termios tio{};
  // Raw mode stops the line discipline from echoing or translating CR and LF, so the module's
  // bytes reach the master unchanged and the simulator does its own echo.
  tcgetattr(keeper_, &tio);
  cfmakeraw(&tio);
  tcsetattr(keeper_, TCSANOW, &tio);
  // With a non-blocking master, a full terminal makes write return at once instead of stalling the
  // single loop.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);

  // symlink fails when the path already exists, so a leftover link of the same name is removed
  // first; a missing one makes this unlink fail harmlessly.
  unlink(link_.c_str());
  if (symlink(terminal_.c_str(), link_.c_str()) != 0) {
    Fail("cannot link ", link_);
  }
  // linked_ makes Hangup and Close each release the descriptors only once, even though the
  // destructor always calls Close.
  linked_ = true;
}

void PseudoTerminal::Hangup() {
  if (!linked_) return;
  ::close(keeper_);
  ::close(master_);
  // Unlike Close, the link is removed without checking where it points.
  unlink(link_.c_str());
  linked_ = false;
}

void PseudoTerminal::Close() {
  if (!linked_) return;
  char target[512];
  // readlink does not terminate the buffer, so the length it returns sets the string's size before
  // comparing it with our terminal's name.
  const ssize_t size = readlink(link_.c_str(), target, sizeof target - 1);
  if (size > 0 && std::string(target, static_cast<size_t>(size)) == terminal_) {
    unlink(link_.c_str());
  }
  ::close(keeper_);
  ::close(master_);
  linked_ = false;
}

PtyIo::PtyIo(int master, std::FILE* transcript) : master_(master), transcript_(transcript) {
  start_ms_ = MonotonicMs();
}

void PtyIo::Send(const std::string& bytes) {
  if (bytes.empty()) return;
  Record("TX", {bytes});
  outgoing_ += bytes;
  Flush();
}

void PtyIo::After(int64_t delay_ms, std::function<void()> action) {
  // sequence_ breaks ties, so two actions due in the same millisecond run in the order they were
  // scheduled.
  timers_.emplace(std::make_pair(MonotonicMs() + delay_ms, sequence_++), std::move(action));
}

void PtyIo::Record(const std::string& kind, const std::vector<std::string>& fields) {
  if (transcript_ == nullptr) return;
  // A line reads as milliseconds since construction, a tab, the kind, then each escaped field
  // after a tab, such as 1503, TX and the sent bytes.
  std::string line = std::to_string(MonotonicMs() - start_ms_) + "\t" + kind;
  for (const std::string& field : fields) line += "\t" + EscapeField(field);
  line += "\n";
  std::fputs(line.c_str(), transcript_);
  // Each line is flushed so the transcript is complete up to the last event even if the process is
  // killed.
  std::fflush(transcript_);
}

void PtyIo::Flush() {
  while (!outgoing_.empty()) {
    // A partial write drops only the bytes taken: with 10 queued and 4 written, 6 stay for the
    // next Flush.
    const ssize_t written = ::write(master_, outgoing_.data(), outgoing_.size());
    if (written <= 0) return;  // full: poll tells when it drains
    outgoing_.erase(0, static_cast<size_t>(written));
  }
}

int PtyIo::RunDue() {
  // The loop goes on until nothing is due, so an action that schedules another with zero delay has
  // it run in this same call.
  for (;;) {
    if (timers_.empty()) return -1;
    auto first = timers_.begin();
    const int64_t wait = first->first.first - MonotonicMs();
    // The wait is capped at one second: a timer due in 2500 ms returns 1000.
    if (wait > 0) return static_cast<int>(std::min<int64_t>(wait, 1000));
    // The action is taken out and erased before it runs, so one that throws is not run again and
    // one that schedules timers works on a map without itself.
    auto action = std::move(first->second);
    timers_.erase(first);
    try {
      action();
    } catch (const std::exception& error) {
      // A message the operator cannot send (a text too long for one) is lost, not the line.
      Record("NOTE", {std::string("a later action failed: ") + error.what()});
    }
  }
}

}  // namespace tovalink::sim
