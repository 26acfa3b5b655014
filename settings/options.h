#pragma once
// The decisions behind the options dialog and the stored settings: the scales of the
// compression ratio and the slideshow interval, reading a stored number, and which password
// text the exit write turns into a new digest record.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/errors.h"
#include "settings/settingstable.h"

namespace lumaq::options {

// The dialog's ratio scale (the main window's quality box also allows 0).
inline constexpr Scale kRatio = kCompressionRatio.scale;
// Seconds between slides.
inline constexpr Scale kInterval = kSlideDelay.scale;

// Where `value` stands on `scale`: outside values stand at the nearer end.
int onScale(int value, Scale scale);

// A stored number that is not a whole number.
class ENumberError : public Exception {
    using Exception::Exception;
};

// A whole number in decimal, with an optional sign and blanks around it. Throws ENumberError.
int readWholeNumber(std::string_view text);

// "path" followed by n.
std::string historyName(int n);

// The text the exit write makes a new digest record of, if any: the first password field
// when a password is required and typed, else a plain password still stored from before.
std::optional<std::string> passwordToDigest(bool need, std::string_view pass1,
                                            std::string_view stored);

}  // namespace lumaq::options
