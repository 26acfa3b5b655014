# The sources of about/, listed so that no stray file lands in a library unseen.
set(ABOUT_SOURCES
    about/about.cpp
    about/links.cpp
)
