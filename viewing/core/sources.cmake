# The sources of viewing/core/, listed so that no stray file lands in a library unseen.
set(VIEWING_CORE_SOURCES
    viewing/core/panerules.cpp
    viewing/core/surface.cpp
    viewing/core/viewedfile.cpp
    viewing/core/viewerstate.cpp
)
