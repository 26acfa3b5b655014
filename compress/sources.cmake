# The sources of compress/, listed so that no stray file lands in a library unseen.
set(COMPRESS_SOURCES
    compress/askformat.cpp
    compress/compresscommands.cpp
    compress/fileexist.cpp
)
