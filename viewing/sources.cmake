# The sources of viewing/, listed so that no stray file lands in a library unseen.
set(VIEWING_SOURCES
    viewing/fullscreen.cpp
    viewing/panes.cpp
    viewing/viewer.cpp
)
