# The sources of app/, listed so that no stray file lands in a library unseen.
set(APP_SOURCES
    app/form1.cpp
    app/optionform.cpp
    app/passform.cpp
    app/settingsstore.cpp
    app/startarguments.cpp
)
