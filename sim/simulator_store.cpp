// The message stores: "ME" and "SM", the one chosen by AT+CPMS, listing, reading and deleting,
// and the operator's messages placed in them.
#include <algorithm>

#include "sim/command_arguments.h"
#include "sim/simulator.h"

namespace tovalink::sim {

// Returns the named store, or a shared empty map when no store of that name exists yet. Unlike
// stores_[name], it never inserts, which is what lets it be const.
const std::map<int, Simulator::Stored>& Simulator::Store(const std::string& name) const {
  static const std::map<int, Stored> kNone;
  auto found = stores_.find(name);
  return found == stores_.end() ? kNone : found->second;
}

// Any name other than "SM" gets the ME capacity, an unknown name included.
int Simulator::Capacity(const std::string& store) const {
  return store == "SM" ? scenario_.sm_capacity : scenario_.me_capacity;
}

bool Simulator::StoreFamily(const std::string& command) {
  if (command.starts_with("AT+CPMS")) {
    // The query repeats one triple for the read, write and receive slots, e.g. "ME",2,10 three
    // times. stores_[store_] creates the chosen store empty on first use, so a fresh store reports
    // 0 used.
    if (command == "AT+CPMS?") {
      const std::string used = std::to_string(stores_[store_].size());
      const std::string total = std::to_string(Capacity(store_));
      const std::string one = "\"" + store_ + "\"," + used + "," + total;
      io_.Send("\r\n+CPMS: " + one + "," + one + "," + one + "\r\n\r\nOK\r\n");
      return true;
    }
    // Only ME and SM are accepted; anything else gets CMS error 302 and leaves store_ unchanged.
    // The set reply carries counts without store names.
    const std::string name = Quoted(command);
    if (name != "ME" && name != "SM") {
      io_.Send("\r\n+CMS ERROR: 302\r\n");
      return true;
    }
    store_ = name;
    const std::string one =
        std::to_string(stores_[store_].size()) + "," + std::to_string(Capacity(store_));
    io_.Send("\r\n+CPMS: " + one + "," + one + "," + one + "\r\n\r\nOK\r\n");
    return true;
  }
  if (command.starts_with("AT+CMGL")) {
    // Without "=", wanted stays 0 and only status-0 messages are listed; 4 lists every status.
    int wanted = 0;
    const size_t equals = command.find('=');
    if (equals != std::string::npos && !ReadNumber(command.substr(equals + 1), wanted)) {
      io_.Send("\r\n+CMS ERROR: 302\r\n");
      return true;
    }
    std::string listing = "\r\n";
    for (auto& [index, message] : stores_[store_]) {
      if (wanted != 4 && message.status != wanted) continue;
      listing += "+CMGL: " + std::to_string(index) + "," + std::to_string(message.status) + ",," +
                 std::to_string(gsmpdu::TpduLength(message.pdu)) + "\r\n" + message.pdu + "\r\n";
      // Listing turns status 0 into 1, so a second AT+CMGL=0 no longer shows the message. Entries
      // come out in the map's ascending index order.
      if (message.status == 0) message.status = 1;
    }
    io_.Send(listing + "\r\nOK\r\n");
    return true;
  }
  if (command.starts_with("AT+CMGR=")) {
    int index = 0;
    auto& store = stores_[store_];
    // A number that does not parse and an empty slot both get CMS error 321.
    if (!ReadNumber(command.substr(8), index) || store.count(index) == 0) {
      io_.Send("\r\n+CMS ERROR: 321\r\n");
      return true;
    }
    Stored& message = store[index];
    io_.Send("\r\n+CMGR: " + std::to_string(message.status) + ",," +
             std::to_string(gsmpdu::TpduLength(message.pdu)) + "\r\n" + message.pdu +
             "\r\n\r\nOK\r\n");
    // The status changes only after the reply is built, so the first read still shows 0.
    if (message.status == 0) message.status = 1;
    return true;
  }
  if (command.starts_with("AT+CMGD=")) {
    std::string argument = command.substr(8);
    int flag = 0;
    const size_t comma = argument.find(',');
    // Only flag 4 changes the course below: it empties the whole store without looking at the
    // index. Any other flag deletes just the one index.
    if (comma != std::string::npos) {
      ReadNumber(argument.substr(comma + 1), flag);
      argument.resize(comma);
    }
    int index = 0;
    auto& store = stores_[store_];
    if (flag == 4) {
      store.clear();
      io_.Record("DELETE", {store_, "all"});
      Ok();
      return true;
    }
    if (!ReadNumber(argument, index) || store.count(index) == 0) {
      io_.Send("\r\n+CMS ERROR: 321\r\n");
      return true;
    }
    // The freed index is reused by Place, which always takes the lowest free one.
    store.erase(index);
    io_.Record("DELETE", {store_, std::to_string(index)});
    Ok();
    return true;
  }
  return false;
}

// Encodes the operator's message as one or more SMS-DELIVER PDUs and stores each part at the
// lowest free index of its store, returning the indexes used. Parts that do not fit are noted and
// dropped while the others are still stored.
std::vector<int> Simulator::Place(const IncomingMessage& wanted) {
  IncomingMessage message = wanted;
  // "listed" resolves to whichever store AT+CPMS has chosen at the moment of placing.
  if (message.store == "listed") message.store = store_;
  gsmpdu::DeliverOptions options;
  options.reference = message.reference;
  options.force_multipart = message.multipart;
  options.part_size = message.part_size;
  const std::vector<std::string> pdus =
      gsmpdu::EncodeDeliver(message.sender, message.text, message.coding, options);
  std::vector<int> indexes;
  auto& store = stores_[message.store];
  for (size_t n = 0; n < pdus.size(); ++n) {
    const int part = static_cast<int>(n) + 1;
    // A non-empty only_parts keeps just those 1-based part numbers, e.g. {2} of a three-part
    // message stores the second PDU only.
    if (!message.only_parts.empty() &&
        std::find(message.only_parts.begin(), message.only_parts.end(), part) ==
            message.only_parts.end()) {
      continue;
    }
    // Capacity is checked part by part, so a long message can end up only partly stored.
    if (static_cast<int>(store.size()) >= Capacity(message.store)) {
      io_.Record("NOTE",
                 {"store " + message.store + " full, message from " + message.sender + " dropped"});
      continue;
    }
    // With indexes 1 and 3 taken, the part goes to 2.
    int index = 1;
    while (store.count(index) != 0) ++index;
    // New messages start at status 0; listing or reading them turns it into 1.
    store[index] = Stored{0, pdus[n], message.sender, message.text};
    indexes.push_back(index);
    io_.Record("STORE", {message.store, std::to_string(index), message.sender, message.text,
                         std::to_string(part) + "/" + std::to_string(pdus.size())});
    // With announce set, each stored part gets its own +CMTI naming the store and the index.
    if (message.announce) {
      io_.Send("\r\n+CMTI: \"" + message.store + "\"," + std::to_string(index) + "\r\n");
    }
  }
  return indexes;
}

}  // namespace tovalink::sim
