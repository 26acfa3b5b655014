# The sources of imaging/, listed so that no stray file lands in a library unseen.
set(IMAGING_SOURCES
    imaging/atomicfile.cpp
    imaging/bitmap.cpp
    imaging/bmp.cpp
    imaging/budget.cpp
    imaging/filetype.cpp
    imaging/jpeg.cpp
    imaging/jpeglossless.cpp
    imaging/jpegscans.cpp
    imaging/jpegquality.cpp
    imaging/machine.cpp
    imaging/memorystream.cpp
    imaging/picturefile.cpp
    imaging/pixelmemory.cpp
    imaging/quantize.cpp
    imaging/rdojpeg.cpp
    imaging/threads.cpp
)
# The table of formats and the codecs behind it, linked above the GIF codec it also calls.
set(FORMATS_SOURCES
    imaging/formats.cpp
    imaging/metadata.cpp
    imaging/orientation.cpp
    imaging/png.cpp
    imaging/webp.cpp
    imaging/avif.cpp
)
