#include "support/controller_gate.h"

#include <QRegularExpression>

#include <algorithm>
#include <memory>

ControllerGate::ControllerGate(const QString& engineAddress) {
  const qsizetype colon = engineAddress.lastIndexOf(QLatin1Char(':'));
  engineIp_ = QHostAddress(engineAddress.left(colon));
  enginePort_ = engineAddress.mid(colon + 1).toUShort();
  if (!server_.listen(QHostAddress::LocalHost, 0)) {
    qFatal("the controller gate cannot listen");
  }
  port_ = server_.serverPort();
  ownHost_ = "\r\nHost: " + address().toLatin1() + "\r\n";
  engineHost_ = "\r\nHost: " + engineAddress.toLatin1() + "\r\n";
  connect(&server_, &QTcpServer::newConnection, this, &ControllerGate::accept);
}

ControllerGate::~ControllerGate() = default;

QString ControllerGate::address() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }

void ControllerGate::setMode(Mode mode) {
  mode_ = mode;
  if (mode == Mode::gone) {
    server_.close();
    for (const QPointer<QTcpSocket>& client : std::as_const(clients_)) {
      if (client) {
        client->abort();
      }
    }
    clients_.clear();
  } else if (!server_.isListening() && !server_.listen(QHostAddress::LocalHost, port_)) {
    qFatal("the controller gate cannot listen on its port again");
  }
}

void ControllerGate::noteCalls(Reading& reading, const QByteArray& bytes) {
  static const QRegularExpression requestLine(QStringLiteral("^([A-Z]+ /\\S*) HTTP/1\\.[01]\r\n"));
  static const QRegularExpression length(QStringLiteral("\r\ncontent-length: *(\\d+)"),
                                         QRegularExpression::CaseInsensitiveOption);
  reading.pending += bytes;
  for (;;) {
    if (reading.bodyLeft > 0) {
      const qsizetype skipped = std::min(reading.bodyLeft, reading.pending.size());
      reading.pending.remove(0, skipped);
      reading.bodyLeft -= skipped;
    }
    const qsizetype headEnd = reading.pending.indexOf("\r\n\r\n");
    if (reading.bodyLeft > 0 || headEnd < 0) {
      return;
    }
    const QString head = QString::fromLatin1(reading.pending.left(headEnd + 2));
    const QRegularExpressionMatch call = requestLine.match(head);
    if (call.hasMatch()) {
      calls_.append(call.captured(1).toLatin1());
    }
    reading.bodyLeft = length.match(head).captured(1).toLongLong();
    reading.pending.remove(0, headEnd + 4);
  }
}

void ControllerGate::accept() {
  while (QTcpSocket* client = server_.nextPendingConnection()) {
    client->setParent(this);
    clients_.append(client);
    auto* engine = new QTcpSocket(client);
    auto reading = std::make_shared<Reading>();
    engine->connectToHost(engineIp_, enginePort_);
    connect(client, &QTcpSocket::readyRead, this, [this, client, engine, reading] {
      QByteArray bytes = client->readAll();
      noteCalls(*reading, bytes);
      if (mode_ == Mode::relaying) {
        // The controller takes only requests that name it as the host. A request's head
        // arrives in one piece over loopback, so the field is never split between reads.
        engine->write(bytes.replace(ownHost_, engineHost_));
      }
    });
    connect(engine, &QTcpSocket::readyRead, this, [this, client, engine] {
      const QByteArray bytes = engine->readAll();
      if (mode_ == Mode::relaying) {
        client->write(bytes);
      }
    });
    connect(engine, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
    connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
  }
}
