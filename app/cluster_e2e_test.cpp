// End to end on a real three-node MariaDB Galera cluster (scripts/galera): programs of one
// module on three PCs, each through another node, sharing the sales; and a module whose node
// stops or leaves the cluster under a sale in hand. tovalinkd beside its own dbsetting.txt,
// simulated modems on pseudo-terminals, the real clock. The sales are written through node 1.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>

#include "app/module_control.h"
#include "app/reliability_fixture.h"
#include "testsupport/galera_cluster.h"

namespace tovalink {
namespace {

// The suite's cluster, whole before each test.
GaleraCluster& WholeCluster() {
  static GaleraCluster cluster;
  cluster.MakeWhole();
  return cluster;
}

class ClusterTest : public OutletTest {
 protected:
  ClusterTest() : OutletTest(WholeCluster().Socket(1)), cluster(WholeCluster()) {}
  ~ClusterTest() override {
    try {
      cluster.SetRetryAutocommit(1);
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();  // the next test makes the cluster whole first
    }
  }

  // A PC of the outlet: its own copy of tovalinkd beside a dbsetting.txt that lists
  // `servers`, its own working folder (the module's sale journal) and its own modem on COM7.
  struct Pc {
    TempFolder folder;
    SimHarness* sim = nullptr;
    std::unique_ptr<RunningProgram> module;
  };
  std::unique_ptr<Pc> StartPc(const std::vector<int>& nodes, const std::string& scenario) {
    auto pc = std::make_unique<Pc>();
    CopyProgram(TOVALINKD_PATH, pc->folder.path());
    WriteSettingsFile(pc->folder.path(), t.Name(), "root", "", cluster.Servers(nodes));
    pc->sim = &StartSim(scenario);
    // As the outlet software does before it launches a module: an earlier STOP left 0.
    t.Run("UPDATE modulaktif SET autorun=1;");
    pc->module = StartModule("namamodul=M1#comm=7#pin=1234", *pc->sim, pc->folder.path());
    return pc;
  }

  // The PCs' modules are all still running, once their modems' stores are empty (a balance
  // reply may still be on its way); then each is stopped, as the service would, and ends with
  // status 0. (Programs of one module share its row: the first STOP's autorun 0 stops the
  // others at their next tick.)
  static void StopAll(const std::vector<Pc*>& pcs) {
    for (Pc* pc : pcs) {
      EXPECT_TRUE(WaitUntilEmpty(*pc->sim)) << pc->module->Err();
      EXPECT_TRUE(pc->module->Running()) << pc->module->Err();
    }
    for (Pc* pc : pcs) pc->module->Signal(SIGTERM);
    for (Pc* pc : pcs) {
      EXPECT_EQ(pc->module->Wait(10000), 0) << pc->module->Err();
      pc->sim->Stop();
    }
  }

  // How many of the sales to Destination(first) to Destination(last) are settled "SUKSES"
  // with a serial number. (A cluster gives each node its own series of generated keys, so
  // the sales are known by their destinations, not by their idx.)
  std::string SalesSettled(int first, int last) {
    return t.Value(
        "SELECT COUNT(*) FROM penjualanproduk WHERE status='SUKSES' AND sn<>'' AND "
        "barcode BETWEEN '" +
        Destination(first) + "' AND '" + Destination(last) + "'");
  }

