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

// A file could not be opened, read or written. errorNumber() is the system's errno for the
// failure, 0 when there was none.
class EFOpenError : public Exception {
  public:
    explicit EFOpenError(const std::string& message, int errorNumber = 0)
        : Exception(message), errorNumber_(errorNumber) {}
    int errorNumber() const { return errorNumber_; }

  private:
    int errorNumber_;
};
class EWriteError : public Exception {
  public:
    explicit EWriteError(const std::string& message, int errorNumber = 0)
        : Exception(message), errorNumber_(errorNumber) {}
    int errorNumber() const { return errorNumber_; }

  private:
    int errorNumber_;
};

// A path that names a folder, a device, a pipe or a socket: readers take regular files only.
class ENotRegularFile : public EFOpenError {
    using EFOpenError::EFOpenError;
};

// A picture file whose bytes are not a valid picture (BMP reader and friends).
class EInvalidGraphic : public Exception {
    using Exception::Exception;
};

// A picture larger than the program will hold, or an allocation that failed.
class ENotEnoughMemory : public Exception {
    using Exception::Exception;
};

// A picture whose decoding would cost more than the memory budget (imaging/budget.h).
class EMemoryBudget : public ENotEnoughMemory {
  public:
    EMemoryBudget(const std::string& message, unsigned long long needed)
        : ENotEnoughMemory(message), needed_(needed) {}
    // Bytes the decoding would take.
    unsigned long long needed() const { return needed_; }

  private:
    unsigned long long needed_;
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
