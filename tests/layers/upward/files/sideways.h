#include "viewing/viewer.h"