  // Waits (real time) until every message the modem stored has been deleted.
  static bool WaitUntilEmpty(const SimHarness& sim) {
    for (int wait = 0; wait < 300; ++wait) {
      int held = 0;
      for (const TranscriptLine& line : sim.Transcript()) {
        held += line.kind == "STORE" ? 1 : line.kind == "DELETE" ? -1 : 0;
      }
      if (held <= 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  static std::string Status(int n) {
    return "SELECT status FROM penjualanproduk WHERE barcode='" + Destination(n) + "'";
  }

  static int CountLines(const std::string& text, const std::string& piece) {
    int count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
      ++count;
    }
    return count;
  }

  GaleraCluster& cluster;
};

// The cashier software writing the open sales' rows while the modules take and settle them:
// their receipt numbers, every few milliseconds, through each node (its programs on each PC).
// Its own refused statements are no concern of the test.
class ConcurrentWriter {
 public:
  ConcurrentWriter(const GaleraCluster& cluster, const std::string& database) {
    for (int node = 1; node <= 3; ++node) {
      auto db = std::make_unique<Database>();
      db->Connect({cluster.Server(node), database, "root", ""});
      threads_.emplace_back([this, writer = db.get(), node] {
        for (int n = 0; !stop_; ++n) {
          try {
            writer->ExecSql("UPDATE penjualanproduk SET nonota=\"N" + std::to_string(node) + "-" +
                            std::to_string(n) + "\" WHERE status=\"\"");
            ++writes_;
          } catch (const DatabaseError&) {
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
      });
      connections_.push_back(std::move(db));
    }
  }
  ~ConcurrentWriter() { Stop(); }
  int Stop() {
    stop_ = true;
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
    return writes_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> writes_{0};
  std::vector<std::unique_ptr<Database>> connections_;
  std::vector<std::thread> threads_;
};

// Three programs of module M1 on three PCs, each through another node, share 30 sales while
// the cashier software writes the open sales' rows through every node: with the nodes'
// automatic retry of a refused statement off, and at its default. Conflicts on the take, the
// heartbeat, the begun mark and the settlement reach the modules (hundreds of them); each
// sale is executed once and settled, and no module ends.
TEST_F(ClusterTest, ThreeProgramsOnThreeNodesSellEachSaleOnce) {
  constexpr int kSales = 30;
  AddHostModule("M1", 2);
  int first = 1;
  for (const int retry_autocommit : {0, 1}) {
    SCOPED_TRACE("wsrep_retry_autocommit=" + std::to_string(retry_autocommit));
    cluster.SetRetryAutocommit(retry_autocommit);
    const long long conflicts_before =
        cluster.StatusSum("wsrep_local_cert_failures") + cluster.StatusSum("wsrep_local_bf_aborts");
    const std::vector<std::vector<int>> orders = {{1, 2, 3}, {2, 3, 1}, {3, 1, 2}};
    std::vector<std::unique_ptr<Pc>> pcs;
    for (const std::vector<int>& order : orders) pcs.push_back(StartPc(order, HostScenario()));
    for (size_t i = 0; i < pcs.size(); ++i) {
      ASSERT_TRUE(pcs[i]->sim->WaitFor("RX", "AT+CMGL=4", 20000)) << pcs[i]->module->Err();
    }
    const int last = first + kSales - 1;
    AddSales("M1", first, kSales);
    ConcurrentWriter writer(cluster, t.Name());
    const auto begun = std::chrono::steady_clock::now();
    // Until every sale is settled, or a module has ended.
    std::string settled;
    const auto all_running = [&] {
      return std::all_of(pcs.begin(), pcs.end(),
                         [](const auto& pc) { return pc->module->Running(); });
    };
    for (int wait = 0; wait < 900 && settled != std::to_string(kSales) && all_running(); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      settled = SalesSettled(first, last);
    }
    const int writes = writer.Stop();
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begun)
            .count();
    EXPECT_EQ(settled, std::to_string(kSales));
    std::vector<Pc*> stopping;
    for (size_t i = 0; i < pcs.size(); ++i) {
      const std::string err = pcs[i]->module->Err();
      EXPECT_NE(err.find(std::string("status0: ") + kServerInUse + cluster.Server(orders[i][0])),
                std::string::npos)
          << err;
      EXPECT_EQ(err.find("Modem ERROR"), std::string::npos) << err;
      EXPECT_EQ(err.find("Worker ERROR"), std::string::npos) << err;
      stopping.push_back(pcs[i].get());
    }
    StopAll(stopping);
    const long long conflicts = cluster.StatusSum("wsrep_local_cert_failures") +
                                cluster.StatusSum("wsrep_local_bf_aborts") - conflicts_before;
    std::cout << "wsrep_retry_autocommit=" << retry_autocommit << ": " << kSales << " sales in "
              << seconds << " s, " << conflicts << " conflicts on the nodes, " << writes
              << " concurrent writes\n";
    first = last + 1;
  }
  Audit({"08111000111|SAL.1234"});
}

// A module whose node stops, or leaves the cluster (it goes on answering, with "WSREP has not
// yet prepared node for application use"), while a sale is with the operator: the module
// moves to the next node of its list, says so, settles that sale once and goes on selling.
TEST_F(ClusterTest, ModuleMovesOnWhenItsNodeGoes) {
  AddHostModule("M1", 20);
  enum class Loss { Stopped, Isolated };
  int n = 1;
  for (const Loss loss : {Loss::Stopped, Loss::Isolated}) {
    SCOPED_TRACE(loss == Loss::Stopped ? "stopped" : "isolated");
    // The reply comes a few seconds after the SMS: the node is gone by then.
    auto pc = StartPc({3, 1, 2}, HostScenario(4000));
    ASSERT_TRUE(pc->sim->WaitFor("RX", "AT+CMGL=4", 20000)) << pc->module->Err();
    AddSales("M1", n, 1);
    ASSERT_TRUE(pc->sim->WaitFor("SMS", "08111000111", 20000)) << pc->module->Err();
    if (loss == Loss::Stopped) {
      cluster.StopNode(3);
    } else {
      cluster.Isolate(3, GaleraCluster::Isolation::Isolated);
    }
    EXPECT_EQ(WaitForValue(Status(n), "SUKSES", 60000), "SUKSES") << pc->module->Err();
    AddSales("M1", n + 1, 1);
    EXPECT_EQ(WaitForValue(Status(n + 1), "SUKSES", 60000), "SUKSES") << pc->module->Err();
    const std::string err = pc->module->Err();
    EXPECT_EQ(CountLines(err, std::string("status0: ") + kServerInUse + cluster.Server(3)), 1)
        << err;
    EXPECT_EQ(CountLines(err, std::string("status0: ") + kServerMoved + cluster.Server(1)), 1)
        << err;
    EXPECT_EQ(CountLines(err, "status0: Database terputus: "), 1) << err;
    StopAll({pc.get()});
    EXPECT_EQ(t.Dump("SELECT lokasifile, statrun, autorun FROM modulaktif"), "-|0|0");
    EXPECT_EQ(t.Value("SELECT COUNT(*) FROM logtrxsms WHERE pesan LIKE 'SUKSES Isi P10 ke " +
                      Destination(n) + "%'"),
              "1");
    cluster.MakeWhole();
    n += 2;
  }
  // A sale that no reply settled in its waiting time asks for the balance.
  Audit({"08111000111|SAL.1234"});
}

// The connection itself: a node that cannot serve (cut off from the others, or read-only) is
// passed over when a connection is opened, and a connection to it that was open is lost at its
// next statement and opened again through the next node of the list.
TEST_F(ClusterTest, NodeThatCannotServeIsPassedOverAndLeft) {
  // The modules' own kind of user: root may write to a read-only server.
  const std::string user = "cl_" + t.Name();
  t.Run("CREATE USER '" + user +
        "'@'%' IDENTIFIED BY 'pw';"
        "GRANT ALL ON " +
        t.Name() + ".* TO '" + user +
        "'@'%';"
        "INSERT INTO modulaktif (namamodul) VALUES ('M1');");
  struct Case {
    const char* name;
    std::function<void(bool)> cannot_serve;
    const char* lost;     // what the open connection's statement is answered
    const char* refused;  // why a connection to it alone is refused
  };
  const Case cases[] = {
      {"isolated",
       [&](bool on) {
         cluster.Isolate(
             3, on ? GaleraCluster::Isolation::Isolated : GaleraCluster::Isolation::Joined);
       },
       "WSREP has not yet prepared node for application use",
       "cluster node not ready (wsrep_ready OFF)"},
      {"read-only",
       [&](bool on) {
         cluster.Query(3, std::string("SET GLOBAL read_only=") + (on ? "ON" : "OFF"));
       },
       "The MariaDB server is running with the --read-only option so it cannot execute this "
       "statement",
       "server is read-only (read_only ON)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionSettings settings{cluster.Servers({3, 1}), t.Name(), user, "pw"};
    Database db;
    db.Connect(settings);
    EXPECT_EQ(db.ServerInUse(), cluster.Server(3));
    VirtualClock clock;
    std::mutex events_mutex;
    std::vector<std::string> events;
    db.KeepConnection(clock, [&](ConnectionEvent event, const std::string& detail) {
      std::lock_guard lock(events_mutex);
      const char* kind = event == ConnectionEvent::Lost   ? "lost: "
                         : event == ConnectionEvent::Back ? "back: "
                                                          : "moved: ";
      events.push_back(kind + detail);
    });
    ConnectionWait wait(db, [&] {
      clock.SleepMs(500);
      return true;
    });
    // Reads are causal: what was written through node 1 is there through node 3.
    EXPECT_EQ(db.OpenSql("SELECT @@SESSION.wsrep_sync_wait").Text(0), "1");

    c.cannot_serve(true);
    EXPECT_EQ(db.ExecSql("UPDATE modulaktif SET waktu=\"" + std::string(c.name) +
                         "\" WHERE namamodul=\"M1\""),
              1u);
    EXPECT_EQ(db.ServerInUse(), cluster.Server(1));
    EXPECT_EQ(db.OpenSql("SELECT @@SESSION.wsrep_sync_wait").Text(0), "1");
    {
      std::lock_guard lock(events_mutex);
      EXPECT_EQ(events, (std::vector<std::string>{std::string("lost: ") + c.lost, "back: 0 s",
                                                  "moved: " + cluster.Server(1)}));
    }
    Database fresh;
    fresh.Connect(settings);
    EXPECT_EQ(fresh.ServerInUse(), cluster.Server(1));
    ConnectionSettings alone = settings;
    alone.host = cluster.Server(3);
    try {
      fresh.Connect(alone);
      ADD_FAILURE() << "connected to a node that cannot serve";
    } catch (const DatabaseError& error) {
      EXPECT_EQ(std::string(error.what()), c.refused);
    }
    c.cannot_serve(false);
  }
  t.Run("DROP USER '" + user + "'@'%';");
}

}  // namespace
}  // namespace tovalink
