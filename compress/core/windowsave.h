#pragma once
// Checks the main window makes before its writers replace a file. Qt-free.

#include <string>

#include "imaging/bitmap.h"

namespace lumaq::windowsave {

// Save As of the compressed pane's picture through saving::saveAs. An empty
// picture (no preview was ever made) throws EInvalidGraphic rather than replace a file with
// nothing. Returns false, writing nothing, for an extension Save As does not know.
bool saveAs(const std::string& path, const TBitmap& picture);

}  // namespace lumaq::windowsave
