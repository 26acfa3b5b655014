// libFuzzer's entry to every target: the target's run, its outcome dropped.

#include <cstddef>
#include <cstdint>

#include "fuzz/outcome.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lumaq::fuzz::outcome(data, size);
    return 0;
}
