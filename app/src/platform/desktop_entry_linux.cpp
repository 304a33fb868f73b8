/*
 * Quoting, escaping and reading for desktop entries: quoteExecArgument quotes one Exec argument,
 * escapeValue applies the string-type escapes to a whole value and unescapeValue reverses them,
 * and readMainGroup parses a file's [Desktop Entry] keys, passing each value through
 * unescapeValue.
 */
#include "platform/desktop_entry.h"

#include <QFile>
#include <QStringView>

namespace DesktopEntry {

// Every argument is quoted, even one without reserved characters; "/opt/100%/orvan" becomes
// "/opt/100%%/orvan" inside double quotes, and a"b becomes a\"b inside them.
QString quoteExecArgument(const QString& argument) {
  QString quoted;
  quoted.reserve(argument.size() + 8);
  quoted += u'"';
  for (const QChar c : argument) {
    if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') {
      quoted += u'\\';
    } else if (c == u'%') {
      quoted += u'%';
    }
    quoted += c;
  }
  quoted += u'"';
  return quoted;
}

QString escapeValue(const QString& value) {
  QString escaped;
  escaped.reserve(value.size());
  for (qsizetype i = 0; i < value.size(); ++i) {
    const QChar c = value.at(i);
    if (c == u'\\') {
      escaped += QStringLiteral("\\\\");
    } else if (c == u'\n') {
      escaped += QStringLiteral("\\n");
    } else if (c == u'\t') {
      escaped += QStringLiteral("\\t");
    } else if (c == u'\r') {
      escaped += QStringLiteral("\\r");
    } else if (c == u' ' && i == 0) {
      // Readers drop the spaces around '='.
      escaped += QStringLiteral("\\s");
    } else {
      escaped += c;
    }
  }
  return escaped;
}

QString unescapeValue(const QString& written) {
  QString value;
  value.reserve(written.size());
  for (qsizetype i = 0; i < written.size(); ++i) {
    const QChar c = written.at(i);
    // A backslash that ends the text has nothing to escape and is kept as it stands, so the read
    // never passes the end.
    if (c != u'\\' || i + 1 == written.size()) {
      value += c;
      continue;
    }
    const QChar next = written.at(++i);
    switch (next.unicode()) {
      case u's':
        value += u' ';
        break;
      case u'n':
        value += u'\n';
        break;
      case u't':
        value += u'\t';
        break;
      case u'r':
        value += u'\r';
        break;
      case u'\\':
        value += u'\\';
        break;
      default:
        // Not an escape of the string type (e.g. "\;" of a list): kept as written.
        value += c;
        value += next;
        break;
    }
  }
  return value;
}

// Returns an empty hash for a readable file without the main group; nullopt only when the file
// cannot be opened.
std::optional<QHash<QString, QString>> readMainGroup(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    return std::nullopt;
  }
  QHash<QString, QString> keys;
  bool inMainGroup = false;
  const QString text = QString::fromUtf8(file.readAll());
  for (const QStringView line : QStringView(text).split(u'\n')) {
    const QStringView trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(u'#')) {
      continue;
    }
    if (trimmed.startsWith(u'[')) {
      // Any other header, such as a desktop action group, ends the main group until [Desktop
      // Entry] appears again.
      inMainGroup = trimmed == u"[Desktop Entry]";
      continue;
    }
    const qsizetype equals = trimmed.indexOf(u'=');
    if (!inMainGroup || equals < 0) {
      continue;
    }
    // Key and value are trimmed around '=', so "Exec = x" yields Exec and x; this trimming is why
    // escapeValue writes a leading space as \s.
    const QString key = trimmed.first(equals).trimmed().toString();
    // The first occurrence of a key counts; a file with duplicates is broken anyway.
    if (!keys.contains(key)) {
      keys.insert(key, unescapeValue(trimmed.sliced(equals + 1).trimmed().toString()));
    }
  }
  return keys;
}

}  // namespace DesktopEntry
