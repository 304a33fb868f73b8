#pragma once

#include <QCoroTask>
#include <QNetworkReply>
#include <QString>

#include <chrono>
#include <memory>

// Waits for a network reply under two limits: `connectLimit` until the request has been
// sent (connection set up and request written), then `receiveLimit` of silence while the
// answer arrives, restarted by every piece of it. A reply that overruns either limit is
// aborted, and the outcome says which limit it was.
//
// Qt reports "request sent" only for requests that carry a body. For a request without
// one, the first limit therefore covers connecting, sending and the first part of the
// answer, and is the sum of the two.
struct TimedReplyLimits {
  std::chrono::milliseconds connectLimit;
  std::chrono::milliseconds receiveLimit;
  bool requestHasBody = true;
};

struct TimedReplyOutcome {
  enum class Ending { finished, connectTimedOut, receiveTimedOut };
  Ending ending = Ending::finished;

  [[nodiscard]] bool timedOut() const { return ending != Ending::finished; }
};

struct ReplyDeleter {
  void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};
using ReplyHandle = std::unique_ptr<QNetworkReply, ReplyDeleter>;

QCoro::Task<TimedReplyOutcome> awaitReply(QNetworkReply* reply, TimedReplyLimits limits);
