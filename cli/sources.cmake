# The sources of cli/, listed so that no stray file lands in a library unseen.
set(CLI_SOURCES
    cli/errortext.cpp
    cli/completions.cpp
    cli/filelist.cpp
    cli/json.cpp
    cli/main.cpp
    cli/options.cpp
    cli/report.cpp
    cli/walk.cpp
)
