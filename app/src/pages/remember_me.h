#pragma once

#include "app/page.h"

class TitleBar;

// The page with the picture the user is asked to remember ("assets/remember.jpg") under a
// title bar with a back arrow. It starts nothing and holds nothing; while it is shown no
// page is the target of a global refresh.
class RememberMe : public Page {
  Q_OBJECT

 public:
  static constexpr int pageNumber = 5;
  static constexpr const char* pictureKey = "assets/remember.jpg";

  explicit RememberMe(QWidget* parent = nullptr);

  // Opens the page over the page stack.
  static RememberMe* open();

  void build() override;
  // Closes the page (the back arrow).
  void close();

  [[nodiscard]] TitleBar* titleBar() const { return titleBar_; }
  [[nodiscard]] QWidget* picture() const { return picture_; }
  // Where the picture is drawn, in the picture widget's coordinates: the window's size,
  // covered with the picture's proportions kept, so what overflows the body is cut off.
  [[nodiscard]] QRectF pictureRect() const;

 Q_SIGNALS:
  void closed();

 private:
  TitleBar* titleBar_;
  QWidget* picture_;
  bool closing_ = false;
};
