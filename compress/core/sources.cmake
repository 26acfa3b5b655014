# The sources of compress/core/, listed so that no stray file lands in a library unseen.
set(COMPRESS_CORE_SOURCES
    compress/core/jobcost.cpp
    compress/core/losslesssave.cpp
    compress/core/preview.cpp
    compress/core/saveestimate.cpp
    compress/core/saving.cpp
    compress/core/smallest.cpp
    compress/core/targetsave.cpp
    compress/core/targets.cpp
    compress/core/formatpick.cpp
    compress/core/metrics.cpp
    compress/core/windowsave.cpp
)
