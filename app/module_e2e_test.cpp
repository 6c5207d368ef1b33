// The module as a program: tovalinkd beside its own dbsetting.txt, the real database and the
// simulated modem on a pseudo-terminal, on the real clock.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "modem/serial_port.h"
#include "sim/sim_harness.h"
#include "testsupport/process.h"
#include "testsupport/test_database.h"

namespace tovalink {
namespace {

// Each test gets its own database `t`, a temporary folder holding a copy of the program and a
// settings file that names that database, and later a simulator. `t` is declared before `folder_`,
// so both exist by the time SetUp uses them.
class ModuleEndToEndTest : public ::testing::Test {
 protected:
  // The program runs from the temporary folder so that it reads the settings file written beside
  // it, not one next to the built binary.
  void SetUp() override {
    program_ = CopyProgram(TOVALINKD_PATH, folder_.path());
    WriteSettingsFile(folder_.path(), t.Name());
  }

  // Port 7 matches the comm value '7' that most tests put in modulaktif. An empty scenario leaves
  // the simulator with no scripted messages or replies.
  void StartSim(const std::string& scenario = "", int port = 7) {
    SimOptions options;
    options.port = port;
    options.scenario_json = scenario;
    sim_ = std::make_unique<SimHarness>(options);
  }

  // Unless `port_dir` is given, StartSim must have been called first, because the default
  // directory comes from `sim_`. MYSQL_UNIX_PORT points the module's database client at the test
  // server's socket.
  std::unique_ptr<RunningProgram> StartModule(const std::string& argument,
                                              const std::string& port_dir = "") {
    return std::make_unique<RunningProgram>(
        std::vector<std::string>{program_, argument},
        std::map<std::string, std::string>{
            {"MYSQL_UNIX_PORT", TestDatabase::Socket()},
            {"TOVALINK_PORT_DIR", port_dir.empty() ? sim_->Dir() : port_dir}});
  }

  // Polls a query until it gives `expected` or the time is up; returns the last value.
  std::string WaitForValue(const std::string& query, const std::string& expected,
                           int timeout_ms = 20000) {
    // Delegates to the database helper, so every poll runs against this test's own database.
    return t.WaitForValue(query, expected, timeout_ms);
  }

