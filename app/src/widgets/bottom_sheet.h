#pragma once

#include "widgets/modal_overlay.h"

#include <QVariantAnimation>

class QVBoxLayout;

// A modal sheet that rises from the bottom edge of the application window over a dimmed
// layer; a click on the layer or Escape closes it. The content is laid out top to bottom
// in the sheet's column, which spans the window's width.
class BottomSheet : public ModalOverlay {
  Q_OBJECT

 public:
  static constexpr int riseMilliseconds = 250;

  explicit BottomSheet(QWidget* window);

  [[nodiscard]] QVBoxLayout* column() const { return column_; }
  // How far the sheet has risen, 0 (below the window) to 1 (in place).
  [[nodiscard]] qreal risen() const { return risen_; }

  // Opens the sheet and lets it rise.
  void rise();

 protected:
  void placeCard() override;

 private:
  QVBoxLayout* column_;
  QVariantAnimation rising_;
  qreal risen_ = 0;
};
