#pragma once
// Clearing a password edit so that no copy of its text stays in memory the program owns.

class QByteArray;
class QLineEdit;

namespace lumaq {

// Empties `edit` and overwrites the buffer that held its text.
void wipeText(QLineEdit& edit);
// Overwrites and empties `bytes` (a password's UTF-8 form, say).
void wipeBytes(QByteArray& bytes);

}  // namespace lumaq