  TestDatabase t;
  TempFolder folder_;
  std::string program_;
  std::unique_ptr<SimHarness> sim_;
};

// The module is started with the module name, port and pin; the row's autorun=1 lets it run.
TEST_F(ModuleEndToEndTest, HeartbeatAndRemoteStop) {
  t.Run("INSERT INTO modulaktif (namamodul, comm, caradial, tipemodem, autorun) VALUES"
        " ('M1', '7', 'HOSTA', 'WAVECOM', 1);");
  StartSim();
  auto module = StartModule("namamodul=M1#comm=7#pin=1");
  // statrun becomes 1 once START has finished and the heartbeat has begun.
  ASSERT_EQ(WaitForValue("SELECT statrun FROM modulaktif", "1", 5000), "1");
  const std::string first = t.Value("SELECT waktu FROM modulaktif");
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  // If the heartbeat stopped, waktu would not change between the two reads 2.5 s apart.
  EXPECT_NE(t.Value("SELECT waktu FROM modulaktif"), first);
  // AT+CMGL=4 is the standard modem command that lists every stored message, so seeing it shows
  // that the inbox pass has started.
  EXPECT_TRUE(sim_->WaitFor("RX", "AT+CMGL=4", 8000));

  // Neither 3 nor NULL stops the module; only autorun=0 does, which the next step checks.
  for (const char* keeps : {"3", "NULL"}) {
    t.Run(std::string("UPDATE modulaktif SET autorun=") + keeps + ";");
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    EXPECT_TRUE(module->Running()) << keeps;
  }
  t.Run("UPDATE modulaktif SET autorun=0;");
  EXPECT_EQ(module->Wait(3000), 0) << module->Err();
  // A stop leaves lokasifile as '-' and both statrun and autorun at 0.
  EXPECT_EQ(t.Dump("SELECT lokasifile, statrun, autorun FROM modulaktif"), "-|0|0");
  // The fresh database has none of the recommended indexes, and START said so.
  EXPECT_NE(module->Err().find(" status0: Indeks belum ada: penjualanproduk (modem, flag), "),
            std::string::npos)
      << module->Err();
}

// SIGTERM must leave the same exit status 0 and the same row as a remote stop through autorun=0.
TEST_F(ModuleEndToEndTest, TerminateActsAsStop) {
  t.Run("INSERT INTO modulaktif (namamodul, comm, caradial, autorun) VALUES"
        " ('M1', '7', 'HOSTA', 1);");
  StartSim();
  auto module = StartModule("namamodul=M1");
  ASSERT_TRUE(sim_->WaitFor("RX", "AT+CMGL=4", 8000)) << module->Err();
  module->Signal(SIGTERM);
  EXPECT_EQ(module->Wait(3000), 0);
  EXPECT_EQ(t.Dump("SELECT lokasifile, statrun, autorun FROM modulaktif"), "-|0|0");
}

// M2 shares port 7 with M1 and must stay untouched; M3 names port 9, which the simulator does not
// provide.
TEST_F(ModuleEndToEndTest, PortHeldOrMissingEndsTheModule) {
  t.Run("INSERT INTO modulaktif (namamodul, comm, caradial) VALUES ('M1', '7', 'HOSTA'),"
        " ('M2', '7', 'HOSTA'), ('M3', '9', 'HOSTA');");
  StartSim();
  // The test opens the simulated port first so that the module finds it busy.
  TermiosPort holder;
  holder.Open(sim_->PortPath(), SerialSettings{});
  auto held = StartModule("namamodul=M1#comm=7#pin=1");
  // Exit status 1 means the port could not be opened. Only M1's row changes: it gets the error
  // text and autorun 2.
  EXPECT_EQ(held->Wait(5000), 1) << held->Err();
  EXPECT_EQ(t.Dump("SELECT namamodul, lokasifile, statrun, autorun FROM modulaktif"),
            "M1|Error Access com 7|0|2\nM2||0|1\nM3||0|1");
  // The port is released so that the second case fails only because port 9 does not exist.
  holder.Close();

  auto missing = StartModule("namamodul=M3#comm=9#pin=1");
  EXPECT_EQ(missing->Wait(5000), 1);
  EXPECT_EQ(t.Value("SELECT lokasifile FROM modulaktif WHERE namamodul='M3'"),
            "Error Access com 9");
}

// Nine rows are one more than the limit of eight named in the message.
TEST_F(ModuleEndToEndTest, NineModulesRefuseToStart) {
  t.Run("INSERT INTO modulaktif (namamodul, comm) VALUES ('M1', '7'), ('M2', '2'), ('M3', '3'),"
        " ('M4', '4'), ('M5', '5'), ('M6', '6'), ('M8', '8'), ('M9', '9'), ('M10', '10');");
  StartSim();
  const std::string before = t.Dump("SELECT * FROM modulaktif ORDER BY namamodul");
  auto module = StartModule("namamodul=M1#comm=7#pin=1");
  // Exit status 3 is the refusal for too many modules. The table dump must be unchanged, so the
  // refusal writes nothing.
  EXPECT_EQ(module->Wait(5000), 3);
  EXPECT_NE(module->Err().find("message: Jumlah Modul Maksimal 8 Modul"), std::string::npos);
  EXPECT_EQ(t.Dump("SELECT * FROM modulaktif ORDER BY namamodul"), before);
}

TEST_F(ModuleEndToEndTest, StartThatCannotWriteItsRowSaysSoAndExits) {
  // A database user that may read but not update: start-up works, START's heartbeat fails.
  const std::string user = "ro_" + t.Name();
  // The user may only SELECT, so reading the settings and the row works, but START's UPDATE is
  // denied.
  t.Run("CREATE USER '" + user + "'@'localhost' IDENTIFIED BY 'baca';"
        "GRANT SELECT ON " + t.Name() + ".* TO '" + user + "'@'localhost';"
        "INSERT INTO modulaktif (namamodul, comm, caradial, autorun) VALUES ('M1', '7', 'HOSTA', 1);");
  // The settings file is rewritten so the program logs in as the read-only user instead of the
  // default one.
  WriteSettingsFile(folder_.path(), t.Name(), user, "baca");
  StartSim();
  auto module = StartModule("namamodul=M1#comm=7#pin=1");
  const int status = module->Wait(5000);
  // The user is dropped before any expectation is checked, so it is removed whether or not the
  // test passes.
  t.Run("DROP USER '" + user + "'@'localhost';");
  EXPECT_EQ(status, 1) << module->Err();
  EXPECT_NE(module->Err().find("message: START gagal: UPDATE command denied"), std::string::npos)
      << module->Err();
}

TEST_F(ModuleEndToEndTest, WallClockStepKeepsTheHeartbeat) {
  // The program's wall clock is stepped back an hour while it runs, as NTP might: the
  // heartbeat goes on at once and writes the new time of day.
  t.Run("INSERT INTO modulaktif (namamodul, comm, caradial, tipemodem, autorun) VALUES"
        " ('M1', '7', 'HOSTA', 'WAVECOM', 1);");
  StartSim();
  const std::string shift_file = folder_.path() + "/wall-shift";
  // The preloaded library shifts the program's wall clock by the number of seconds in the shift
  // file. The ASAN_OPTIONS let the preload work under an AddressSanitizer build and turn off leak
  // reports.
  auto module = std::make_unique<RunningProgram>(
      std::vector<std::string>{program_, "namamodul=M1#comm=7#pin=1"},
      std::map<std::string, std::string>{
          {"MYSQL_UNIX_PORT", TestDatabase::Socket()},
          {"TOVALINK_PORT_DIR", sim_->Dir()},
          {"LD_PRELOAD", WALL_CLOCK_SHIFT_LIBRARY},
          {"TOVALINK_WALL_SHIFT_FILE", shift_file},
          {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}});
  ASSERT_EQ(WaitForValue("SELECT statrun FROM modulaktif", "1", 5000), "1") << module->Err();
  const int before = std::stoi(t.Value("SELECT TIME_TO_SEC(waktu) FROM modulaktif"));
  // Writing -3600 steps the program's clock back one hour while it is running.
  std::ofstream(shift_file) << "-3600\n";
  std::string after;
  // The loop polls every 100 ms, for at most about 6 s.
  for (int wait = 0; wait < 60; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    after = t.Value("SELECT TIME_TO_SEC(waktu) FROM modulaktif");
    const int seconds = std::stoi(after);
    // An hour back (modulo midnight), give or take the seconds the test has taken.
    if (((before - seconds) % 86400 + 86400) % 86400 >= 3590) break;
    // `after` is cleared on every miss, so it stays non-empty only if a value an hour back was
    // seen.
    after.clear();
  }
  EXPECT_FALSE(after.empty()) << "the heartbeat stopped after the step; waktu stayed near "
                              << before << " s";
  module->Signal(SIGTERM);
  EXPECT_EQ(module->Wait(5000), 0) << module->Err();
}

// An argument without namamodul must be refused with exit status 2 before the module touches any
// row.
TEST_F(ModuleEndToEndTest, NoModuleNameIsRefused) {
  StartSim();
  auto module = StartModule("comm=7");
  EXPECT_EQ(module->Wait(5000), 2);
  EXPECT_NE(module->Err().find("no module named"), std::string::npos);
}

// The sale belongs to modem 'OTHER', yet M1 settles it: the reply is matched to the sale by the
// number in the text, not by the modem.
TEST_F(ModuleEndToEndTest, InboxPassSettlesAPendingSaleAndClearsTheStore) {
  t.Run("INSERT INTO modulaktif (namamodul, comm, caradial, tipemodem, autorun) VALUES"
        " ('M1', '7', 'HOSTA', 'WAVECOM', 1);"
        "INSERT INTO settinggetsn (idproduk, tipepesan, awalmsisdn, awalsn, akhirsn, pesanproduk,"
        " pesansuksesgagal) VALUES ('X10', 'SUKSES', ' ke ', 'SN: ', '. Saldo', 'Isi P10', 'SUKSES');");
  t.Run("INSERT INTO penjualanproduk (modem, flag, idproduk, barcode, tanggal, jumlah, status)"
        " VALUES ('OTHER', 1, 'X10', '081234567890', CURDATE(), 1, 'PENDING');");
  // The first message matches the SUKSES setting for X10 because of its product text, ' ke ', 'SN:
  // ' and '. Saldo'. The second message is a promo that matches no setting.
  StartSim(R"({"messages": [
      {"store": "SM", "from": "6281299990000",
       "text": "SUKSES Isi P10 ke 81234567890 SN: 4455-66. Saldo 9"},
      {"store": "SM", "from": "62962", "text": "Info promo"}]})");
  auto module = StartModule("namamodul=M1#comm=7#pin=1");
  // The text carries 81234567890 without its leading 0, yet the sale with barcode 081234567890 is
  // settled.
  EXPECT_EQ(WaitForValue("SELECT status FROM penjualanproduk", "SUKSES"), "SUKSES") << module->Err();
  EXPECT_EQ(t.Dump("SELECT sn, sn_token FROM penjualanproduk"), "4455-66|4455-66");
  // The sender 6281299990000 is logged with its 62 prefix replaced by 0.
  EXPECT_EQ(t.Dump("SELECT modul, pengirim FROM logtrxsms"), "M1|081299990000");
  // The module deletes the messages it has read from the SIM store.
  EXPECT_TRUE(sim_->WaitFor("DELETE", "SM", 5000));
  std::vector<std::string> stores;
  for (const TranscriptLine& line : sim_->Transcript()) {
    if (line.kind == "RX" && line.text().rfind("AT+CPMS=", 0) == 0) stores.push_back(line.text());
  }
  // The stores are read in a fixed order: the phone memory ME first, then the SIM store SM.
  ASSERT_GE(stores.size(), 2u);
  EXPECT_EQ(stores[0], "AT+CPMS=\"ME\"");
  EXPECT_EQ(stores[1], "AT+CPMS=\"SM\"");
  module->Signal(SIGTERM);
  EXPECT_EQ(module->Wait(5000), 0);
}

