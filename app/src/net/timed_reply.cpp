#include "net/timed_reply.h"

#include <QCoroNetworkReply>
#include <QTimer>

QCoro::Task<TimedReplyOutcome> awaitReply(QNetworkReply* reply, TimedReplyLimits limits) {
  TimedReplyOutcome outcome;
  if (reply->isFinished()) {
    co_return outcome;
  }

  QTimer deadline;
  deadline.setSingleShot(true);
  bool requestSent = false;
  QObject::connect(&deadline, &QTimer::timeout, reply, [&] {
    outcome.ending = requestSent ? TimedReplyOutcome::Ending::receiveTimedOut
                                 : TimedReplyOutcome::Ending::connectTimedOut;
    reply->abort();
  });
  QObject::connect(reply, &QNetworkReply::requestSent, &deadline, [&] {
    requestSent = true;
    deadline.start(limits.receiveLimit);
  });
  // Any part of the answer proves the peer is alive; the receive limit is about silence.
  const auto answerArrived = [&] {
    requestSent = true;
    deadline.start(limits.receiveLimit);
  };
  QObject::connect(reply, &QNetworkReply::metaDataChanged, &deadline, answerArrived);
  QObject::connect(reply, &QNetworkReply::downloadProgress, &deadline, answerArrived);
  deadline.start(limits.requestHasBody ? limits.connectLimit
                                       : limits.connectLimit + limits.receiveLimit);

  co_await qCoro(reply).waitForFinished();
  deadline.stop();
  co_return outcome;
}
