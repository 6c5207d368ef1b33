// The line and the dispatch: bytes in, commands out to the scenario's rules and the command
// families, answers out as the scenario's delivery says.

#include "sim/simulator.h"

#include <regex>
#include <stdexcept>

#include "modem/trace_format.h"

namespace tovalink::sim {

namespace {

std::string StripTrailingSemicolon(std::string command) {
  while (!command.empty() && (command.back() == ';' || command.back() == ' ')) command.pop_back();
  return command;
}

}  // namespace

std::string EscapeField(const std::string& bytes) { return EscapeTraceField(bytes); }

Simulator::Simulator(Scenario scenario, SimIo& io)
    : scenario_(std::move(scenario)),
      io_(io),
      echo_(scenario_.echo),
      store_(scenario_.store),
      toolkit_(scenario_.toolkit, *this, io),
      stock_(scenario_.stock, *this, io),
      dial_codes_(scenario_.dial_rules, *this, io,
                  [this](const std::string& code) { return stock_.Dial(code); }) {
  stores_["ME"];
  stores_["SM"];
  families_ = {&Simulator::SubmitFamily,  &Simulator::StoreFamily, &Simulator::KeypadFamily,
               &Simulator::ToolkitFamily, &Simulator::DialFamily,  &Simulator::ModesFamily};
}

void Simulator::Start() {
  for (const IncomingMessage& message : scenario_.messages) {
    if (message.delay_ms > 0) {
      io_.After(message.delay_ms, [this, message] { Place(message); });
    } else {
      Place(message);
    }
  }
}

void Simulator::Feed(const std::string& bytes) {
  for (char c : bytes) {
    if (echo_) io_.Send(std::string(1, c));
    if (text_for_ != TextFor::Nothing) {
      TakeText(c);
      continue;
    }
    if (c == '\r') {
      std::string line = line_;
      line_.clear();
      while (!line.empty() && (line.front() == '\n' || line.front() == ' ')) line.erase(0, 1);
      if (!line.empty()) Command(line);
    } else if (c != '\n') {
      line_ += c;
    }
  }
}

void Simulator::TakeToolkitText() { text_for_ = TextFor::Toolkit; }

void Simulator::TakeText(char c) {
  const TextFor text_for = text_for_;
  if (c == '\x1A' || c == '\x1B') {
    text_for_ = TextFor::Nothing;
    std::string text;
    text.swap(text_);
    const bool sent = c == '\x1A';
    if (text_for == TextFor::Submission) {
      if (sent) {
        Submitted(text);
      } else {
        io_.Record("NOTE", {"submission cancelled"});
        Ok();
      }
    } else if (sent) {
      io_.Record("RX", {text + "\x1A"});
      toolkit_.Input(text);
    } else {
      io_.Record("RX", {text + "\x1B"});
      toolkit_.InputCancelled();
    }
    return;
  }
  // A PDU is hexadecimal: line breaks and blanks in it are not part of it. A toolkit text is
  // taken as typed.
  if (text_for == TextFor::Submission && (c == '\r' || c == '\n' || c == ' ')) return;
  text_ += c;
}

void Simulator::Command(const std::string& line) {
  io_.Record("RX", {line});
  if (!io_.Hears(line)) return;
  // A command the simulator trips over is answered as a modem would any command it cannot
  // carry out; the simulator goes on.
  try {
    if (ScenarioRule(line)) return;
    const std::string command = StripTrailingSemicolon(line);
    for (Handler family : families_) {
      if ((this->*family)(command)) return;
    }
  } catch (const std::exception& error) {
    io_.Record("NOTE", {std::string("failed on this command: ") + error.what()});
  }
  Error();
}

bool Simulator::ScenarioRule(const std::string& command) {
  for (CommandRule& rule : scenario_.commands) {
    if (rule.times > 0 && rule.used >= rule.times) continue;
    bool matches = false;
    switch (rule.how) {
      case CommandRule::How::Prefix:
        matches = command.starts_with(rule.match);
        break;
      case CommandRule::How::Exact:
        matches = command == rule.match;
        break;
      case CommandRule::How::Regex:
        matches = std::regex_search(command, rule.pattern);
        break;
    }
    if (!matches) continue;
    ++rule.used;
    if (rule.silent) return true;  // the modem did not hear it: nothing changes
    // An answered command still takes its effect on the modem's modes.
    if (command.starts_with("ATE0")) echo_ = false;
    if (command.starts_with("AT+CMGS=")) text_for_ = TextFor::Submission;
    if (command.starts_with("AT+CUSD=2")) dial_codes_.DropSession();
    SendLater(SingleBytes(rule.reply), rule.delivery);
    return true;
  }
  return false;
}

void Simulator::SendLater(const std::string& bytes, const Delivery& delivery) {
  std::vector<std::string> chunks;
  size_t at = 0;
  for (size_t size : delivery.chunks) {
    if (at >= bytes.size()) break;
    chunks.push_back(bytes.substr(at, size));
    at += size;
  }
  const size_t size = delivery.chunk_size == 0 ? bytes.size() : delivery.chunk_size;
  while (at < bytes.size()) {
    chunks.push_back(bytes.substr(at, size));
    at += size;
  }
  int64_t due = delivery.delay_ms;
  for (size_t n = 0; n < chunks.size(); ++n) {
    if (n > 0) due += delivery.chunk_gap_ms;
    if (due == 0) {
      io_.Send(chunks[n]);
    } else {
      io_.After(due, [this, chunk = chunks[n]] { io_.Send(chunk); });
    }
  }
}

// Modes and set-up: every command the worker sends to prepare the modem is accepted.
bool Simulator::ModesFamily(const std::string& command) {
  if (command == "AT" || command == "ATZ" || command == "AT&F") {
    Ok();
    return true;
  }
  if (command.starts_with("ATE")) {
    echo_ = command.size() > 3 && command[3] == '1';
    Ok();
    return true;
  }
  static const char* const kAccepted[] = {"AT+CMGF", "AT+CNMI", "AT+CMEC", "AT+CSMS", "AT+STSF",
                                          "AT+WIND", "AT+CFUN", "AT+CMEE", "AT+CSCS"};
  for (const char* prefix : kAccepted) {
    if (command.starts_with(prefix)) {
      Ok();
      return true;
    }
  }
  return false;
}

}  // namespace tovalink::sim
