// Module control and the worker together, in process: a scripted modem on the virtual clock,
// the real database, and an application end that only records.
#include "app/module_control.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "modem/scripted_port.h"
#include "testsupport/process.h"
#include "testsupport/test_database.h"

namespace tovalink {
namespace {

// Two rows share port 5, so a fault written for M1 must not touch OTHER. The scripted modem
// answers AT and the AT+CMGL=4 poll with OK, so the worker has replies to read. The statement log
// starts after the fixture's own INSERT, so a test's log begins with what it does next.
class ModuleControlTest : public ::testing::Test {
 protected:
  ModuleControlTest() : port(clock) {
    t.Run("INSERT INTO modulaktif (namamodul, comm, caradial, tipemodem, pin, autorun) VALUES"
          " ('M1', '5', 'HS1', 'WAVECOM', '1234', 1), ('OTHER', '5', 'HS1', 'WAVECOM', '', 1);");
    form.csumber = "M1";
    form.cport = "5";
    form.cbaud = "115200";
    form.chands = "2";
    form.cmodem = "WAVECOM";
    form.ctipeprov = "HS1";
    form.epin = "1234";
    port.On("AT", "\r\nOK\r\n");
    port.On("AT+CMGL=4", "\r\nOK\r\n");
    db.StartStatementLog();
  }

  // From now on every text of the first status-bar panel, from either thread, is kept.
  void WatchFirstPanel() {
    // The observer is called from the user-interface thread and from the worker, so each push is
    // taken under panel_mutex_.
    form.SetObserver([this](const FormChange& change) {
      std::lock_guard lock(panel_mutex_);
      if (change.what == FormDisplay::StatusPanel && change.index == 0) {
        panel_.push_back(change.text);
      }
    });
  }
  std::vector<std::string> FirstPanel() {
    std::lock_guard lock(panel_mutex_);
    return panel_;
  }

