/*
 * Turns the comma-separated server text into host and port pairs, and writes one pair back as
 * text. ParseServerList trims the whole text, splits it on commas, trims each entry and passes it
 * to ReadEntry. ReadEntry tells apart three shapes: a bracketed address, "host:port" with one
 * colon, and a bare IPv6 address with several colons. ReadPort checks each port, and any bad entry
 * raises DatabaseError through Refuse. ServerName writes a pair in the form ParseServerList reads
 * back.
 */
#include "store/server_list.h"

#include "core/errors.h"
#include "store/text.h"

namespace tovalink {

namespace {

[[noreturn]] void Refuse(std::string_view entry, const std::string& why) {
  throw DatabaseError("ipserver \"" + std::string(entry) + "\": " + why);
}

unsigned ReadPort(std::string_view entry, std::string_view digits) {
  // The five-digit limit keeps stoul in range; "70000" passes this check and is then refused by
  // the range test.
  if (digits.empty() || digits.size() > 5 ||
      digits.find_first_not_of("0123456789") != std::string_view::npos) {
    Refuse(entry, "port \"" + std::string(digits) + "\" is no port number");
  }
  const unsigned port = static_cast<unsigned>(std::stoul(std::string(digits)));
  if (port == 0 || port > 65535) Refuse(entry, "port " + std::string(digits) + " is out of range");
  return port;
}

ServerAddress ReadEntry(std::string_view entry) {
  ServerAddress server;
  if (!entry.empty() && entry.front() == '[') {
    // rfind takes the last bracket, so "[::1]:3306" gives host "::1" and rest ":3306".
    const size_t close = entry.rfind(']');
    if (close == std::string_view::npos) Refuse(entry, "no \"]\" after the address");
    server.host = Trim(entry.substr(1, close - 1));
    const std::string_view rest = entry.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') Refuse(entry, "\":port\" expected after \"]\"");
      server.port = ReadPort(entry, rest.substr(1));
    }
    if (server.host.empty()) Refuse(entry, "no address between \"[\" and \"]\"");
    return server;
  }
  const size_t colon = entry.find(':');
  // More than one colon is an IPv6 address without a port.
  if (colon == std::string_view::npos || entry.find(':', colon + 1) != std::string_view::npos) {
    server.host = std::string(entry);
    return server;
  }
  // "db:3306" gives host "db" and port 3306, while ":3306" is refused.
  server.host = std::string(entry.substr(0, colon));
  if (server.host.empty()) Refuse(entry, "no host before the port");
  server.port = ReadPort(entry, entry.substr(colon + 1));
  return server;
}

}  // namespace

std::vector<ServerAddress> ParseServerList(std::string_view ipserver) {
  const std::string whole = Trim(std::string(ipserver));
  // An empty or blank text yields one entry with host "" and port 0.
  if (whole.empty()) return {ServerAddress{}};
  std::vector<ServerAddress> servers;
  size_t start = 0;
  for (;;) {
    const size_t comma = whole.find(',', start);
    const std::string entry =
        Trim(whole.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    // "a,,b" or a trailing comma is refused, and the message quotes the whole list, not the entry.
    if (entry.empty()) Refuse(whole, "an empty entry between commas");
    servers.push_back(ReadEntry(entry));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return servers;
}

std::string ServerName(const ServerAddress& server) {
  // Brackets keep an address with colons (IPv6) apart from its port, and a name that itself
  // begins with one from being read as bracketed.
  const bool bracketed =
      server.host.find(':') != std::string::npos || (!server.host.empty() && server.host[0] == '[');
  const std::string host = bracketed ? "[" + server.host + "]" : server.host;
  return server.port == 0 ? host : host + ":" + std::to_string(server.port);
}

}  // namespace tovalink
