#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QTcpServer>

#include <functional>

// A small HTTP/1.1 server on 127.0.0.1 (and ::1, same port, where there is one) for tests: it
// records every request and answers as the test decides (a status and body, silence, or a closed
// connection).
class ScriptedHttpServer : public QObject {
  Q_OBJECT

 public:
  struct Received {
    QByteArray method;
    QByteArray target;                     // path and query as sent
    QMap<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;
  };

  struct Answer {
    enum class Kind { respond, silence, close };
    Kind kind = Kind::respond;
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    QList<std::pair<QByteArray, QByteArray>> headers;  // more header fields, as given
    int delayMs = 0;                                   // how long the answer is held back
  };

  using Script = std::function<Answer(const Received&)>;

  explicit ScriptedHttpServer(Script script);

  [[nodiscard]] quint16 port() const { return server_.serverPort(); }
  [[nodiscard]] QString baseUrl() const;
  [[nodiscard]] const QList<Received>& received() const { return received_; }

  static Answer respond(int status, QByteArray body = {});
  static Answer silence();
  // A redirect of the given status to `location`.
  static Answer redirect(int status, const QByteArray& location);

 private:
  void serve(QTcpSocket* socket);

  Script script_;
  QTcpServer server_;
  QTcpServer serverV6_;
  QList<Received> received_;
};
