#include "platform/credential_store.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <memory>

namespace {

constexpr QLatin1String serviceName("orvan");

template <typename JobType>
std::unique_ptr<JobType> makeJob(const QString& key) {
  auto job = std::make_unique<JobType>(serviceName);
  // The job lives exactly as long as this operation; nobody else may delete it.
  job->setAutoDelete(false);
  // Without a store the secret stays unsaved: it is never written to a plain file.
  job->setInsecureFallback(false);
  job->setKey(key);
  return job;
}

// A back end may finish a job inside start() (a missing library, a refused D-Bus call),
// before anyone waits for the signal. Started from the event loop, the job can only
// finish once this coroutine is waiting.
QCoro::Task<> runJob(QKeychain::Job& job) {
  QTimer::singleShot(0, &job, &QKeychain::Job::start);
  co_await qCoro(&job, &QKeychain::Job::finished);
}

CredentialResult resultOf(const QKeychain::Job& job) {
  CredentialResult result;
  switch (job.error()) {
    case QKeychain::NoError:
      result.status = CredentialResult::Status::ok;
      break;
    case QKeychain::EntryNotFound:
      result.status = CredentialResult::Status::notFound;
      break;
    default:
      // A missing Secret Service, a locked or refused store, a broken back end: the
      // caller cannot tell them apart and does the same for all of them.
      result.status = CredentialResult::Status::unavailable;
      result.errorMessage = job.errorString();
      if (result.errorMessage.isEmpty()) {
        result.errorMessage =
            QCoreApplication::translate("CredentialStore",
                                        "The system's credential store cannot be used (error %1).")
                .arg(static_cast<int>(job.error()));
      }
      break;
  }
  return result;
}

}  // namespace

QCoro::Task<CredentialResult> CredentialStore::read(QString key) {
  const auto job = makeJob<QKeychain::ReadPasswordJob>(key);
  co_await runJob(*job);
  CredentialResult result = resultOf(*job);
  if (result.status == CredentialResult::Status::ok) {
    result.value = job->textData();
  }
  co_return result;
}

QCoro::Task<CredentialResult> CredentialStore::write(QString key, QString value) {
  const auto job = makeJob<QKeychain::WritePasswordJob>(key);
  job->setTextData(value);
  co_await runJob(*job);
  co_return resultOf(*job);
}

QCoro::Task<CredentialResult> CredentialStore::remove(QString key) {
  const auto job = makeJob<QKeychain::DeletePasswordJob>(key);
  co_await runJob(*job);
  co_return resultOf(*job);
}
