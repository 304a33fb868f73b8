#pragma once

#include "widgets/glyphs.h"

#include <QColor>
#include <QString>
#include <QWidget>

class QAbstractButton;
class QHBoxLayout;
class QLabel;
class QSpacerItem;

// What one area row shows; all of it is given by the caller.
struct ViewItem {
  QColor background;
  qreal cornerRadius = 0;  // of the row, already scaled
  QColor textColor;
  QColor iconColor;
  QString name;  // the area's name or a prompt
  glyphs::Glyph icon = glyphs::Glyph::forward;
  qreal iconSize = 24;          // of the trailing icon, before scaling by the height ratio
  QString image;                // asset key of the area picture
  qreal imageCornerRadius = 0;  // of the picture, already scaled

  bool operator==(const ViewItem&) const = default;
};

// The row that shows one service area: a rounded, outlined box with the area picture, its
// name and a trailing icon button. A click on the row or on its icon emits tapped(). Used
// by the home page for the chosen area and by the area list for every area.
//
// Tab reaches the row (a click does not move the focus), and Space or Enter acts as a click.
// Assistive technology sees a button named by the row's text, or, as an entry of the area
// list, a list item that is selected when its area is the chosen one; the area picture
// inside it is a graphic named by the area.
class ViewItemWidget : public QWidget {
  Q_OBJECT

 public:
  // Sizes before scaling by the height ratio.
  static constexpr qreal pictureSide = 44;
  static constexpr qreal nameSize = 18;
  static constexpr qreal borderWidth = 1.5;

  explicit ViewItemWidget(QWidget* parent = nullptr);

  // Shows `item`, scaled by Profile::heightRatio. Nothing is redrawn when neither changed.
  void setItem(const ViewItem& item);
  [[nodiscard]] const ViewItem& item() const { return item_; }

  [[nodiscard]] QString shownName() const;
  [[nodiscard]] QAbstractButton* iconButton() const { return iconButton_; }
  [[nodiscard]] QWidget* picture() const { return picture_; }

  // Makes the row an entry of a list, selected or not, for assistive technology.
  void setListEntry(bool selected);

 Q_SIGNALS:
  void tapped();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void applySizes(qreal heightRatio);

  ViewItem item_;
  qreal heightRatio_ = 0;  // none applied yet
  QHBoxLayout* layout_;
  QWidget* picture_;
  QSpacerItem* pictureGap_;  // owned by layout_
  QLabel* name_;
  QAbstractButton* iconButton_;
  bool pressed_ = false;
};