TEST_F(ModuleEndToEndTest, HostSalesByDialAndByKeypadMacro) {
  // caradial 'HB' selects the DIAL host. Its format fills <kode> with '5' from hostproduk,
  // <hptujuan> with the barcode and <pin> with the row's '1234'.
  t.Run("INSERT INTO modulaktif (namamodul, comm, caradial, tipemodem, pin, waktutunggu, autorun)"
        " VALUES ('M1', '7', 'HB', 'WAVECOM', '1234', '1', 1);"
        "INSERT INTO produk (idproduk, denom) VALUES ('X5', 5000);"
        "INSERT INTO hostserver (idserver, metodetrx, formattrx) VALUES"
        " ('HB', 'DIAL', '*123*<kode>*<hptujuan>*<pin>#'), ('HC', 'MENUMACRO', '');"
        "INSERT INTO hostproduk VALUES ('X5', 'HB', '5');"
        "INSERT INTO macroeditorc55 VALUES ('X5', '*777#~~hptujuan~nominal');"
        "INSERT INTO settinggetsn (idproduk, tipepesan, awalmsisdn, awalsn, akhirsn, pesanproduk,"
        " pesansuksesgagal) VALUES ('X5', 'SUKSES', 'ke ', 'SN ', '.', 'Isi 5', 'berhasil');"
        "INSERT INTO penjualanproduk (modem, idproduk, barcode, tanggal, jumlah) VALUES"
        " ('M1', 'X5', '081200000009', CURDATE(), 1);");
  // The rule answers the dial string *123*5*<number>*1234# with an unsolicited +CUSD reply. That
  // reply carries the number as {1} and SN 777888.
  StartSim(R"({"dial_rules": [{"code": "\\*123\\*5\\*(\\d+)\\*1234#",
      "reply": "\r\n+CUSD: 0,\"Isi 5 ke {1} berhasil SN 777888.\",15", "delay_ms": 200}]})");
  auto dial = StartModule("namamodul=M1#comm=7#pin=1");
  EXPECT_EQ(WaitForValue("SELECT status FROM penjualanproduk", "SUKSES"), "SUKSES") << dial->Err();
  // The SN is the text between 'SN ' and '.', as set for X5.
  EXPECT_EQ(t.Value("SELECT sn FROM penjualanproduk"), "777888");
  // For a dial sale, logtrxsms stores the ATD command that was sent in place of a sender.
  EXPECT_EQ(t.Dump("SELECT pengirim FROM logtrxsms"), "ATD*123*5*081200000009*1234#");
  EXPECT_NE(t.Value("SELECT pesan FROM logtrxsms").find("Isi 5 ke 081200000009 berhasil"),
            std::string::npos);
  dial->Signal(SIGTERM);
  EXPECT_EQ(dial->Wait(5000), 0);

  // The same sale through a keypad macro: the product's macro with its words filled in.
  t.Run("UPDATE modulaktif SET caradial='HC', autorun=1;"
        "INSERT INTO penjualanproduk (modem, idproduk, barcode, tanggal, jumlah) VALUES"
        " ('M1', 'X5', '081200000010', CURDATE(), 1);");
  auto macro = StartModule("namamodul=M1#comm=7#pin=1");
  // No rule answers the macro, so the second sale ends as PENDING.
  EXPECT_EQ(WaitForValue("SELECT status FROM penjualanproduk WHERE idx=2", "PENDING"), "PENDING")
      << macro->Err();
  // The empty piece between '~~' produces no KEYS line, so the macro *777#~~hptujuan~nominal
  // yields three key lines: the code, the number and the denomination 5000 from produk.
  std::vector<std::pair<int64_t, std::string>> keys;
  for (const TranscriptLine& line : sim_->Transcript()) {
    if (line.kind == "KEYS") keys.emplace_back(line.ms, line.text());
  }
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0].second, "*777#");
  EXPECT_EQ(keys[1].second, "081200000010");
  EXPECT_EQ(keys[2].second, "5000");
  // 500 ms per key, then 500 ms after every piece, the empty one too.
  EXPECT_GE(keys[1].first - keys[0].first, 5 * 500 + 500 + 500);
  // The number is 12 digits, so the gap is 12×500+500 = 6500 ms.
  EXPECT_GE(keys[2].first - keys[1].first, 12 * 500 + 500);
  macro->Signal(SIGTERM);
  EXPECT_EQ(macro->Wait(5000), 0);
}

