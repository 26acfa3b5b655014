# The sources of platform/, listed so that no stray file lands in a library unseen.
set(PLATFORM_SOURCES
    platform/application.cpp
    platform/cursor.cpp
    platform/dialogs.cpp
    platform/errorguard.cpp
    platform/eventpump.cpp
    platform/filelist.cpp
    platform/folderlist.cpp
    platform/picturepane.cpp
    platform/prompt.cpp
    platform/shell.cpp
    platform/spinedit.cpp
    platform/splitter.cpp
    platform/toolbutton.cpp
    platform/translations.cpp
)
