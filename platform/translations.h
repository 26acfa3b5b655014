#pragma once
// Qt's own texts (file dialogs, their buttons, standard questions) in Traditional Chinese, so
// they match the program's texts whatever the user's locale.

class QCoreApplication;
class QTranslator;

namespace lumaq {

// Loads qtbase_zh_TW from Qt's translations folder and installs it on `app`, which owns it.
// Null when the translations are not installed; Qt's texts then stay English.
QTranslator* installQtTranslations(QCoreApplication& app);

}  // namespace lumaq
