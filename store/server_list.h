#pragma once
// The database servers that `ipserver` in dbsetting.txt names: one host, as an outlet with one
// server has always written it, or several separated by commas (the nodes of a cluster), each
// a host name or address with an optional ":port" ("[address]:port" for an IPv6 address).
// Blanks around each entry are ignored; an entry without a port uses the client library's
// default (MYSQL_TCP_PORT, or the socket for "localhost").

#include <string>
#include <string_view>
#include <vector>

namespace tovalink {

struct ServerAddress {
  std::string host;   // "" for the client library's default host
  unsigned port = 0;  // 0 for the client library's default port
};

// The servers in the order written. An empty text names the library's default server. Raises
// DatabaseError naming the entry when a port is no number from 1 to 65535, or an entry is
// empty between two commas.
std::vector<ServerAddress> ParseServerList(std::string_view ipserver);

// The server as the list writes it, and as ParseServerList reads it back: "host",
// "host:port", "[v6 address]" or "[v6 address]:port".
std::string ServerName(const ServerAddress& server);

}  // namespace tovalink
