#pragma once

#include <QByteArray>
#include <QString>

// Files shipped beside the program, named by keys such as "assets/rule.dat". They are
// looked up relative to the running executable: beside it (the build tree), then in
// ../share/orvan/ (an installed client).
class Assets {
 public:
  // The file's path, or "" when no such asset is shipped.
  static QString path(const QString& key);

  // The file's bytes; a missing or unreadable asset raises AppError naming it.
  static QByteArray read(const QString& key);
};
