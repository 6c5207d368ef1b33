// modemsim: a simulated modem on a pseudo-terminal, linked as <dir>/COM<N>, that plays an
// operator from a scenario file, or the modem of a field trace, and writes a transcript of
// the dialogue.

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "modem/trace_format.h"
#include "sim/line_faults.h"
#include "sim/pty_io.h"
#include "sim/replay.h"
#include "sim/scenario.h"
#include "sim/simulator.h"

namespace {

// Set by the SIGTERM and SIGINT handler and read by the main loop; sig_atomic_t keeps the
// handler's write well defined.
volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

const char kUsage[] =
    R"(usage: modemsim [--dir DIR] [--port N] [--scenario FILE.json] [--transcript FILE]
       modemsim [--dir DIR] [--port N] --replay TRACE [--from TIME] [--transcript FILE]

A simulated modem on a pseudo-terminal. It links the terminal as DIR/COM<N>, answers the AT
commands of the module (echo until "ATE0", the set-up commands, the message stores "ME" and
"SM" with PDU listings and deletion, SMS submission, keypad strings, dial and USSD codes, the
SIM-toolkit menu), "ERROR" to what it does not know, and plays the operator from the
scenario. SIGTERM or SIGINT stops it and removes the link.

With --replay it plays instead the modem of a module's field trace (the file NAME.trace in
the module's working folder): each command the module writes is compared with the next
command of the recording and answered with the bytes the real modem sent after it, with
their recorded delays. The first command that differs is reported, on standard output and
in the transcript, with both texts; from then on nothing is answered. A trace may hold
several runs of its module: the replay plays the one that begins at the first opening of the
port, or at the first at or after --from. When it stops, modemsim prints how far the module
followed the recording, and exits 1 when it departed from it.

Options:
  --dir DIR            folder of the link (default: $TOVALINK_PORT_DIR, else the current
                       folder); created when missing
  --port N             the port number: the link is COM<N> (default 1)
  --scenario FILE      a JSON scenario (below); without one the modem answers its defaults
  --replay TRACE       a module's field trace to play back (instead of a scenario)
  --from TIME          with --replay: the run that begins at the first opening of the port
                       at or after TIME (hh:mm, hh:mm:ss or "yyyy-mm-dd hh:mm:ss")
  --transcript FILE    the transcript (default: DIR/modemsim-COM<N>.log)
  --help               this text

Transcript: one line per event, flushed as written:
  <ms since start>\t<kind>\t<field>[\t<field>...]
  kinds: RX (a command received, or a submitted PDU with its Ctrl-Z), TX (bytes sent),
  KEYS (key string), DIAL (dialled or USSD code), SMSPART (number, text, ref/total/seq or
  "-"), SMS (number, whole text once all parts are in), STORE (store, index, sender, text,
  part/parts), DELETE (store, index or "all"), NOTE (text), READY (link, terminal),
  STK (a toolkit event, then its details: STIN? type | STGI type node | SELECT node id
  label | PROMPT node | INPUT node text | DISPLAYED node | ANNOUNCE type node | RESTART |
  HANG node | STALLED command | REFUSED command reason | INPUT CANCELLED node),
  USSD (a session event: OPEN code-or-answer | ANSWER text | CLOSE session-or-none |
  CLOSED why), STOCK (SALE form destination denomination outcome | ASK busy-or-read
  stock), REPLAY (DEPART number recorded-time recorded-command written-command | END
  commands | BEYOND bytes written after the departure or the end).
  Fields escape \\, \t, \r, \n and other bytes outside printable ASCII as \xNN.

Field trace (written by the module; one line per event, "#" lines are comments):
  <yyyy-mm-dd hh:mm:ss.mmm>\t<ms since the trace began>\t<EVENT>[\t<field>...]
  events: OPEN device baud handshake | OPENFAIL device error | CLOSE | WRITE bytes |
  WRITEFAIL error | READ bytes (one chunk received) | LINE RLSDCHANGE-or-80FULL | GONE.
  Fields escape as the transcript's.

)";