TEST_F(ModuleEndToEndTest, HostSalesBySmsSettleFailAndWait) {
  // waktutunggu '3' is how long the module waits for a reply. The third sale gets no reply from
  // any rule, so it ends as PENDING.
  t.Run("INSERT INTO modulaktif (namamodul, comm, caradial, tipemodem, pin, waktutunggu, autorun)"
        " VALUES ('M1', '7', 'HOSTA', 'WAVECOM', '1234', '3', 1);"
        "INSERT INTO produk (idproduk, denom) VALUES ('X10', 10000);"
        "INSERT INTO hostserver (idserver, metodetrx, formattrx, smscenter, metodeceksaldo,"
        " formatceksaldo) VALUES ('HOSTA', 'SMS', '<kode>.<hptujuan>.<PIN>', '08111000111', 'SMS',"
        " 'SAL.<pin>');"
        "INSERT INTO hostproduk VALUES ('X10', 'HOSTA', 'P10');"
        "INSERT INTO settinggetsn (idproduk, tipepesan, awalmsisdn, awalsn, akhirsn, pesanproduk,"
        " pesansuksesgagal) VALUES ('X10', 'SUKSES', ' ke ', 'SN: ', '. Saldo', 'Isi P10', 'SUKSES'),"
        " ('X10', 'GAGAL', ' ke ', '', '', 'Isi P10', 'GAGAL');");
  const std::string today = t.Value("SELECT CURDATE()");
  t.Run("INSERT INTO penjualanproduk (modem, idproduk, barcode, tanggal, jumlah) VALUES"
        " ('M1', 'X10', '081200000001', '" + today + "', 1),"
        " ('M1', 'X10', '081200000002', '" + today + "', 1),"
        " ('M1', 'X10', '081200000003', '" + today + "', 1);");
  // Rules are matched on the SMS sent to the supplier's number: sale 1 gets a success, sale 2 a
  // failure, and the balance request 'SAL.' a balance SMS. Every reply lands in ME.
  StartSim(R"({"sms_rules": [
      {"to": "08111000111", "text": "^P10\\.(081200000001)\\.",
       "sms": {"text": "SUKSES Isi P10 ke {1} SN: 5566-7788. Saldo 90000", "delay_ms": 300, "store": "ME"}},
      {"to": "08111000111", "text": "^P10\\.(081200000002)\\.",
       "sms": {"text": "GAGAL Isi P10 ke {1} nomor salah", "delay_ms": 300, "store": "ME"}},
      {"to": "08111000111", "text": "^SAL\\.",
       "sms": {"text": "Saldo anda 90000", "delay_ms": 200, "store": "ME"}}]})");
  auto module = StartModule("namamodul=M1#comm=7#pin=1");
  // All three sales must get a status within 60 s.
  EXPECT_EQ(WaitForValue("SELECT COUNT(*) FROM penjualanproduk WHERE status<>''", "3", 60000), "3")
      << module->Err();
  EXPECT_EQ(t.Dump("SELECT barcode, flag, status, sn, respond FROM penjualanproduk ORDER BY idx"),
            "081200000001|1|SUKSES|5566-7788|SUKSES Isi P10 ke 081200000001 SN: 5566-7788. Saldo 90000\n"
            "081200000002|1|GAGAL||GAGAL Isi P10 ke 081200000002 nomor salah\n"
            "081200000003|1|PENDING||");
  // Every sale, including the pending one, is stamped with a processing time.
  EXPECT_EQ(t.Value("SELECT COUNT(*) FROM penjualanproduk WHERE tglwaktuproses IS NULL"), "0");
  // The requests as the supplier got them; a success skips the balance request.
  std::vector<std::string> sent;
  // The loop polls up to 100 times 100 ms until five SMS lines appear. fields[1] is the text the
  // supplier received.
  for (int wait = 0; wait < 100 && sent.size() < 5; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sent.clear();
    for (const TranscriptLine& line : sim_->Transcript()) {
      if (line.kind == "SMS" && line.fields.size() >= 2) sent.push_back(line.fields[1]);
    }
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"P10.081200000001.1234", "P10.081200000002.1234",
                                            "SAL.1234", "P10.081200000003.1234", "SAL.1234"}));
  module->Signal(SIGTERM);
  EXPECT_EQ(module->Wait(5000), 0);
}

}  // namespace
}  // namespace tovalink
