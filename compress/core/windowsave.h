#pragma once
// Checks the main window makes before its writers replace a file. Qt-free.

#include <string>

#include "imaging/bitmap.h"

namespace lumaq::windowsave {

// Save As of the compressed pane's picture through saving::saveAs. An empty
// picture (no preview was ever made) throws EInvalidGraphic rather than replace a file with
// nothing. Returns false, writing nothing, for an extension Save As does not know.
bool saveAs(const std::string& path, const TBitmap& picture);

// The message of a Save As that wrote nothing, its extension not being one it writes: names the
// file and the extensions it does write, from the table of formats.
std::string unwrittenText(const std::string& path);
inline constexpr const char* kUnwrittenCaption = "錯誤";

// Whether Save writes over a file loaded from `path`: a JPEG, and a file of no known extension,
// which was loaded as JPEG (".jpe", any name the list shows under "All files").
bool savesOver(const std::string& path);

}  // namespace lumaq::windowsave