// Reads a whole file as bytes and throws when it cannot be opened; main reports this against the
// scenario path.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  // The environment gives the default folder, and a --dir on the command line replaces it.
  if (const char* env = std::getenv("TOVALINK_PORT_DIR"); env != nullptr) dir = env;
  int port = 1;
  std::string scenario_path;
  std::string replay_path;
  std::string replay_from;
  std::string transcript_path;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the option's argument and moves i past it. A missing argument ends the program at once
    // with status 2.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "modemsim: " << arg << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage << tovalink::sim::ScenarioHelp();
      return 0;
    } else if (arg == "--dir") {
      dir = value();
    } else if (arg == "--port") {
      // atoi gives 0 for text that is not a number, and the check below turns that away.
      port = std::atoi(value().c_str());
    } else if (arg == "--scenario") {
      scenario_path = value();
    } else if (arg == "--replay") {
      replay_path = value();
    } else if (arg == "--from") {
      replay_from = value();
    } else if (arg == "--transcript") {
      transcript_path = value();
    } else {
      std::cerr << "modemsim: unknown option " << arg << " (see --help)\n";
      return 2;
    }
  }
  // Usage errors exit with 2; failing to open the transcript or the terminal exits with 1.
  if (port < 1) {
    std::cerr << "modemsim: --port must be a number from 1\n";
    return 2;
  }
  if (!replay_path.empty() && !scenario_path.empty()) {
    std::cerr << "modemsim: --replay plays a recording, --scenario an operator: give one\n";
    return 2;
  }
  if (!replay_from.empty() && replay_path.empty()) {
    std::cerr << "modemsim: --from chooses the run of a --replay\n";
    return 2;
  }
  if (dir.empty()) dir = ".";
  // The result is ignored, so a folder that already exists is not an error.
  mkdir(dir.c_str(), 0755);
  const std::string link = dir + "/COM" + std::to_string(port);
  if (transcript_path.empty())
    transcript_path = dir + "/modemsim-COM" + std::to_string(port) + ".log";

  // Without --scenario the default Scenario applies and the modem answers with its defaults.
  tovalink::sim::Scenario scenario;
  try {
    if (!scenario_path.empty()) scenario = tovalink::sim::ParseScenario(ReadFile(scenario_path));
  } catch (const std::exception& error) {
    std::cerr << "modemsim: " << scenario_path << ": " << error.what() << "\n";
    return 2;
  }
  std::vector<tovalink::TraceEvent> run;
  if (!replay_path.empty()) {
    std::ifstream in(replay_path, std::ios::binary);
    if (!in) {
      std::cerr << "modemsim: cannot read " << replay_path << "\n";
      return 2;
    }
    // Lines that do not parse are counted in trace.unreadable and only warned about below. RunFrom
    // picks the run to play, and its errors exit with 2 like a bad scenario.
    const tovalink::Trace trace = tovalink::ReadTrace(in);
    try {
      run = tovalink::sim::RunFrom(trace.events, replay_from);
    } catch (const std::exception& error) {
      std::cerr << "modemsim: " << replay_path << ": " << error.what() << "\n";
      return 2;
    }
    if (trace.unreadable > 0) {
      std::cerr << "modemsim: " << replay_path << ": " << trace.unreadable
                << " lines are not trace events and are left out\n";
    }
  }

  // Opened with "w", so an earlier transcript of the same port is replaced. It is opened before
  // the terminal, so no terminal is made when this fails.
  std::FILE* transcript = std::fopen(transcript_path.c_str(), "w");
  if (transcript == nullptr) {
    std::cerr << "modemsim: cannot write " << transcript_path << ": " << std::strerror(errno)
              << "\n";
    return 1;
  }

  std::unique_ptr<tovalink::sim::PseudoTerminal> pty;
  try {
    // The constructor is given the link path. Its exception text is printed and the program exits
    // with 1.
    pty = std::make_unique<tovalink::sim::PseudoTerminal>(link);
  } catch (const std::exception& error) {
    std::cerr << "modemsim: " << error.what() << "\n";
    return 1;
  }
  const std::string& terminal = pty->Terminal();

  // No SA_RESTART flag is set, so a signal during poll makes it return EINTR and the loop reads
  // g_stop again. Ignoring SIGPIPE turns a write to a closed peer into an error instead of the end
  // of the process.
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // io is given the master side and the transcript. It is declared before line, simulator and
  // replay, which are built on it, so it is destroyed after them.
  tovalink::sim::PtyIo io(pty->Master(), transcript);
  // The operator of a scenario behind its line, or the recorded modem of a trace.
  std::unique_ptr<tovalink::sim::LineFaults> line;
  std::unique_ptr<tovalink::sim::Simulator> simulator;
  std::unique_ptr<tovalink::sim::Replay> replay;
  // line is built before the simulator, which is given *line. The unique_ptrs are destroyed in
  // reverse order, so the simulator goes before line.
  if (replay_path.empty()) {
    line = std::make_unique<tovalink::sim::LineFaults>(scenario.line, io);
    simulator = std::make_unique<tovalink::sim::Simulator>(std::move(scenario), *line);
  } else {
    replay = std::make_unique<tovalink::sim::Replay>(run, io, [](const std::string& sentence) {
      std::cout << "modemsim: " << sentence << std::endl;
    });
  }
  io.Record("READY", {link, terminal});
  std::cout << "modemsim: " << link << " -> " << terminal << std::endl;
  if (replay) {
    std::cout << "modemsim: replaying " << replay->Commands() << " commands of " << replay_path
              << (run.empty() ? std::string() : " from " + run.front().when) << std::endl;
  } else {
    simulator->Start();
    line->Start();
  }

  char buffer[4096];
  while (g_stop == 0) {
    // While the scenario's line has vanished, the master is hung up and nothing is read. poll with
    // no descriptors only sleeps 100 ms between checks.
    if (line && line->Vanished()) {
      pty->Hangup();
      ::poll(nullptr, 0, 100);
      continue;
    }
    // RunDue gives poll's timeout in milliseconds, and a negative value becomes one second, so
    // g_stop is checked at least that often.
    const int wait = io.RunDue();
    // POLLOUT is asked for only while io holds output, so poll does not return at once on a
    // writable master with nothing to send.
    pollfd fds{pty->Master(), static_cast<short>(POLLIN | (io.HasOutgoing() ? POLLOUT : 0)), 0};
    const int ready = ::poll(&fds, 1, wait < 0 ? 1000 : wait);
    if (ready < 0) {
      // Any other poll error leaves the loop and goes on to the stop below.
      if (errno == EINTR) continue;
      break;
    }
    // Pending output is flushed before new input is fed.
    if ((fds.revents & POLLOUT) != 0) io.Flush();
    if ((fds.revents & POLLIN) != 0) {
      // A read of zero bytes or an error is ignored, and the loop polls again.
      const ssize_t got = ::read(pty->Master(), buffer, sizeof buffer);
      if (got > 0) {
        const std::string bytes(buffer, static_cast<size_t>(got));
        // The bytes go to whichever player was built, since only one of replay and simulator
        // exists.
        if (replay) {
          replay->Feed(bytes);
        } else {
          simulator->Feed(bytes);
        }
      }
    }
  }

  // Recorded while the transcript is still open, before the terminal is closed and then the
  // transcript.
  io.Record("NOTE", {"stopped"});
  pty->Close();
  std::fclose(transcript);
  if (replay) {
    std::cout << "modemsim: " << replay->Summary() << std::endl;
    // The exit status is 1 only in the Departed state; any other state of the replay exits with 0.
    return replay->state() == tovalink::sim::Replay::State::Departed ? 1 : 0;
  }
  return 0;
}
