#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// Network namespaces for tests that change the network under the client. Both need root.

// Moves the calling thread into a network namespace of its own with only loopback up. Called
// first thing in main(), before any other thread starts, it takes the whole test process
// there: every port it opens is its own (the engine's fixed proxy port among them), and a
// link it takes down is a change of this process's network alone. Empty when done, else
// why not.
QString enterOwnNetwork();

// A far side: a namespace joined to this one by a veth pair, with its own hosts file, so
// the names it serves resolve only inside it. Programs started in it end with it.
class FarNetwork {
 public:
  explicit FarNetwork(const QStringList& hostNames);
  ~FarNetwork();
  FarNetwork(const FarNetwork&) = delete;
  FarNetwork& operator=(const FarNetwork&) = delete;

  // Why the far side could not be made; empty when it stands.
  [[nodiscard]] const QString& failure() const { return failure_; }
  // The far end's address, where its programs listen.
  [[nodiscard]] const QString& address() const { return farAddress_; }

  // Runs `program` inside the far side; its output goes to the test log when it ends early.
  void start(const QString& program, const QStringList& arguments);
  // Waits (at most 10 s) until address():port takes connections from this side.
  [[nodiscard]] bool waitForPort(quint16 port) const;
  // Takes this side's end of the link down or brings it up again.
  bool setLinkUp(bool up);

 private:
  QString namespace_;
  QString nearLink_;
  QString farAddress_;
  QString failure_;
  std::vector<std::unique_ptr<QProcess>> programs_;
};
