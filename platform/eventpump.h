#pragma once
// What the desktop program plugs into the codecs' notification hooks.

namespace lumaq {

// Lets pending window events run: painting and timers go on, while input events (the user's
// commands) wait until the long operation that pumps has ended.
void pumpEvents();

// Installs the GIF codec's hooks: the event pump, the busy cursor, and its colour-depth
// warning in a message box through the dialogs service.
void installGifHooks();

}  // namespace lumaq
