// The desktop program: the application, the main window, the secondary windows in their
// fixed order, then the event loop.

#include "app/form1.h"
#include "platform/application.h"
#include "platform/eventpump.h"

int main(int argc, char** argv) {
    lumaq::Application app(argc, argv);
    lumaq::installGifHooks();
    lumaq::TForm1 form;
    form.createSecondaryWindows();
    form.showMaximized();
    return app.exec();
}
