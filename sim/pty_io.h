#pragma once
// modemsim's side of a pseudo-terminal: the terminal, linked where the module looks for its
// modem, and the SimIo that runs the simulator (or a replay) over it on the real clock,
// writing the transcript as it goes.
//
// Not thread-safe: modemsim drives both from its one loop.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sim/sim_io.h"

namespace tovalink::sim {

// A pseudo-terminal in raw mode, its terminal side linked as `link`. The terminal side is
// held open here too: that keeps the line alive between the module's opens (otherwise the
// master side reads EIO while no program has the terminal open).
class PseudoTerminal {
 public:
  // Opens the terminal and links it; throws std::runtime_error saying what failed.
  explicit PseudoTerminal(std::string link);
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
  ~PseudoTerminal() { Close(); }

  // The master side, non-blocking: what the modem reads and writes.
  int Master() const { return master_; }
  const std::string& Terminal() const { return terminal_; }
  const std::string& Link() const { return link_; }

  // The modem is gone: the module's side hangs up, and the link goes with it, as the device
  // node of a pulled-out modem does.
  void Hangup();
  // Closes the terminal and removes the link when it is still ours (another modemsim may have
  // taken the name since).
  void Close();

 private:
  std::string link_;
  std::string terminal_;
  int master_ = -1;
  int keeper_ = -1;
  bool linked_ = false;
};

class PtyIo : public SimIo {
 public:
  // Writes to `master` (non-blocking) and the transcript lines to `transcript` (none when
  // null), whose times count from now.
  PtyIo(int master, std::FILE* transcript);

  void Send(const std::string& bytes) override;
  void After(int64_t delay_ms, std::function<void()> action) override;
  void Record(const std::string& kind, const std::vector<std::string>& fields) override;

  // Writes what the terminal takes of the bytes still to go.
  void Flush();
  bool HasOutgoing() const { return !outgoing_.empty(); }
  // Milliseconds until the next timer (-1: none), after running the due ones.
  int RunDue();

 private:
  int master_;
  std::FILE* transcript_;
  int64_t start_ms_ = 0;
  std::string outgoing_;
  uint64_t sequence_ = 0;
  std::multimap<std::pair<int64_t, uint64_t>, std::function<void()>> timers_;
};

}  // namespace tovalink::sim
