#pragma once
// The full-screen viewer's behaviour without its window: zoom levels, stepping through the
// folder's files without wrapping, the key rules, the arrow-key glide, dragging and the
// slideshow step. The window supplies the effects through ViewerActions.

#include <array>

namespace lumaq::viewer {

inline constexpr std::array<int, 14> kZoomTable = {20,  30,  40,  50,  60,  70,  80,
                                                   100, 125, 150, 175, 200, 250, 300};
inline constexpr int kFirstZoomLevel = 1;
inline constexpr int kLastZoomLevel = static_cast<int>(kZoomTable.size());
inline constexpr int kOriginalZoomLevel = 8;  // 100 %
// One glide step, and the steps one arrow press makes: 15 x 10 = 150 px.
inline constexpr int kScrollStep = 10;
inline constexpr int kGlideSteps = 15;
inline constexpr int kGlideIdle = -1;

struct Point {
    int x = 0;
    int y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    int width = 0;
    int height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// The zoomed size of a picture: each side times the percentage, div 100 (truncating).
Size zoomedSize(Size picture, int percent);

enum class Key {
    Escape,
    PageUp,
    PageDown,
    End,
    Home,
    Left,
    Up,
    Right,
    Down,
    KeypadMultiply,
    KeypadPlus,
    KeypadMinus,
    F9,
    Other,
};

struct Modifiers {
    bool shift = false;
    bool alt = false;
    bool ctrl = false;
};

// What the viewer's behaviour does to the world around it.
class ViewerActions {
  public:
    virtual ~ViewerActions() = default;
    virtual int viewIndex() const = 0;
    virtual void setViewIndex(int index) = 0;
    // Entries in the main window's file list.
    virtual int fileCount() const = 0;
    // Reads the file at viewIndex() into the held picture (may throw: an index outside the
    // list, say).
    virtual void readPicture() = 0;
    // The draw with no sender, then a repaint.
    virtual void redraw() = 0;
    // The view offset changed: the surface moves.
    virtual void offsetChanged() = 0;
    virtual void closeViewer() = 0;
    virtual bool slideshowRunning() const = 0;
    virtual void setSlideshowRunning(bool on) = 0;
};

class ViewerMachine {
  public:
    explicit ViewerMachine(ViewerActions& actions) : actions_(actions) {}

    int zoomLevel() const { return zoomLevel_; }
    int zoomPercent() const { return kZoomTable[static_cast<std::size_t>(zoomLevel_ - 1)]; }
    Point offset() const { return offset_; }
    void setOffset(Point offset);
    int glideCount() const { return glideCount_; }
    Point glideStep() const { return glideStep_; }
    bool dragging() const { return dragging_; }
    // True while a picture is being read. The GIF reader lets timers run meanwhile; their
    // ticks must not start a second load or move a picture that is about to be replaced.
    bool loading() const { return loading_; }

    // The zoom commands; each draws when it changed the level.
    void enlarge();
    void shrink();
    void originalSize();
    // Navigation over the file list; none wraps around. Each loads and draws when it moved.
    void first();
    void previous();
    void next();
    void last();
    // Reads the picture at the view index with the timers' ticks held off.
    void loadpicture();

    void startSlideshow();
    void stopSlideshow();
    void keyDown(Key key, Modifiers modifiers);

    // Ticks of the two glide timers and of the slideshow timer.
    void glideTick();
    void slideshowTick();

    // Dragging with any button; coordinates as the pressed object reports them.
    void press(Point at);
    void move(Point at);
    void release();

  private:
    void setZoomLevel(int level);
    void navigateTo(int index);

    ViewerActions& actions_;
    int zoomLevel_ = kOriginalZoomLevel;
    Point offset_;
    int glideCount_ = kGlideIdle;
    Point glideStep_;
    bool dragging_ = false;
    Point dragFrom_;
    bool loading_ = false;
};

}  // namespace lumaq::viewer
