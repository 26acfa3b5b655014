#include "app/startarguments.h"

#include <QFile>
#include <vector>

#include "app/core/startargs.h"
#include "app/form1.h"
#include "app/settingsstore.h"
#include "compress/compresscommands.h"
#include "imaging/scopeguard.h"
#include "platform/errorguard.h"
#include "platform/filelist.h"
#include "platform/folderlist.h"

namespace lumaq {

namespace {

int rowOf(const FileListBox& list, const QString& name) {
    for (int i = 0; i < list.count(); ++i) {
        if (list.itemText(i) == name) {
            return i;
        }
    }
    return -1;
}

}  // namespace

void applyStartArguments(TForm1& form, const startargs::StartRequest& request) {
    if (form.settingsreg && form.settingsreg->ended()) {
        return;  // no password: nothing of the user's is shown
    }
    CompressCommands& compressing = form.compressing();
    // None of these files was clicked: each error names its file.
    compressing.nameLoadErrors = true;
    const ScopeGuard named([&] { compressing.nameLoadErrors = false; });
    for (const std::string& path : request.bad) {
        compressing.loadError(path);
    }
    if (request.folder.empty()) {
        return;
    }
    const QString usual = form.dir->directory();
    bool shown = false;
    guarded([&] {
        form.dir->setDirectory(QFile::decodeName(QByteArray::fromStdString(request.folder)));
        shown = true;
    });
    if (!shown || request.names.empty()) {
        return;
    }

    std::vector<int> rows;
    for (const std::string& name : request.names) {
        // Only what the list shows can be selected; the mask leaves out what the program
        // does not read.
        const int row = rowOf(*form.files, QFile::decodeName(QByteArray::fromStdString(name)));
        if (row < 0) {
            const bool slashed = request.folder.back() == '/';
            compressing.loadError(request.folder + (slashed ? "" : "/") + name);
        } else {
            rows.push_back(row);
        }
    }
    // The first file that loads is previewed; compress runs the load-error step for the others.
    while (!rows.empty()) {
        guarded([&] { form.previewEntry(rows.front()); });
        const std::string clicked = QFile::encodeName(form.files->fileName()).toStdString();
        if (!clicked.empty() && compressing.currentfile == clicked) {
            break;
        }
        rows.erase(rows.begin());
    }
    if (rows.empty()) {
        guarded([&] { form.dir->setDirectory(usual); });
        return;
    }
    if (rows.size() > 1) {
        for (std::size_t i = 1; i < rows.size(); ++i) {
            form.files->setSelected(rows[i], true);
        }
        // As the list's own extended selection would leave it: several files selected, the
        // save commands waiting for one.
        guarded([&] { form.filesClick(); });
    }
}

}  // namespace lumaq
