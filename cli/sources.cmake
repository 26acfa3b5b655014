# The sources of cli/, listed so that no stray file lands in a library unseen.
set(CLI_SOURCES
    cli/main.cpp
)
