#pragma once

#include <QHash>
#include <QString>

#include <optional>

// The parts of the freedesktop.org desktop entry format the autostart entry needs: how a
// program path becomes an Exec value that every launcher parses back to the same path,
// and how the entry's keys are read again.
namespace DesktopEntry {

// One Exec argument, quoted: reserved characters inside double quotes, the four that
// stay special there escaped with a backslash, '%' doubled so no launcher takes it for a
// field code.
QString quoteExecArgument(const QString& argument);

// A value of type string as it is written in the file (backslash, newline, tab and
// carriage return escaped; a leading space kept).
QString escapeValue(const QString& value);
QString unescapeValue(const QString& written);

// The keys of group [Desktop Entry] with their unescaped values (localized keys such as
// Name[de] under their full name), or nothing when the file cannot be read.
std::optional<QHash<QString, QString>> readMainGroup(const QString& path);

}  // namespace DesktopEntry
