// dbsetting.txt on any text, and the masking of its values. What must hold: reading never
// throws and a value holds no ";"; ipserver's list of servers is read or refused, and what is
// read survives being written back; a plain value that can be masked
// unmasks to itself, and survives a line of the file with a key in capitals and blanks around
// it; an unmasked value that masks again gives back the stored form.
//
// Input fields: the file's text, a plain value.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/errors.h"
#include "fuzz/fuzz_support.h"
#include "store/server_list.h"
#include "store/settings_file.h"

namespace tovalink::fuzz {
namespace {

void CheckMasking(const std::string& plain) {
  std::string stored;
  try {
    stored = MaskSetting(plain);
  } catch (const std::invalid_argument&) {
    return;  // refused with a message for the technician
  }
  Require(UnmaskSetting(stored) == plain, "masking round trip", plain, stored);
  const ConnectionSettings read = ParseSettingsFile("ipserver=db\r\n  DBNAME = " + stored +
                                                    " \r\nUser=" + stored + "\npass=" + stored);
  Require(read.database == plain && read.user == plain && read.password == plain,
          "a masked value survives the file", plain, stored);
}

void CheckUnmasking(const std::string& stored) {
  const std::string plain = UnmaskSetting(stored);
  Require(plain.size() == stored.size(), "unmasking keeps the length", stored);
  try {
    Require(MaskSetting(plain) == stored, "unmask then mask", stored, plain);
  } catch (const std::invalid_argument&) {
  }
}

// ipserver as a list of servers: read, or refused with a DatabaseError naming the entry; what
// is read names at least one server, and written back as the list writes it, reads the same.
void CheckServerList(const std::string& ipserver) {
  std::vector<ServerAddress> servers;
  try {
    servers = ParseServerList(ipserver);
  } catch (const DatabaseError&) {
    return;
  }
  Require(!servers.empty(), "a list names a server", ipserver);
  std::string written;
  for (const ServerAddress& server : servers) {
    Require(server.host.find(',') == std::string::npos && server.port <= 65535,
            "an entry is one server", ipserver, server.host);
    written += (written.empty() ? "" : ",") + ServerName(server);
  }
  std::vector<ServerAddress> again;
  try {
    again = ParseServerList(written);
  } catch (const DatabaseError&) {
    Require(false, "the list as written reads again", ipserver, written);
  }
  Require(again.size() == servers.size(), "as many servers written back", ipserver, written);
  for (size_t i = 0; i < servers.size(); ++i) {
    Require(again[i].host == servers[i].host && again[i].port == servers[i].port,
            "each server written back reads the same", ipserver, written);
  }
}

}  // namespace
}  // namespace tovalink::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovalink;
  fuzz::Fields fields(data, size);
  const std::string text = fields.Next();
  const std::string plain = fields.Next();
  const ConnectionSettings settings = ParseSettingsFile(text);
  fuzz::Require(settings.host.find(';') == std::string::npos, "no ; in a value", settings.host);
  fuzz::CheckServerList(settings.host);
  fuzz::CheckServerList(plain);
  fuzz::CheckMasking(plain);
  fuzz::CheckUnmasking(plain);
  return 0;
}
