// The operator behind the network: its rules for the module's SMS and key strings, and its
// reactions (an ack, a reply, a USSD text, a message) with their placeholders filled.
#include <regex>

#include "sim/command_arguments.h"
#include "sim/simulator.h"

namespace tovalink::sim {

namespace {

// `values` with the rule's names for the matched groups 1, 2, ...
std::map<std::string, std::string> Named(const RequestRule& rule,
                                         const std::vector<std::string>& groups,
                                         std::map<std::string, std::string> values) {
  // Name n gets group n + 1, because group 0 is the whole match. With names ["destination",
  // "amount"] and groups {"*123*0812*5000#", "0812", "5000"}, destination is 0812 and amount is
  // 5000. A name such as "number" overwrites the value given for it.
  for (size_t n = 0; n < rule.names.size() && n + 1 < groups.size(); ++n) {
    values[rule.names[n]] = groups[n + 1];
  }
  return values;
}

}  // namespace

// Only the first rule that is not used up and matches both number and text reacts; an SMS no rule
// matches is only recorded.
void Simulator::CompleteSms(const std::string& number, const std::string& text) {
  io_.Record("SMS", {number, text});
  for (RequestRule& rule : scenario_.sms_rules) {
    if (rule.times > 0 && rule.used >= rule.times) continue;
    if (!std::regex_match(number, rule.to)) continue;
    std::smatch match;
    std::vector<std::string> groups;
    if (rule.has_text) {
      if (!std::regex_search(text, match, rule.text)) continue;
      // Group 0 is the text search's whole match, and the groups after it follow the expression's
      // parentheses.
      for (const auto& group : match) groups.push_back(group.str());
    }
    ++rule.used;
    // The destination number is passed as reply_to, so a reply SMS that names no sender comes from
    // the number the module wrote to.
    React(rule.reaction, groups, Named(rule, groups, {{"number", number}, {"text", text}}), number);
    return;
  }
}

bool Simulator::KeypadFamily(const std::string& command) {
  if (!command.starts_with("AT+CKPD=")) return false;
  const std::string keys = Quoted(command);
  io_.Record("KEYS", {keys});
  // OK goes before any reaction, so the reaction's ack follows it. The command counts as handled
  // even when no key rule matches.
  Ok();
  for (RequestRule& rule : scenario_.key_rules) {
    if (rule.times > 0 && rule.used >= rule.times) continue;
    std::smatch match;
    if (!std::regex_match(keys, match, rule.to)) continue;
    std::vector<std::string> groups;
    for (const auto& group : match) groups.push_back(group.str());
    ++rule.used;
    React(rule.reaction, groups, Named(rule, groups, {{"keys", keys}}), "");
    break;
  }
  return true;
}

void Simulator::React(const Reaction& reaction, const std::vector<std::string>& groups,
                      const std::map<std::string, std::string>& values,
                      const std::string& reply_to) {
  // The ack is sent at once, whatever the delivery says.
  if (!reaction.ack.empty()) io_.Send(SingleBytes(Expand(reaction.ack, groups, values)));
  if (reaction.has_reply) {
    // The end is appended after expansion, so placeholders in it stay as written.
    SendLater(SingleBytes(Expand(reaction.reply, groups, values) + reaction.end),
              reaction.delivery);
  }
  if (reaction.has_ussd) {
    // The answer is wrapped as +CUSD with the rule's state, the quoted expanded text and ",15".
    SendLater(SingleBytes("\r\n+CUSD: " + std::to_string(reaction.ussd_state) + ",\"" +
                          Expand(reaction.ussd, groups, values) + "\",15\r\n"),
              reaction.delivery);
  }
  if (reaction.has_sms) {
    IncomingMessage message = reaction.sms;
    message.text = Expand(message.text, groups, values);
    message.sender = Expand(message.sender.empty() ? reply_to : message.sender, groups, values);
    // The message is scheduled even with zero delay, so it is placed after the current command has
    // been answered rather than in the middle of it.
    io_.After(message.delay_ms, [this, message] { Place(message); });
  }
}

// A '{' with no later '}' is copied as it is. A number picks a group, and one past the end gives
// nothing, so {2} with two groups expands to empty. An unknown name is kept with its braces, so
// {foo} stays {foo}.
std::string Simulator::Expand(const std::string& text, const std::vector<std::string>& groups,
                              const std::map<std::string, std::string>& values) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const size_t close = text[i] == '{' ? text.find('}', i) : std::string::npos;
    if (close == std::string::npos) {
      out += text[i];
      continue;
    }
    const std::string name = text.substr(i + 1, close - i - 1);
    int group = 0;
    if (ReadNumber(name, group)) {
      if (static_cast<size_t>(group) < groups.size()) out += groups[static_cast<size_t>(group)];
    } else if (name == "serial") {
      // Each {serial} takes the next number, so two in one text differ; the first is 100000000001.
      out += std::to_string(++serial_);
    } else if (auto found = values.find(name); found != values.end()) {
      out += found->second;
    } else {
      out += text.substr(i, close - i + 1);
    }
    // Jumping to the closing brace lets the loop's ++i carry on with the character after it.
    i = close;
  }
  return out;
}

}  // namespace tovalink::sim
