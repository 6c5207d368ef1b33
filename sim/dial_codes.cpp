/*
 * Handles the simulator's ATD and AT+CUSD command lines by matching each dialled code against the
 * scenario's regex rules, in order. A matched rule hands its reaction to the Simulator, and it may
 * open a USSD session whose nested answer rules then judge the next AT+CUSD text. Request, Answer,
 * Close, DropSession and Match share the session state: whether one is open, the rules it expects,
 * and the placeholder values kept from its request. Rules are owned by the caller and held by
 * reference, because Match counts their uses.
 */
#include "sim/dial_codes.h"

#include <nlohmann/json.hpp>
#include <regex>
#include <utility>

#include "sim/scenario_parse.h"
#include "sim/simulator.h"

namespace tovalink::sim {

using nlohmann::json;

namespace {

// Each entry of "answers" is parsed by this same function under the key "answer", so sessions can
// nest to any depth. A rule without "answers" gets an empty list, which does not open a session by
// itself.
RequestRule ParseRule(const json& object, const char* key, const char* where) {
  RequestRule rule = ParseRequest(object, key, where);
  const json answers = Get<json>(object, "answers", json::array());
  if (!answers.is_array()) {
    throw std::runtime_error(std::string(where) + ": \"answers\" must be a list");
  }
  for (const json& answer : answers) {
    rule.answers.push_back(ParseRule(answer, "answer", "dial_rules answers"));
  }
  return rule;
}

}  // namespace

RequestRule ParseDialRule(const json& object) { return ParseRule(object, "code", "dial_rules"); }

DialCodes::DialCodes(std::vector<RequestRule>& rules, Simulator& simulator, SimIo& io,
                     Unmatched unmatched)
    : rules_(rules), simulator_(simulator), io_(io), unmatched_(std::move(unmatched)) {}

// Returns false for any line that is neither ATD nor AT+CUSD=, so the caller can try its other
// command families. For ATD, everything after the three letters is the code, including a trailing
// ";", so a rule's regex must allow for it.
bool DialCodes::Command(const std::string& command) {
  if (command.starts_with("ATD")) {
    Request(command.substr(3));
    return true;
  }
  if (!command.starts_with("AT+CUSD=")) return false;
  // AT+CUSD=<n>[,<string>[,<dcs>]], the string quoted or not: the module sends its codes
  // and its PIN bare.
  const std::string arguments = command.substr(8);
  // Example: "AT+CUSD=1,\"*123#\",15" gives mode "1" and text "*123#", and the bare
  // "AT+CUSD=1,*123#,15" gives the same text. Without a comma the text stays empty.
  const size_t comma = arguments.find(',');
  const std::string mode = arguments.substr(0, comma);
  std::string text;
  if (comma != std::string::npos) {
    const std::string rest = arguments.substr(comma + 1);
    if (!rest.empty() && rest.front() == '"') {
      text = rest.substr(1, rest.find('"', 1) - 1);
    } else {
      text = rest.substr(0, rest.find(','));
    }
  }
  // Mode 2 closes the session whatever text follows. A line with no text only gets OK. Text is
  // treated as an answer while a session is open, and as a new request otherwise.
  if (mode == "2") {
    Close();
  } else if (text.empty()) {
    io_.Send("\r\nOK\r\n");  // result codes for USSD switched on or off
  } else if (session_open_) {
    Answer(text);
  } else {
    Request(text);
  }
  return true;
}

// Sends nothing to the module; it only records the close, and does nothing when no session is
// open.
void DialCodes::DropSession() {
  if (!session_open_) return;
  session_open_ = false;
  expected_.clear();
  io_.Record("USSD", {"CLOSED", "by the module"});
}

// The values of an earlier session are cleared so its placeholders cannot leak into this request.
// A code no rule takes is offered to the unmatched callback, and gets ERROR only when that
// callback is absent or returns false.
void DialCodes::Request(const std::string& code) {
  io_.Record("DIAL", {code});
  if (session_open_) {
    // A new request replaces the session in progress, as the network does.
    session_open_ = false;
    expected_.clear();
    io_.Record("USSD", {"CLOSED", "by a new request"});
  }
  session_values_.clear();
  if (Match(rules_, code, "code")) return;
  if (unmatched_ && unmatched_(code)) return;
  io_.Send("\r\nERROR\r\n");
}

// A matching answer may itself open a further session inside Match. With no match, the session
// ends and "+CUSD: 4" is sent.
void DialCodes::Answer(const std::string& text) {
  io_.Record("USSD", {"ANSWER", text});
  if (Match(expected_, text, "answer")) return;
  session_open_ = false;
  expected_.clear();
  io_.Record("USSD", {"CLOSED", "unexpected answer"});
  io_.Send("\r\n+CUSD: 4\r\n");  // operation not supported: the network drops the session
}

// OK is always sent, followed by "+CUSD: 2" only when a session was actually open.
void DialCodes::Close() {
  const bool was_open = session_open_;
  session_open_ = false;
  expected_.clear();
  io_.Record("USSD", {"CLOSE", was_open ? "session" : "none"});
  io_.Send(was_open ? "\r\nOK\r\n\r\n+CUSD: 2\r\n" : "\r\nOK\r\n");
}

// The first rule whose regex matches the whole text and whose use limit is not yet reached wins;
// "times" 0 means no limit. Example: regex "\*(\d+)\*(\d+)#" with names ["destination"] on "*1*2#"
// gives destination "1" and code "*1*2#". The second group is left unnamed.
bool DialCodes::Match(std::vector<RequestRule>& rules, const std::string& text,
                      const std::string& key) {
  for (RequestRule& rule : rules) {
    if (rule.times > 0 && rule.used >= rule.times) continue;
    std::smatch match;
    if (!std::regex_match(text, match, rule.to)) continue;
    ++rule.used;
    std::vector<std::string> groups;
    for (const auto& group : match) groups.push_back(group.str());
    std::map<std::string, std::string> values = session_values_;
    values[key] = text;
    for (size_t n = 0; n < rule.names.size() && n + 1 < groups.size(); ++n) {
      values[rule.names[n]] = groups[n + 1];
    }
    Reaction reaction = rule.reaction;
    // A raw reply with no end of its own takes the simulator's DialReplyEnd.
    if (reaction.has_reply && reaction.end.empty()) reaction.end = simulator_.DialReplyEnd();
    // `rules` may be the session's own answers, which the new session replaces.
    std::vector<RequestRule> answers = rule.answers;
    // The session stays open when the rule has answers, or when its ussd reaction has state 1.
    // Otherwise, a session that was open is recorded as closed by the network.
    const bool open = !answers.empty() || (reaction.has_ussd && reaction.ussd_state == 1);
    if (open) {
      io_.Record("USSD", {"OPEN", text});
    } else if (session_open_) {
      io_.Record("USSD", {"CLOSED", "by the network"});
    }
    session_open_ = open;
    expected_ = std::move(answers);
    // Values are kept only while a session stays open, so that later answers can still fill the
    // request's placeholders.
    session_values_ = open ? values : std::map<std::string, std::string>{};
    simulator_.React(reaction, groups, values, text);
    return true;
  }
  return false;
}

// Help text for the dial_rules section of a scenario file, including how USSD sessions and "times"
// behave.
const char* DialCodesHelp() {
  return R"(  "dial_rules": [ {"code": "REGEX", "names": ["destination", ...], <reaction>,
                   "answers": [ {"answer": "REGEX", "names": [...], <reaction>,
                                 "answers": [...]} ]} ]
                             "ATD<code>[;]" and "AT+CUSD=1,<code>[,15]" (the code quoted or
                             bare) are matched whole against "code", rules in order; "names"
                             names the groups 1, 2, ... for the placeholders. A rule with
                             "answers" opens a USSD session: the next "AT+CUSD=1,<text>" is
                             matched whole against its answers (none matches: "+CUSD: 4" and
                             the session ends); an answer may open a further session. A rule
                             whose "ussd" has "state" 1 keeps the session open too.
                             "AT+CUSD=2" closes it: "OK", then "+CUSD: 2" when one was open.
                             A code no rule takes goes to the voucher stock, else gets ERROR.
                             A prompt that does not come (a missed PIN prompt): list first a
                             rule for the same code with "times": N and a "ussd" that asks for
                             nothing (or no answer at all).
    "ussd": "TEXT", "state": 0 in a <reaction> sends "\r\n+CUSD: <state>,\"TEXT\",15\r\n"
                             after the delay ("state" defaults to 1 with "answers", else 0);
                             "reply" + "end" send any other form
)";
}

}  // namespace tovalink::sim
