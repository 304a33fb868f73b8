#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

// Stands between the client and the engine's controller on a loopback port of its own: it
// relays every byte both ways (the Host field renamed to the engine's) and notes the
// request line of each call that passes, until
// told to play an engine that hangs (connections are taken, nothing is answered) or one
// that is gone (nothing listens any more). The client is pointed at address().
class ControllerGate : public QObject {
  Q_OBJECT

 public:
  enum class Mode { relaying, silent, gone };

  // `engineAddress` is the controller's "127.0.0.1:<port>".
  explicit ControllerGate(const QString& engineAddress);
  ~ControllerGate() override;

  // "127.0.0.1:<port>", the same port in every mode.
  [[nodiscard]] QString address() const;
  void setMode(Mode mode);

  // How many calls with this method and path ("DELETE /connections") arrived, answered or
  // not, since the last clearCalls().
  [[nodiscard]] int count(const QByteArray& call) const { return calls_.count(call); }
  void clearCalls() { calls_.clear(); }

 private:
  // What has come in on one connection and is not yet taken apart into requests.
  struct Reading {
    QByteArray pending;
    qsizetype bodyLeft = 0;  // bytes of the current request's body still to come
  };

  void accept();
  void noteCalls(Reading& reading, const QByteArray& bytes);

  QTcpServer server_;
  quint16 port_ = 0;
  QHostAddress engineIp_;
  quint16 enginePort_ = 0;
  QByteArray ownHost_;     // the Host field of requests to the gate
  QByteArray engineHost_;  // and what the engine takes instead
  Mode mode_ = Mode::relaying;
  QList<QByteArray> calls_;
  QList<QPointer<QTcpSocket>> clients_;
};
