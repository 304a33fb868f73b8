/*
 * runTool starts a program without a shell and with null input, waits up to toolLimit for it to
 * start and again to exit, kills one that hangs, and fills a ToolRun; failureText turns an
 * unsuccessful run into a message for the user.
 */
#include "platform/external_tool.h"

#include <QCoreApplication>
#include <QCoroProcess>
#include <QProcess>

#include <chrono>

namespace {

// The tools answer in well under a second; one that hangs (a stuck D-Bus call, an
// authorisation prompt nobody sees) must not hold the client's action forever.
constexpr std::chrono::milliseconds toolLimit = std::chrono::seconds(60);

}  // namespace

QString ToolRun::failureText(const QString& program) const {
  // Standard error is preferred; a tool that reports only on standard output still gives a reason.
  const QString detail = errorOutput.trimmed().isEmpty() ? output.trimmed() : errorOutput.trimmed();
  if (!finished) {
    return QCoreApplication::translate("SystemProxy", "Could not run %1: %2").arg(program, detail);
  }
  return QCoreApplication::translate("SystemProxy", "%1 failed (exit code %2): %3")
      .arg(program)
      .arg(exitCode)
      .arg(detail);
}

QCoro::Task<ToolRun> runTool(QString program, QStringList arguments) {
  ToolRun run;
  QProcess process;
  process.setProgram(program);
  process.setArguments(arguments);
  // Nothing is ever typed into these tools.
  process.setStandardInputFile(QProcess::nullDevice());

  // When the start fails, finished stays false and exitCode stays -1, so failureText uses its
  // "Could not run" form.
  if (!co_await qCoro(process).start(QIODevice::ReadOnly, toolLimit)) {
    run.errorOutput = process.errorString();
    co_return run;
  }
  // A fast tool may already have exited during the start wait.
  if (process.state() != QProcess::NotRunning) {
    co_await qCoro(process).waitForFinished(toolLimit);
  }
  if (process.state() != QProcess::NotRunning) {
    // Killed and reaped here so no process is still running when the local QProcess is destroyed.
    process.kill();
    process.waitForFinished();
    run.errorOutput = QCoreApplication::translate("SystemProxy", "no answer within %1 seconds")
                          .arg(std::chrono::duration_cast<std::chrono::seconds>(toolLimit).count());
    co_return run;
  }
  run.output = QString::fromLocal8Bit(process.readAllStandardOutput());
  run.errorOutput = QString::fromLocal8Bit(process.readAllStandardError());
  // A crash leaves finished false; errorString stands in when the crash left nothing on standard
  // error.
  run.finished = process.exitStatus() == QProcess::NormalExit;
  run.exitCode = process.exitCode();
  if (!run.finished && run.errorOutput.isEmpty()) {
    run.errorOutput = process.errorString();
  }
  co_return run;
}
