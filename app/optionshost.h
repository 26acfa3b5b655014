#pragma once
// What the options dialog changes outside itself: the main window's quality box and view-only
// box, and the viewer's slideshow interval. The main window implements it.

namespace lumaq {

class OptionsHost {
  public:
    virtual ~OptionsHost() = default;
    // The quality box `SpinEdit1` := value (its change copies back into the dialog).
    virtual void setQuality(int value) = 0;
    // The view-only box `onlyview` := on (a change runs its handler).
    virtual void setViewOnly(bool on) = 0;
    // The slideshow timer's interval.
    virtual void setSlideshowInterval(int ms) = 0;
};

}  // namespace lumaq
