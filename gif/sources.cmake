# The sources of gif/, listed so that no stray file lands in a library unseen.
set(GIF_SOURCES
    gif/bytearrays.cpp
    gif/colortable.cpp
    gif/gifbitmap.cpp
    gif/gifblocks.cpp
    gif/gifdetour.cpp
    gif/gifextensions.cpp
    gif/gifformat.cpp
    gif/giffile.cpp
    gif/gifnotify.cpp
    gif/lzw.cpp
)
