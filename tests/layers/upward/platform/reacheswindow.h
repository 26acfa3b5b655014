#include "compress/fileexist.h"
