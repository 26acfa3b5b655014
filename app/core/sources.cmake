# The sources of app/core/, listed so that no stray file lands in a library unseen.
set(APP_CORE_SOURCES
    app/core/startargs.cpp
)
