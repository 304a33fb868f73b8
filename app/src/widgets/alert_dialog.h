#pragma once

#include "widgets/modal_overlay.h"

#include <QList>
#include <QString>

class QLabel;
class QPushButton;
class QVBoxLayout;
class QHBoxLayout;
class QSpacerItem;

// A dialog over the application window in the platform's alert style: an optional title,
// an optional message, any input fields, and a row of text actions at the end. Sizes of
// texts are scaled by the height ratio given at opening; the card's own measures are the
// platform's.
class AlertDialog : public ModalOverlay {
  Q_OBJECT

 public:
  // Sizes before scaling by the height ratio.
  static constexpr qreal titleSize = 18;
  static constexpr qreal messageSize = 16;
  static constexpr qreal actionSize = 18;
  static constexpr qreal cornerRadius = 8;

  // An empty dialog over `window`, which owns it; fill it, then open() it.
  AlertDialog(QWidget* window, qreal heightRatio, Outside outside);

  void setTitle(const QString& title);
  void setMessage(const QString& message, qreal pixelSize = messageSize);
  // Adds a widget below the message (an input field); the dialog owns it.
  void addContent(QWidget* content);
  // Adds a text action after the ones already there, in the accent colour. The first one
  // is the dialog's default: Enter presses it unless another action has the focus.
  QPushButton* addAction(const QString& text);

  [[nodiscard]] QString title() const;
  [[nodiscard]] QString message() const;
  [[nodiscard]] const QList<QPushButton*>& actions() const { return actions_; }

 protected:
  void placeCard() override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  qreal heightRatio_;
  QVBoxLayout* column_;
  QHBoxLayout* actionRow_;
  QLabel* title_;
  QSpacerItem* titleGap_;  // owned by column_
  QLabel* message_;
  QList<QPushButton*> actions_;
};
