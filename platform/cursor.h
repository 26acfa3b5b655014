#pragma once
// The screen cursor: the busy cursor for a scope, given back on leaving it, also by an error.

namespace lumaq {

class BusyCursor {
  public:
    BusyCursor();
    ~BusyCursor();
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// The default cursor for a scope (a message box shown in the middle of busy work).
class DefaultCursor {
  public:
    DefaultCursor();
    ~DefaultCursor();
    DefaultCursor(const DefaultCursor&) = delete;
    DefaultCursor& operator=(const DefaultCursor&) = delete;
};

}  // namespace lumaq
