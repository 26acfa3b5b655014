#pragma once
// The error classes of the Qt-free layers. Every error carries its message text; callers
// tell kinds apart by class, and show what() to the user.

#include <stdexcept>
#include <string>

namespace lumaq {

// The general exception class every error of the program derives from.
class Exception : public std::runtime_error {
  public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

// A file could not be opened, read or written.
class EFOpenError : public Exception {
    using Exception::Exception;
};
class EWriteError : public Exception {
    using Exception::Exception;
};

// A picture file whose bytes are not a valid picture (BMP reader and friends).
class EInvalidGraphic : public Exception {
    using Exception::Exception;
};

// A picture larger than the program will hold, or an allocation that failed.
class ENotEnoughMemory : public Exception {
    using Exception::Exception;
};

class EIndexOutOfBounds : public Exception {
    using Exception::Exception;
};

// The index error of the program's lists ("List index out of bounds (%d)").
class EListError : public Exception {
  public:
    using Exception::Exception;
    static EListError indexOutOfBounds(long index) {
        return EListError("List index out of bounds (" + std::to_string(index) + ")");
    }
};

}  // namespace lumaq
