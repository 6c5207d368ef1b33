// Submission: AT+CMGS, the PDU after its prompt, and the parts of a long message joined
// before the operator sees it.
#include <stdexcept>

#include "sim/command_arguments.h"
#include "sim/simulator.h"

namespace tovalink::sim {

// Reads the declared TPDU length from AT+CMGS=<n>, switches the line to submission text and
// prompts "> "; the PDU typed next arrives in Submitted. A length that does not parse gets Error
// and no prompt.
bool Simulator::SubmitFamily(const std::string& command) {
  if (!command.starts_with("AT+CMGS=")) return false;
  if (!ReadNumber(command.substr(8), expected_length_)) {
    Error();
    return true;
  }
  text_for_ = TextFor::Submission;
  io_.Send("\r\n> ");
  return true;
}

void Simulator::Submitted(const std::string& pdu_text) {
  io_.Record("RX", {pdu_text + "\x1A"});
  gsmpdu::Submit submit;
  try {
    submit = gsmpdu::DecodeSubmit(pdu_text);
    // A length mismatch is only noted; the PDU is still accepted.
    if (gsmpdu::TpduLength(pdu_text) != expected_length_) {
      io_.Record("NOTE", {"AT+CMGS length " + std::to_string(expected_length_) +
                          " but the PDU has " + std::to_string(gsmpdu::TpduLength(pdu_text))});
    }
  } catch (const std::exception& error) {
    io_.Record("NOTE", {std::string("bad SUBMIT PDU: ") + error.what()});
    io_.Send("\r\n+CMS ERROR: 304\r\n");
    return;
  }
  // Advances only for PDUs that decode, wrapping from 255 to 0.
  message_reference_ = (message_reference_ + 1) % 256;
  const std::string parts = submit.has_concatenation ? std::to_string(submit.reference) + "/" +
                                                           std::to_string(submit.total) + "/" +
                                                           std::to_string(submit.sequence)
                                                     : "-";
  io_.Record("SMSPART", {submit.number, submit.text, parts});
  std::string reply =
      scenario_.submit_reply.empty() ? "\r\n+CMGS: {mr}\r\n\r\nOK\r\n" : scenario_.submit_reply;
  reply = Expand(reply, {}, {{"mr", std::to_string(message_reference_)}});
  // The +CMGS reply, with {mr} replaced by the new reference, goes out after submit_delay_ms.
  SendLater(SingleBytes(reply), Delivery{scenario_.submit_delay_ms, 0, 0, {}});

  if (!submit.has_concatenation || submit.total <= 1) {
    CompleteSms(submit.number, submit.text);
    return;
  }
  // Parts are kept per sender number and concatenation reference. A repeated sequence overwrites
  // its text without counting twice, and once total distinct sequences are held they are joined in
  // sequence order.
  auto& parts_in = pending_parts_[{submit.number, submit.reference}];
  parts_in[submit.sequence] = submit.text;
  if (static_cast<int>(parts_in.size()) < submit.total) return;
  std::string text;
  for (auto& [sequence, piece] : parts_in) text += piece;
  pending_parts_.erase({submit.number, submit.reference});
  CompleteSms(submit.number, text);
}

}  // namespace tovalink::sim
