#pragma once

#include <QChar>
#include <QFont>
#include <QPixmap>
#include <QString>

// The application's own icon font (assets/iconfont.ttf, family "OrvanIcons") and its
// glyphs, and the shipped pictures.
namespace icons {

inline constexpr char16_t home = 0xE607;       // the acceleration tab
inline constexpr char16_t account = 0xE619;    // the account tab
inline constexpr char16_t promotion = 0xE613;  // the promotion tile
// The account page's rows and the fields of its dialogs.
inline constexpr char16_t lock = 0xE621;      // password fields
inline constexpr char16_t web = 0xE622;       // the backend address field
inline constexpr char16_t contact = 0xE623;   // customer service
inline constexpr char16_t remember = 0xE624;  // the remember-me page
inline constexpr char16_t language = 0xE625;  // the language sheet
inline constexpr char16_t startup = 0xE626;   // launch at login
inline constexpr char16_t upgrade = 0xE627;   // a backend address typed by hand

// The icon font at `pixelSize`; loaded from the assets at first use. Falls back to the
// default font (the glyphs then show as boxes) when the asset is missing.
QFont font(int pixelSize);

// A shipped picture ("assets/logo.png", "assets/jp.jpg"...); a null pixmap when missing.
QPixmap picture(const QString& assetKey);

// The asset key of an area's picture, "assets/<code>.jpg", or "" (no picture) when the
// code from the backend is not a plain code of ASCII letters, digits, "-" and "_": a code
// never names a file of its choosing.
QString areaPicture(const QString& code);

}  // namespace icons
