/*
 * Tests the masking of setting values, the reading of the settings file into connection settings,
 * and the parsing of the ipserver list into server addresses. MaskSetting and UnmaskSetting are
 * checked as a pair. ParseSettingsFile is fed a CRLF file that mixes keys, repeats and junk lines.
 * ParseServerList is checked both ways: good lists must print back through ServerName to a fixed
 * text, and bad lists must raise DatabaseError with an exact message.
 */
#include "store/settings_file.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/errors.h"
#include "store/server_list.h"

namespace tovalink {
namespace {

TEST(MaskTest, RoundTripsAndOneCharacter) {
  // Covers an empty value and a single character as well as blanks and punctuation; each must come
  // back unchanged after masking and unmasking.
  for (const std::string plain : {"outlet", "r00t pass!", "a", "", "~~~~", "8:=;"}) {
    EXPECT_EQ(UnmaskSetting(MaskSetting(plain)), plain) << plain;
  }
  // One character: only the initial offset applies.
  EXPECT_EQ(UnmaskSetting(std::string(1, static_cast<char>('x' + 30))), "x");
  // A byte above 0x7f must survive the round trip too.
  EXPECT_EQ(UnmaskSetting(MaskSetting("caf\xe9")), "caf\xe9");
  EXPECT_THROW(MaskSetting("a\xdc"), std::invalid_argument);  // would store "="
}

// Keys match whatever their case and blanks around them; a line without "=" and an unknown key are
// skipped. A bare "\n" line ending is read as well as "\r\n".
TEST(SettingsFileTest, KeysAndValues) {
  const std::string text =
      "  IPSERVER  = db.outlet ;\r\n"
      "dbname=" + MaskSetting("toko") + "\r\n"
      "user=" + MaskSetting("kasir") + "=ignored after the second equals\r\n"
      "pass=" + MaskSetting("x") + "\r\n"
      "no equals sign here\r\n"
      "other=1\n"
      "ipserver=later ; wins\r\n";
  // ipserver appears twice and the later line wins, so host comes from "later ; wins". Its ";" is
  // dropped and the blanks beside it stay, giving "later  wins".
  const ConnectionSettings settings = ParseSettingsFile(text);
  EXPECT_EQ(settings.host, "later  wins");
  EXPECT_EQ(settings.database, "toko");
  // The user value ends at its second "=", so the text after it is not part of the name.
  EXPECT_EQ(settings.user, "kasir");
  EXPECT_EQ(settings.password, "x");
  // The value is trimmed before ";" goes, so a blank before a final ";" stays.
  EXPECT_EQ(ParseSettingsFile("ipserver=host ;\r\n").host, "host ");
}

// ipserver names one server as it always has, or the nodes of a cluster.
TEST(ServerListTest, OneOrSeveralServersEachWithAnOptionalPort) {
  // Each case pairs an ipserver text with the names ParseServerList must yield for it.
  struct Case {
    const char* ipserver;
    const char* servers;  // each as ServerName writes it, "|" between them
  };
  const Case cases[] = {
      {"localhost", "localhost"},
      {"", ""},
      {"db.outlet:3307", "db.outlet:3307"},
      {"10.0.0.1:3306,10.0.0.2:3306,10.0.0.3:3306", "10.0.0.1:3306|10.0.0.2:3306|10.0.0.3:3306"},
      {" node1 , node2:4000 ", "node1|node2:4000"},
      {"::1", "[::1]"},
      {"[fe80::1]:3306,[ ::1 ]", "[fe80::1]:3306|[::1]"},
  };
  for (const Case& c : cases) {
    std::string servers;
    for (const ServerAddress& server : ParseServerList(c.ipserver)) {
      servers += (servers.empty() ? "" : "|") + ServerName(server);
      // Every printed name must parse back to the same name, so ServerName's output is itself
      // valid ipserver text; a bare IPv6 address comes back bracketed.
      EXPECT_EQ(ServerName(ParseServerList(ServerName(server)).at(0)), ServerName(server));
    }
    EXPECT_EQ(servers, c.servers) << c.ipserver;
  }
  EXPECT_EQ(ParseServerList("db:3307").at(0).port, 3307u);
  // Port 0 stands for "no port given", which is why an explicit port 0 is refused as out of range
  // below.
  EXPECT_EQ(ParseServerList("db").at(0).port, 0u);
}

// Each message quotes the whole ipserver text first and then the reason, so the entry at fault can
// be found in the file.
TEST(ServerListTest, AnUnusableEntryIsNamed) {
  struct Case {
    const char* ipserver;
    const char* error;
  };
  const Case cases[] = {
      {"db:33o6", "ipserver \"db:33o6\": port \"33o6\" is no port number"},
      {"db:", "ipserver \"db:\": port \"\" is no port number"},
      {"db:0", "ipserver \"db:0\": port 0 is out of range"},
      {"db:70000", "ipserver \"db:70000\": port 70000 is out of range"},
      {"a,,b", "ipserver \"a,,b\": an empty entry between commas"},
      {"a,", "ipserver \"a,\": an empty entry between commas"},
      {":3306", "ipserver \":3306\": no host before the port"},
      {"[::1", "ipserver \"[::1\": no \"]\" after the address"},
      {"[::1]3306", "ipserver \"[::1]3306\": \":port\" expected after \"]\""},
  };
  for (const Case& c : cases) {
    try {
      ParseServerList(c.ipserver);
      // Reached only when ParseServerList returned instead of raising.
      ADD_FAILURE() << "accepted " << c.ipserver;
    } catch (const DatabaseError& error) {
      EXPECT_EQ(std::string(error.what()), c.error);
    }
  }
}

}  // namespace
}  // namespace tovalink
