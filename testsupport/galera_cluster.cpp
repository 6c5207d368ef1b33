/*
 * Drives the three-node Galera test cluster for tests that stop, isolate and rejoin nodes. The
 * constructor reads the node addresses from the cluster folder named by TOVALINK_GALERA_DIR. Query
 * runs SQL on one node through the mariadb client over that node's socket. Node numbers run from 1
 * to kNodes. Script passes the node number and the cluster folder to scripts/galera for stopping
 * and starting nodes. Isolate and MakeWhole set wsrep state with Query and then poll status
 * variables through WaitUntil until the cluster reaches the wanted state or a deadline passes.
 */
#include "testsupport/galera_cluster.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

#include "store/text.h"
#include "testsupport/process.h"
#include "testsupport/test_database.h"

namespace tovalink {

namespace {

// The constructor requires exactly this many addresses, and every per-node loop runs from 1 to it.
constexpr int kNodes = 3;

// Checks `done` before the deadline, so even a zero timeout tests once; it polls every 100 ms, and
// an exception from `done` passes straight out.
bool WaitUntil(const std::function<bool()>& done, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace

GaleraCluster::GaleraCluster() {
  const char* dir = std::getenv("TOVALINK_GALERA_DIR");
  if (dir == nullptr || *dir == '\0') {
    throw std::runtime_error(
        "TOVALINK_GALERA_DIR is not set: start the test cluster with scripts/galera start and "
        "export the variable it prints (scripts/test does this)");
  }
  dir_ = dir;
  // Only the first line of the servers file is used, trimmed and split on commas.
  std::ifstream file(dir_ + "/servers");
  std::string list;
  std::getline(file, list);
  servers_ = SplitText(Trim(list), ",");
  if (servers_.size() != kNodes) {
    throw std::runtime_error("no cluster under " + dir_ + ": run scripts/galera start " + dir_);
  }
}

std::string GaleraCluster::Socket(int node) const {
  return dir_ + "/node" + std::to_string(node) + "/mysqld.sock";
}

// Nodes are numbered from 1; a number outside 1..kNodes makes at() throw std::out_of_range.
std::string GaleraCluster::Server(int node) const { return servers_.at(node - 1); }

std::string GaleraCluster::Servers(const std::vector<int>& nodes) const {
  std::string list;
  // Keeps the order given: {2, 1} yields Server(2) + "," + Server(1).
  for (const int node : nodes) list += (list.empty() ? "" : ",") + Server(node);
  return list;
}

std::string GaleraCluster::Query(int node, const std::string& statement) const {
  // The client program, not the module's connection: it serves a node that cannot serve the
  // module, which the module's connection passes over.
  const ProgramResult result =
      RunProgram({"/usr/bin/env", "mariadb", "--no-defaults", "--socket=" + Socket(node),
                  "--user=root", "--batch", "--skip-column-names", "--execute=" + statement});
  // A nonzero exit of the client becomes an exception carrying its standard error.
  if (result.status != 0) {
    throw std::runtime_error("node " + std::to_string(node) + ": " + statement + ": " + result.err);
  }
  // The last column of the first row.
  const std::string row = result.out.substr(0, result.out.find('\n'));
  // For "wsrep_ready\tON\n", row is "wsrep_ready\tON" and the result is "ON". Empty output gives
  // "", since both the find and the rfind come back as npos.
  return row.substr(row.rfind('\t') == std::string::npos ? 0 : row.rfind('\t') + 1);
}

void GaleraCluster::Script(const std::string& command, int node) {
  const ProgramResult result =
      RunProgram({"/bin/bash", SourcePath("scripts/galera"), command, std::to_string(node), dir_});
  if (result.status != 0) {
    throw std::runtime_error("scripts/galera " + command + " " + std::to_string(node) +
                             " failed: " + result.out + result.err);
  }
}

void GaleraCluster::StopNode(int node) { Script("stop-node", node); }

void GaleraCluster::StartNode(int node) { Script("start-node", node); }

void GaleraCluster::Isolate(int node, Isolation isolation) {
  const bool isolated = isolation == Isolation::Isolated;
  Query(node, std::string("SET GLOBAL wsrep_provider_options='gmcast.isolate=") +
                  (isolated ? "1" : "0") + "'");
  // Polls for up to 30 s until wsrep_ready reads OFF for an isolated node or ON for a rejoined
  // one.
  const bool done = WaitUntil(
      [&] {
        return Query(node, "SHOW GLOBAL STATUS LIKE 'wsrep_ready'") == (isolated ? "OFF" : "ON");
      },
      30000);
  if (!done) throw std::runtime_error("node " + std::to_string(node) + " did not change");
}

void GaleraCluster::SetRetryAutocommit(int retries) {
  for (int node = 1; node <= kNodes; ++node) {
    Query(node, "SET GLOBAL wsrep_retry_autocommit=" + std::to_string(retries));
  }
}

void GaleraCluster::MakeWhole() {
  for (int node = 1; node <= kNodes; ++node) {
    std::string ready;
    try {
      ready = Query(node, "SHOW GLOBAL STATUS LIKE 'wsrep_ready'");
    } catch (const std::runtime_error&) {
      StartNode(node);  // stopped: it rejoins
      continue;
    }
    if (ready != "ON") Isolate(node, Isolation::Joined);
  }
  // Individual nodes may answer before they have merged, so this waits up to 60 s until every node
  // reports a cluster size of 3.
  const bool whole = WaitUntil(
      [&] {
        for (int node = 1; node <= kNodes; ++node) {
          if (Query(node, "SHOW GLOBAL STATUS LIKE 'wsrep_cluster_size'") != "3") return false;
        }
        return true;
      },
      60000);
  if (!whole) throw std::runtime_error("the cluster under " + dir_ + " is not whole again");
}

long long GaleraCluster::StatusSum(const std::string& variable) const {
  long long sum = 0;
  for (int node = 1; node <= kNodes; ++node) {
    // The "0" prefix turns an empty answer (no such variable) into 0, while "0" + "12" still
    // parses as 12.
    sum += std::stoll("0" + Query(node, "SHOW GLOBAL STATUS LIKE '" + variable + "'"));
  }
  return sum;
}

}  // namespace tovalink
