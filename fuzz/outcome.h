#pragma once
// What a fuzz target made of one input, as the replay of saved crashers compares it with the
// outcome recorded beside each of them: "ok", or the error's kind and text.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "gif/giffile.h"
#include "imaging/errors.h"
#include "imaging/jpeg.h"

namespace lumaq::fuzz {

// Every target defines this: the whole run on one input, and how it ended. Only the
// program's own errors may come out of it; anything else is a finding.
std::string outcome(const uint8_t* data, std::size_t size);

// "EGifException: Bad code" and the like; the most derived of the program's error classes.
inline std::string describe(const Exception& e) {
    const char* kind = "Exception";
    if (dynamic_cast<const EMemoryBudget*>(&e)) {
        kind = "EMemoryBudget";
    } else if (dynamic_cast<const ENotEnoughMemory*>(&e)) {
        kind = "ENotEnoughMemory";
    } else if (dynamic_cast<const EGifException*>(&e)) {
        kind = "EGifException";
    } else if (dynamic_cast<const ERangeError*>(&e)) {
        kind = "ERangeError";
    } else if (dynamic_cast<const EIndexOutOfBounds*>(&e)) {
        kind = "EIndexOutOfBounds";
    } else if (dynamic_cast<const EListError*>(&e)) {
        kind = "EListError";
    } else if (dynamic_cast<const EInvalidGraphic*>(&e)) {
        kind = "EInvalidGraphic";
    } else if (dynamic_cast<const EJPEG*>(&e)) {
        kind = "EJPEG";
    }
    return std::string(kind) + ": " + e.what();
}

}  // namespace lumaq::fuzz
