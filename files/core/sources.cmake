# The sources of files/core/, listed so that no stray file lands in a library unseen.
set(FILES_CORE_SOURCES
    files/core/fileprims.cpp
    files/core/pathhistory.cpp
)
