#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

// Runs one of the system's command-line tools (kwriteconfig, networksetup) with an
// argument list, never through a shell, and waits for it without blocking the event loop.
struct ToolRun {
  bool finished = false;  // started and exited by itself (any exit code)
  int exitCode = -1;
  QString output;       // standard output
  QString errorOutput;  // standard error, or why the tool did not run

  [[nodiscard]] bool succeeded() const { return finished && exitCode == 0; }
  // What to tell the user when the run did not succeed.
  [[nodiscard]] QString failureText(const QString& program) const;
};

QCoro::Task<ToolRun> runTool(QString program, QStringList arguments);
