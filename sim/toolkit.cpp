/*
 * Runs the SIM toolkit dialogue over the scenario's node tree: Command routes AT+STIN?, AT+STGI,
 * AT+STGR and AT+CFUN=1 to handlers that check the phase and the pending node before answering. A
 * choice or an accepted input leads to Enter, which either stalls for a node's "hang" or calls
 * Announce. Announce sends "+STIN:" after a delay through io_.After, and for a send-SMS node it
 * also schedules the operator's message and the next step. Delayed callbacks capture generation_
 * and do nothing if a restart or a new session has bumped it meanwhile. values_ collects the
 * session's inputs and choices by node name for placeholder expansion.
 */
#include "sim/toolkit.h"

#include "sim/simulator.h"

namespace tovalink::sim {

namespace {

// Empty fields are kept: "6,1,2" gives three parts, "" gives one empty part, so parts[0] always
// exists.
std::vector<std::string> SplitAtCommas(const std::string& text) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (;;) {
    const size_t comma = text.find(',', at);
    parts.push_back(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    if (comma == std::string::npos) return parts;
    at = comma + 1;
  }
}

// A whole decimal number of at most four digits, or -1.
int SmallNumber(const std::string& text) {
  // Four digits keep the value below 10000, so the sum cannot overflow.
  if (text.empty() || text.size() > 4) return -1;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The -1 is reached only by a kind value outside the four cases.
int TypeOf(StkNode::Kind kind) {
  switch (kind) {
    case StkNode::Kind::Select:
      return static_cast<int>(Proactive::SelectItem);
    case StkNode::Kind::Input:
      return static_cast<int>(Proactive::GetInput);
    case StkNode::Kind::Display:
      return static_cast<int>(Proactive::DisplayText);
    case StkNode::Kind::SendSms:
      return static_cast<int>(Proactive::SendSms);
  }
  return -1;
}

// Each line repeats the item count, e.g. two items give "+STGI: 1,2,\"A\",0" and "+STGI:
// 2,2,\"B\",0".
std::string ItemLines(const std::vector<StkItem>& items) {
  std::string lines;
  for (const StkItem& item : items) {
    lines += "+STGI: " + std::to_string(item.id) + "," + std::to_string(items.size()) + ",\"" +
             item.label + "\",0\r\n";
  }
  return lines;
}

}  // namespace

Toolkit::Toolkit(const ToolkitScenario& scenario, Simulator& simulator, SimIo& io)
    : scenario_(scenario),
      simulator_(simulator),
      io_(io),
      stin_errors_left_(scenario.stin_errors) {}

bool Toolkit::Command(const std::string& command) {
  // Without a toolkit every command, AT+CFUN=1 included, falls through to the rest of the
  // simulator.
  if (!scenario_.present) return false;
  // Checked before the stalled test, so AT+CFUN=1 is the way out of Stalled.
  if (command == "AT+CFUN=1") {
    Restart();
    return true;
  }
  const bool stin = command == "AT+STIN?";
  const bool stgi = command.starts_with("AT+STGI=");
  const bool stgr = command.starts_with("AT+STGR=");
  if (!stin && !stgi && !stgr) return false;
  // A stalled toolkit records the command and sends nothing, not even ERROR.
  if (phase_ == Phase::Stalled) {
    io_.Record("STK", {"STALLED", command});
    return true;  // a stalled toolkit answers nothing
  }
  // Until the delayed "+STIN: 0" arrives, every STIN, STGI and STGR gets ERROR.
  if (phase_ == Phase::Restarting) {
    Refuse(command, "the SIM is restarting");
  } else if (stin) {
    AnswerStin();
  } else if (stgi) {
    AnswerStgi(command.substr(8));
  } else {
    AnswerStgr(command.substr(8), command);
  }
  return true;
}

void Toolkit::AnswerStin() {
  // The first stin_errors queries get ERROR, each one using up one.
  if (stin_errors_left_ > 0) {
    --stin_errors_left_;
    Refuse("AT+STIN?", "stin_errors");
    return;
  }
  // Reports the last type announced, not the pending node, so between an answer and its delayed
  // announcement it still shows the earlier type.
  const std::string type = std::to_string(last_announced_);
  io_.Record("STK", {"STIN?", type});
  io_.Send("\r\n+STIN: " + type + "\r\n\r\nOK\r\n");
}

void Toolkit::AnswerStgi(const std::string& argument) {
  const int type = SmallNumber(argument);
  // Type 0 skips the phase and node checks; a non-number parses as -1 and fails the check below.
  if (type == static_cast<int>(Proactive::SetupMenu)) {
    // The main menu stays readable whatever the SIM is doing, as on the phone's screen.
    io_.Record("STK", {"STGI", "0", "menu"});
    io_.Send(SingleBytes("\r\n" + MenuLines() + "\r\nOK\r\n"));
    return;
  }
  const StkNode* node = Current();
  // Current is null outside InSession, so when idle everything but the menu is refused.
  if (node == nullptr || TypeOf(node->kind) != type) {
    Refuse("AT+STGI=" + argument,
           node == nullptr ? "no proactive command pending"
                           : "the pending command is " + std::to_string(TypeOf(node->kind)));
    return;
  }
  io_.Record("STK", {"STGI", argument, current_});
  io_.Send(SingleBytes("\r\n" + NodeLines(*node) + "\r\nOK\r\n"));
}

void Toolkit::AnswerStgr(const std::string& argument, const std::string& command) {
  const std::vector<std::string> parts = SplitAtCommas(argument);
  const int type = SmallNumber(parts[0]);
  const StkNode* node = Current();
  // Bumping generation_ drops announcements still pending from the old session, and its values are
  // cleared.
  if (type == static_cast<int>(Proactive::SetupMenu)) {
    // A choice from the main menu starts a new session, leaving any unfinished one behind.
    const int id = parts.size() == 3 && parts[1] == "1" ? SmallNumber(parts[2]) : -1;
    for (const StkItem& item : scenario_.menu) {
      if (item.id != id) continue;
      ++generation_;
      values_.clear();
      Choose("menu", item);
      return;
    }
    Refuse(command, "no such main-menu item");
    return;
  }
  if (node == nullptr || TypeOf(node->kind) != type) {
    Refuse(command, node == nullptr
                        ? "no proactive command pending"
                        : "the pending command is " + std::to_string(TypeOf(node->kind)));
    return;
  }
  switch (node->kind) {
    case StkNode::Kind::Select: {
      const int id = parts.size() == 3 && parts[1] == "1" ? SmallNumber(parts[2]) : -1;
      for (const StkItem& item : node->items) {
        if (item.id == id) {
          // A named select keeps the chosen label for later {name} placeholders.
          if (!node->name.empty()) values_[node->name] = item.label;
          Choose(current_, item);
          return;
        }
      }
      Refuse(command, "no such item");
      return;
    }
    case StkNode::Kind::Input:
      // Only "3,1" is accepted here; the text itself comes later through Input.
      if (parts.size() != 2 || parts[1] != "1") {
        Refuse(command, "an input is answered with AT+STGR=3,1");
        return;
      }
      io_.Record("STK", {"PROMPT", current_});
      io_.Send("\r\n> ");
      // From here the typed text up to Ctrl-Z goes to Input, and Esc goes to InputCancelled.
      simulator_.TakeToolkitText();
      return;
    case StkNode::Kind::Display: {
      io_.Record("STK", {"DISPLAYED", current_});
      io_.Send("\r\nOK\r\n");
      const std::string next = node->next;
      if (next.empty()) {
        EndSession();
      } else {
        Enter(next);
      }
      return;
    }
    // A send-SMS node takes no response, so AT+STGR=9 falls through to ERROR.
    case StkNode::Kind::SendSms:
      break;
  }
  Refuse(command, "the SIM sends its SMS by itself");
}

void Toolkit::Input(const std::string& text) {
  const StkNode* node = Current();
  if (node == nullptr || node->kind != StkNode::Kind::Input) {
    // Cannot happen while the line only takes text after our own prompt; stay safe anyway.
    Refuse(text, "no input pending");
    return;
  }
  // With min 1 and max 20, "" and a 21-character text are refused. For a digits node, every
  // character must be 0 to 9. A refused input leaves the node pending.
  const int length = static_cast<int>(text.size());
  bool digits_only = true;
  for (char c : text) digits_only = digits_only && c >= '0' && c <= '9';
  if (length < node->min_length || length > node->max_length || (node->digits && !digits_only)) {
    Refuse(text, "the input does not fit \"" + node->text + "\"");
    return;
  }
  io_.Record("STK", {"INPUT", current_, text});
  if (!node->name.empty()) values_[node->name] = text;
  io_.Send("\r\nOK\r\n");
  const std::string next = node->next;
  if (next.empty()) {
    EndSession();
  } else {
    Enter(next);
  }
}

// The input node stays pending, so the module can answer AT+STGR=3,1 again.
void Toolkit::InputCancelled() {
  io_.Record("STK", {"INPUT CANCELLED", current_});
  io_.Send("\r\nOK\r\n");
}

// The bump cancels pending announcements and send-SMS next steps, but an operator message already
// scheduled is still placed. hangs_done_ survives, so hangs already spent stay spent.
void Toolkit::Restart() {
  ++generation_;
  phase_ = Phase::Restarting;
  current_.clear();
  values_.clear();
  io_.Record("STK", {"RESTART"});
  io_.Send("\r\nOK\r\n");
  const uint64_t generation = generation_;
  io_.After(scenario_.restart_delay_ms, [this, generation] {
    if (generation != generation_) return;
    phase_ = Phase::Idle;
    last_announced_ = static_cast<int>(Proactive::SetupMenu);
    io_.Record("STK", {"ANNOUNCE", "0", "menu"});
    io_.Send("\r\n+STIN: 0\r\n");
  });
}

void Toolkit::Choose(const std::string& where, const StkItem& item) {
  io_.Record("STK", {"SELECT", where, std::to_string(item.id), item.label});
  io_.Send("\r\nOK\r\n");
  if (item.next.empty()) {
    EndSession();
  } else {
    Enter(item.next);
  }
}

void Toolkit::Enter(const std::string& node_name) {
  const StkNode& node = scenario_.nodes.at(node_name);
  current_ = node_name;
  phase_ = Phase::InSession;
  // Hangs are counted per node: hang 2 stalls on the first two arrivals and announces on the
  // third.
  if (hangs_done_[node_name] < node.hang) {
    ++hangs_done_[node_name];
    phase_ = Phase::Stalled;
    io_.Record("STK", {"HANG", node_name});
    return;
  }
  Announce(static_cast<Proactive>(TypeOf(node.kind)), node_name);
}

// The phase is Idle at once; "+STIN: 99" follows only after the announce delay.
void Toolkit::EndSession() {
  phase_ = Phase::Idle;
  current_.clear();
  Announce(Proactive::EndOfSession, "");
}

void Toolkit::Announce(Proactive type, const std::string& node_name) {
  const uint64_t generation = generation_;
  io_.After(scenario_.announce_delay_ms, [this, generation, type, node_name] {
    if (generation != generation_) return;
    last_announced_ = static_cast<int>(type);
    const std::string number = std::to_string(last_announced_);
    io_.Record("STK", {"ANNOUNCE", number, node_name});
    io_.Send("\r\n+STIN: " + number + "\r\n");
    // Only a send-SMS announcement goes on by itself; the other types wait for the module's
    // AT+STGR.
    if (type != Proactive::SendSms) return;
    // The modem sends the SIM's SMS by itself; the operator answers it later, whatever
    // becomes of the session meanwhile.
    const StkNode& node = scenario_.nodes.at(node_name);
    if (node.has_sms) {
      IncomingMessage message = node.sms;
      // Placeholders are filled with the values as they stand now. The placement after delay_ms
      // does not check generation_, so it happens even if the session is abandoned.
      message.text = simulator_.Expand(message.text, {}, values_);
      message.sender = simulator_.Expand(message.sender, {}, values_);
      io_.After(message.delay_ms, [this, message] { simulator_.Place(message); });
    }
    // The next step after after_ms does check generation_, so a restart or a new menu choice in
    // between cancels it.
    io_.After(node.after_ms, [this, generation, next = node.next] {
      if (generation != generation_) return;
      if (next.empty()) {
        EndSession();
      } else {
        Enter(next);
      }
    });
  });
}

void Toolkit::Refuse(const std::string& command, const std::string& why) {
  io_.Record("STK", {"REFUSED", command, why});
  io_.Send("\r\nERROR\r\n");
}

const StkNode* Toolkit::Current() const {
  // A current_ that names no node also gives null.
  if (phase_ != Phase::InSession) return nullptr;
  auto found = scenario_.nodes.find(current_);
  return found == scenario_.nodes.end() ? nullptr : &found->second;
}

std::string Toolkit::MenuLines() const {
  return "+STGI: \"" + scenario_.title + "\"\r\n" + ItemLines(scenario_.menu);
}

std::string Toolkit::NodeLines(const StkNode& node) const {
  // Expanded on every read, so {name} shows the latest value.
  const std::string text = simulator_.Expand(node.text, {}, values_);
  switch (node.kind) {
    case StkNode::Kind::Select:
      return "+STGI: 0,\"" + text + "\"\r\n" + ItemLines(node.items);
    case StkNode::Kind::Input:
      // First field 0 for digits only, 1 for any text; second field 0 when hidden, 1 when shown.
      return "+STGI: " + std::string(node.digits ? "0" : "1") + "," + (node.hidden ? "0" : "1") +
             "," + std::to_string(node.min_length) + "," + std::to_string(node.max_length) +
             ",0,\"" + text + "\"\r\n";
    case StkNode::Kind::Display:
      return "+STGI: 0,\"" + text + "\",1\r\n";
    case StkNode::Kind::SendSms:
      return "+STGI: \"" + text + "\"\r\n";
  }
  return {};
}

}  // namespace tovalink::sim
