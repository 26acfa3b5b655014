# The sources of files/, listed so that no stray file lands in a library unseen.
set(FILES_SOURCES
    files/askdir.cpp
    files/filecommands.cpp
)