  // Before the form and the module: the worker may still show a text while it is joined.
  std::mutex panel_mutex_;
  std::vector<std::string> panel_;  // GUARDED_BY(panel_mutex_)
  TestDatabase t;
  Database& db = t.db();
  VirtualClock clock;
  ScriptedPort port;
  Form form;
  RecordingEnd app_end;
  TempFolder work;  // the modules' working folder: their sale journals
  // Declared last, so it is destroyed first: its destructor ends and joins a worker that still
  // uses the form, port, clock and database.
  ModuleControl control{form, db, clock, port, app_end, work.path()};
};

TEST_F(ModuleControlTest, StartWritesTheHeartbeatAndTakesTheProviderType) {
  clock.SetLocal(2026, 3, 2, 8, 15, 0);
  form.cmodem = "SIEMENS";
  // SIEMENS is chosen because its dial suffix ";" differs from the empty default, so the check on
  // DialSuffix shows that the modem profile was applied.
  ASSERT_EQ(control.Start(), ModuleControl::StartResult::Running);
  const std::vector<std::string> log = db.TakeStatementLog();
  // Start's first three statements, in order: the module count against the limit of eight, the
  // heartbeat stamped with the clock's 08:15:00, then the provider-type read that fills
  // ProviderType with "HS1".
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "SELECT * FROM modulaktif");
  EXPECT_EQ(log[1], "UPDATE modulaktif SET waktu=\"08:15:00\",statrun=1 WHERE namamodul=\"M1\"");
  EXPECT_EQ(log[2], "SELECT caradial FROM modulaktif where namamodul=\"M1\" LIMIT 1");
  EXPECT_EQ(form.ProviderType, "HS1");
  EXPECT_EQ(form.DialSuffix, ";");
  EXPECT_EQ(form.DialReplyEnd, "OK");
  EXPECT_FALSE(form.StopRequested);
  EXPECT_TRUE(control.TimerOn());
  EXPECT_EQ(port.LastPath(), PortPath("5"));
  EXPECT_EQ(port.LastSettings().baud, 115200);
  const Form::Buttons buttons = form.GetButtons();
  EXPECT_FALSE(buttons.start_enabled);
  EXPECT_TRUE(buttons.stop_enabled);
  EXPECT_FALSE(buttons.set_modem_enabled);
  // Setting StopRequested lets the worker leave its loop, so Join returns before the fixture is
  // torn down.
  form.StopRequested = true;
  control.worker()->Join();
}

TEST_F(ModuleControlTest, DialRepliesEndByModemType) {
  struct Case {
    const char* modem;
    const char* suffix;
    const char* reply_end;
  };
  for (const Case& c : {Case{"WAVECOM", "", ",15\r\n"}, Case{"SIEMENS", ";", "OK"},
                        Case{"NOKCDMA_6235", "", "OK"}}) {
    Form other;
    other.csumber = "M1";
    other.cport = "5";
    other.cmodem = c.modem;
    other.ctipeprov = "HS1";
    ScriptedPort silent(clock);
    RecordingEnd end;
    // Each case gets a fresh Form and a port with no scripted replies; only the values Start
    // copies from the modem profile are checked.
    ModuleControl module(other, db, clock, silent, end, work.path());
    module.Start();
    EXPECT_EQ(other.DialSuffix, c.suffix) << c.modem;
    EXPECT_EQ(other.DialReplyEnd, c.reply_end) << c.modem;
    other.StopRequested = true;  // a silent modem: the worker ends as soon as it can
    module.worker()->Join();
  }
}

TEST_F(ModuleControlTest, MoreThanEightModulesRefuseToStart) {
  // The fixture's 2 rows plus these 6 make 8. Start refuses only when the count is above 8, so
  // this module still starts.
  t.Run("INSERT INTO modulaktif (namamodul) VALUES ('A'),('B'),('C'),('D'),('E'),('F');");
  ASSERT_EQ(t.Value("SELECT COUNT(*) FROM modulaktif"), "8");
  EXPECT_EQ(control.Start(), ModuleControl::StartResult::Running);
  form.StopRequested = true;
  control.worker()->Join();

  // A ninth row: now Count() is 9 and the second module is refused.
  t.Run("INSERT INTO modulaktif (namamodul) VALUES ('G');");
  Form other;
  other.csumber = "M1";
  other.cport = "5";
  RecordingEnd end;
  ModuleControl refused(other, db, clock, port, end, work.path());
  const std::string before = t.Dump("SELECT * FROM modulaktif ORDER BY namamodul");
  EXPECT_EQ(refused.Start(), ModuleControl::StartResult::Refused);
  EXPECT_EQ(other.Messages(), std::vector<std::string>{"Jumlah Modul Maksimal 8 Modul"});
  EXPECT_EQ(t.Dump("SELECT * FROM modulaktif ORDER BY namamodul"), before);
  // Start returns before it clears StopRequested, so the flag keeps the value the new Form had;
  // the timer is never turned on.
  EXPECT_TRUE(other.StopRequested);
  EXPECT_FALSE(refused.TimerOn());
}

// A setting the module cannot work with is refused at START, in its row, before the port is
// opened or a sale taken.
TEST_F(ModuleControlTest, SettingsTheModuleCannotWorkWithRefuseToStart) {
  // An open sale for M1; its flag is still "0" at the end, which shows that no refused start took
  // it.
  t.Run("INSERT INTO penjualanproduk (modem, idproduk, barcode) VALUES ('M1', 'X5', '0811');");
  struct Case {
    const char* etunggu;
    const char* pin;
    const char* message;
  };
  // Empty, non-numeric, negative and fractional waiting times all fail ReadWholeNumber or the
  // check for a value below zero; the last two cases are PIN characters that KeyStringFault
  // rejects.
  const Case cases[] = {
      {"abc", "1234", "Setting modul ditolak: waktutunggu \"abc\" bukan jumlah detik"},
      {"", "1234", "Setting modul ditolak: waktutunggu \"\" bukan jumlah detik"},
      {"-5", "1234", "Setting modul ditolak: waktutunggu \"-5\" bukan jumlah detik"},
      {"2.5", "1234", "Setting modul ditolak: waktutunggu \"2.5\" bukan jumlah detik"},
      {"20", "12\r34", "Setting modul ditolak: pin berisi CR"},
      {"20", "12\"34", "Setting modul ditolak: pin berisi tanda kutip"},
  };
  for (const Case& c : cases) {
    Form other;
    other.csumber = "M1";
    other.cport = "5";
    other.etunggu = c.etunggu;
    other.epin = c.pin;
    ScriptedPort unused(clock);
    RecordingEnd end;
    ModuleControl refused(other, db, clock, unused, end, work.path());
    EXPECT_EQ(refused.Start(), ModuleControl::StartResult::Refused) << c.message;
    EXPECT_EQ(other.Messages(), std::vector<std::string>{c.message});
    // Each refusal overwrites the same row, so after every case it holds that case's message with
    // statrun 0 and autorun 2.
    EXPECT_EQ(t.Dump("SELECT lokasifile, statrun, autorun FROM modulaktif WHERE namamodul='M1'"),
              std::string(c.message) + "|0|2");
    EXPECT_FALSE(unused.IsOpen());
    EXPECT_EQ(refused.worker(), nullptr);
  }
  EXPECT_EQ(t.Value("SELECT flag FROM penjualanproduk"), "0");
  // The fixture's own form, with PIN 1234, has no fault.
  EXPECT_EQ(SettingsFault(form), "");
}

// OTHER drives a modem on the same port number of another PC: one module's fatal error is
// written into its own row only, and stops no module of another name.
TEST_F(ModuleControlTest, PortFailureMarksTheModulesOwnRowOnly) {
  // A port that cannot be opened sends Start into AbortModule with the message "Error Access com
  // 5" and port text "5".
  port.SetFailOpen(true);
  EXPECT_EQ(control.Start(), ModuleControl::StartResult::Aborted);
  EXPECT_TRUE(app_end.Ended());
  EXPECT_EQ(app_end.Status(), kExitAborted);
  // OTHER has the same comm, yet its row is unchanged because the UPDATE also matches on
  // namamodul.
  EXPECT_EQ(t.Dump("SELECT namamodul, lokasifile, statrun, autorun FROM modulaktif"),
            "M1|Error Access com 5|0|2\nOTHER||0|1");
  EXPECT_EQ(db.TakeStatementLog().back(),
            "UPDATE modulaktif SET lokasifile=\"Error Access com 5\",statrun=0,autorun=2 "
            "WHERE comm=\"5\" AND namamodul=\"M1\"");
}

TEST_F(ModuleControlTest, TickKeepsTheHeartbeatAndObeysTheRemoteStop) {
  ASSERT_EQ(control.Start(), ModuleControl::StartResult::Running);
  // Only "0" and "2" count as a remote stop; 1 and 3 keep the module running, and a NULL autorun
  // is skipped by the IsNull check.
  for (const char* keeps : {"1", "3", "NULL"}) {
    t.Run(std::string("UPDATE modulaktif SET autorun=") + keeps + " WHERE namamodul='M1';");
    control.Tick();
    EXPECT_FALSE(app_end.Ended()) << keeps;
  }
  EXPECT_EQ(t.Value("SELECT statrun FROM modulaktif WHERE namamodul='M1'"), "1");
  t.Run("UPDATE modulaktif SET autorun=2 WHERE namamodul='M1';");
  db.TakeStatementLog();
  // autorun 2 makes ActOn call Stop, which writes STOP's row and ends the application with
  // kExitStopped.
  control.Tick();
  EXPECT_TRUE(app_end.Ended());
  EXPECT_EQ(app_end.Status(), kExitStopped);
  // The worker's own statements (and its use of the clock) run beside the tick's; keep the
  // tick's, with the heartbeat's time blanked.
  std::vector<std::string> log;
  for (std::string statement : db.TakeStatementLog()) {
    if (statement.rfind("UPDATE modulaktif SET waktu=\"", 0) == 0) {
      // The prefix UPDATE modulaktif SET waktu=" is 29 characters long, and the time after it is
      // the 8 characters of hh:mm:ss.
      statement.replace(29, 8, "hh:mm:ss");
      log.push_back(statement);
    } else if (statement.rfind("SELECT autorun", 0) == 0 ||
               statement.rfind("UPDATE modulaktif SET lokasifile", 0) == 0) {
      log.push_back(statement);
    }
  }
  EXPECT_EQ(log, (std::vector<std::string>{
                     "UPDATE modulaktif SET waktu=\"hh:mm:ss\",statrun=1 WHERE namamodul=\"M1\"",
                     "SELECT autorun FROM modulaktif WHERE namamodul=\"M1\"",
                     "UPDATE modulaktif SET lokasifile=\"-\",statrun=0,autorun=0 WHERE "
                     "namamodul=\"M1\""}));
  EXPECT_EQ(t.Dump("SELECT lokasifile, statrun, autorun FROM modulaktif WHERE namamodul='M1'"),
            "-|0|0");
  EXPECT_FALSE(port.IsOpen());
  control.worker()->Join();
}

TEST_F(ModuleControlTest, AbortedOnceWritesOnce) {
  ASSERT_EQ(control.Start(), ModuleControl::StartResult::Running);
  // Only the first end passes BeginEnd's compare-exchange. The second AbortModule and the Stop
  // return at once, so the row keeps the first message, with its quotes escaped on the way in.
  control.AbortModule("first \"quoted\" error", "5");
  control.AbortModule("second", "5");
  control.Stop();
  control.worker()->Join();
  EXPECT_EQ(t.Dump("SELECT lokasifile, statrun, autorun FROM modulaktif WHERE namamodul='M1'"),
            "first \"quoted\" error|0|2");
}

TEST_F(ModuleControlTest, LostDatabaseIsShownOnceAndTheHeartbeatResumes) {
  WatchFirstPanel();
  ASSERT_EQ(control.Start(), ModuleControl::StartResult::Running);
  // The tick's heartbeat is the statement under which the connection drops.
  bool dropped = false;
  // The connection drops once, just before the first heartbeat is sent. The tick sees
  // ConnectionLost and records only lost, so no failure text reaches the panel and the module
  // keeps running.
  db.InjectFaults([&](const std::string& statement, Database::FaultPoint point) {
    if (dropped || point != Database::FaultPoint::BeforeSending ||
        statement.rfind("UPDATE modulaktif SET waktu=", 0) != 0) {
      return Database::Fault::None;
    }
    dropped = true;
    return Database::Fault::Drop;
  });
  control.Tick();
  EXPECT_FALSE(app_end.Ended());
  // The worker, at its next statement, opens the connection again.
  for (int wait = 0; wait < 1000 && FirstPanel().size() < 2; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(db.Connected());
  const std::vector<std::string> panel = FirstPanel();
  ASSERT_EQ(panel.size(), 2u);
  EXPECT_EQ(panel[0], "Database terputus: Lost connection to server during query (injected)");
  EXPECT_EQ(panel[1].rfind("Database tersambung kembali setelah ", 0), 0u) << panel[1];
  // statrun is reset by hand, so the 1 read back after the next tick proves the heartbeat was
  // written again.
  t.Run("UPDATE modulaktif SET statrun=0 WHERE namamodul='M1';");
  control.Tick();
  EXPECT_EQ(t.Value("SELECT statrun FROM modulaktif WHERE namamodul='M1'"), "1");
  control.Stop();
  control.worker()->Join();
  // Clears the injector, so it is no longer called once this test's members go away.
  db.InjectFaults({});
}

TEST_F(ModuleControlTest, RefusedHeartbeatIsShownOnceAndTheModuleRuns) {
  WatchFirstPanel();
  ASSERT_EQ(control.Start(), ModuleControl::StartResult::Running);
  // With the column renamed, the heartbeat is refused. The two ticks give the same failure text,
  // and ActOn shows it only once because it matches tick_failure_.
  t.Run("ALTER TABLE modulaktif CHANGE waktu jam VARCHAR(10);");
  control.Tick();
  control.Tick();
  EXPECT_FALSE(app_end.Ended());
  // After the column is restored, the next tick succeeds and clears tick_failure_; the panel gets
  // no new text for that, so it holds only the one failure.
  t.Run("ALTER TABLE modulaktif CHANGE jam waktu VARCHAR(10); UPDATE modulaktif SET statrun=0;");
  control.Tick();
  EXPECT_EQ(t.Value("SELECT statrun FROM modulaktif WHERE namamodul='M1'"), "1");
  control.Stop();
  control.worker()->Join();
  const std::vector<std::string> refused = {
      "Pengawasan modul gagal: Unknown column 'waktu' in 'SET'"};
  EXPECT_EQ(FirstPanel(), refused);
}

}  // namespace
}  // namespace tovalink
