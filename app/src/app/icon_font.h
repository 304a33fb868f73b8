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

// The icon font at `pixelSize`; loaded from the assets at first use. Falls back to the
// default font (the glyphs then show as boxes) when the asset is missing.
QFont font(int pixelSize);

// A shipped picture ("assets/logo.png", "assets/jp.jpg"...); a null pixmap when missing.
QPixmap picture(const QString& assetKey);

}  // namespace icons
