#pragma once

#include "app/page.h"
#include "pages/my_home.h"

class QLabel;

// The first screen: the logo, the product title and the slogan for one second, then the
// home shell in its place (a replacement: nothing leads back). Title and slogan are the
// product's Chinese name and motto whatever the language; the window title follows the
// language through the build.
class SplashScreen : public Page {
  Q_OBJECT

 public:
  static constexpr int pageNumber = 0;
  static constexpr int handOverMs = 1000;

  // `tabPages` makes the shell's tab pages once the shell takes over.
  explicit SplashScreen(MyHome::PageFactory tabPages = MyHome::defaultTabPages(),
                        QWidget* parent = nullptr);

  static QString productTitle();
  static QString slogan();

  // Registers the page, applies the language and lays the screen out from the window
  // size and the height ratio.
  void build() override;

  [[nodiscard]] QLabel* logo() const { return logo_; }
  [[nodiscard]] QLabel* titleLabel() const { return title_; }
  [[nodiscard]] QLabel* sloganLabel() const { return slogan_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void handOver();

  MyHome::PageFactory tabPages_;
  bool handedOver_ = false;
  QLabel* logo_;
  QLabel* title_;
  QLabel* slogan_;
};
