# The sources of settings/, listed so that no stray file lands in a library unseen.
set(SETTINGS_SOURCES
    settings/digest.cpp
    settings/keyfile.cpp
    settings/options.cpp
    settings/settingsfile.cpp
    settings/settingstable.cpp
)
