#pragma once
// The three-node Galera cluster that scripts/galera starts for the cluster tests, reached
// through TOVALINK_GALERA_DIR (scripts/test sets it). Node N (1 to 3) is the client address
// Server(N) (127.0.0.1 and a port of its own) and the socket Socket(N), on which root gets in
// without a password. The cluster is started once for the whole suite; a test that stops or
// isolates a node brings it back before it ends (and each test begins by making sure the
// cluster is whole).

#include <string>
#include <vector>

namespace tovalink {

class GaleraCluster {
 public:
  // Raises std::runtime_error naming the script when TOVALINK_GALERA_DIR is not set or holds
  // no cluster.
  GaleraCluster();

  std::string Socket(int node) const;
  std::string Server(int node) const;
  // The host list of `nodes` in that order, as ipserver takes it: "127.0.0.1:24303,...".
  std::string Servers(const std::vector<int>& nodes) const;

  // scripts/galera stop-node / start-node; each returns once done (a started node has
  // rejoined and is ready).
  void StopNode(int node);
  void StartNode(int node);
  // Cuts node N off from the others with gmcast.isolate (it keeps running and answering,
  // outside the primary component) and waits until it says it is not ready; or lets it back
  // and waits until it is ready again.
  enum class Isolation { Isolated, Joined };
  void Isolate(int node, Isolation isolation);
  // wsrep_retry_autocommit on every node, for the connections made from now on.
  void SetRetryAutocommit(int retries);
  // Starts what is stopped, lets back what is isolated, and waits until the three nodes are
  // one cluster again.
  void MakeWhole();
  // The sum over the nodes of a numeric status variable ("wsrep_local_cert_failures").
  long long StatusSum(const std::string& variable) const;
  // Runs `statement` as root on node N, whatever its state, and returns the last column of
  // its first row ("" for none). Raises std::runtime_error with the client's text.
  std::string Query(int node, const std::string& statement) const;

 private:
  void Script(const std::string& command, int node);

  std::string dir_;
  std::vector<std::string> servers_;
};

}  // namespace tovalink
