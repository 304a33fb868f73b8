#pragma once

#include <functional>

// macOS asks the application whether it may end (Cmd+Q, the Dock's Quit, and the user's
// logout, restart or shutdown). While the user's proxy settings must be put back first,
// the answer is "later": the put-back runs, then the answer "yes" lets the logout go on.
// Qt answers a quit that the client holds back with "cancel", which would cancel the
// user's logout. `mustPutBack` says whether the answer has to wait; `putBack` does the
// work and calls its argument when done (the tools it runs have time limits of their own).
// Must be called once the QApplication exists. Does nothing outside macOS.
void answerTerminationAfterPutBack(std::function<bool()> mustPutBack,
                                   std::function<void(std::function<void()>)> putBack);
