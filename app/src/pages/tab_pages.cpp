// The shell's two tab pages.
#include "pages/home_page.h"
#include "pages/mine_page.h"
#include "pages/my_home.h"
#include "pages/view_list_page.h"

MyHome::PageFactory MyHome::defaultTabPages() {
  return [](int index) -> std::unique_ptr<Page> {
    if (index == mineTab) {
      return std::make_unique<MinePage>();
    }
    auto home = std::make_unique<HomePage>();
    // The list covers the shell; when it closes, the navigator builds the shell again and
    // with it this page, whatever was picked.
    QObject::connect(home.get(), &HomePage::areaListRequested, home.get(),
                     [] { ViewListPage::open(); });
    return home;
  };
}
