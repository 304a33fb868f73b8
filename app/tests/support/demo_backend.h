#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// The local stand-in of the service backend (tools/demo-backend), run as a child process
// with one or more HTTPS listeners on loopback, its own CA, and its test controls.
class DemoBackend {
 public:
  // Starts `listeners` listeners sharing one account store in `dataDir` (a fresh folder
  // when empty) with `config` (the stand-in's defaults when empty).
  explicit DemoBackend(int listeners = 1, const QJsonObject& config = {},
                       const QString& dataDir = {});
  ~DemoBackend();
  DemoBackend(const DemoBackend&) = delete;
  DemoBackend& operator=(const DemoBackend&) = delete;

  [[nodiscard]] bool started() const { return urls_.size() > 0; }
  [[nodiscard]] QString baseUrl(int listener = 0) const { return urls_.value(listener); }
  [[nodiscard]] QString dataDir() const { return dataDir_; }
  [[nodiscard]] QString caFile() const { return dataDir_ + QStringLiteral("/ca.pem"); }

  // Test controls of one listener.
  void setFault(int listener, const QJsonObject& fault);
  void clearFaults(int listener);
  QJsonArray requests(int listener);
  void clearRequests(int listener);
  // Every token of every account expires now.
  void expireTokens();
  void setConfig(const QJsonObject& config);
  // The same from JSON text, for member orders QJsonObject cannot keep (it sorts keys).
  void setConfigText(const QByteArray& config);

  // The API requests a listener received for one path.
  QJsonArray requestsTo(int listener, const QString& path);

 private:
  QByteArray admin(const QByteArray& verb, int listener, const QString& path,
                   const QByteArray& body = {});

  std::unique_ptr<QTemporaryDir> ownDir_;
  QString dataDir_;
  std::unique_ptr<QProcess> process_;
  QStringList urls_;
  QByteArray adminToken_;
};

// Where the stand-in program is built.
QString demoBackendBinary();
