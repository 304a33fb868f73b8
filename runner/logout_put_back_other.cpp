#include "logout_put_back.h"

// Other systems end a session with signals and the session manager, which the client
// already waits for (TerminationSignals, the window manager's end-session event).
void answerTerminationAfterPutBack(std::function<bool()> /*mustPutBack*/,
                                   std::function<void(std::function<void()>)> /*putBack*/) {}
