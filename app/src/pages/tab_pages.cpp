// The shell's two tab pages.
#include "pages/home_page.h"
#include "pages/mine_page.h"
#include "pages/my_home.h"

MyHome::PageFactory MyHome::defaultTabPages() {
  return [](int index) -> std::unique_ptr<Page> {
    if (index == mineTab) {
      return std::make_unique<MinePage>();
    }
    return std::make_unique<HomePage>();
  };
}
