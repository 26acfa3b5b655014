// The main window's commands that write pictures: Save, Save As, the compression run with its
// overwrite prompt and batch mode, and format conversion.

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <filesystem>
#include <system_error>
#include <vector>

#include "app/form1.h"
#include "compress/askformat.h"
#include "compress/core/preview.h"
#include "compress/core/saving.h"
#include "compress/core/windowsave.h"
#include "compress/fileexist.h"
#include "imaging/atomicfile.h"
#include "imaging/filetype.h"
#include "platform/cursor.h"
#include "platform/filelist.h"
#include "platform/picturepane.h"
#include "platform/toolbutton.h"

namespace lumaq {

namespace {

const char* const kBatchItemQuestion =
    "選中此選項後,如果選擇了多個文件,再執行壓縮操作的話產生的壓縮文件將自動覆蓋原文件而保存,"
    "真的要進行批次處理?";
const char* const kBatchButtonQuestion =
    "選中此選項後,如果選擇了多個文件,再執行壓縮操作的話產生的壓縮文件將自動覆蓋原文件而保存,"
    "真的要进行批处理吗?";
const char* const kBatchCaption = "警告！";

// File names cross between Qt and the standard library in Qt's file name encoding; fromPath is the
// way back.
std::string toPath(const QString& text) {
    return QFile::encodeName(text).toStdString();
}

QString fromPath(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

int ask(const char* text, const char* caption, MessageButtons buttons) {
    return dialogs().messageBox(QString::fromUtf8(text), QString::fromUtf8(caption), buttons);
}

// A listed file still there (a folder of that name does not count).
bool fileExists(const std::string& path) {
    // With an error code these calls return false on failure instead of throwing, so a path that
    // cannot be looked up counts as absent. So does a link whose target is gone.
    std::error_code ec;
    return std::filesystem::exists(path, ec) && !std::filesystem::is_directory(path, ec);
}

}  // namespace

// --- Save and Save As ---

void TForm1::savebuttonClick() {
    onlyview->setChecked(false);  // onlyviewClick compresses the selected file again
    const std::string type = fileTypeOf(currentfile);
    if (type == ".bmp" || type == ".gif") {
        saveasbuttonClick();
        return;
    }
    // Nothing has been encoded or opened yet, so a refusal here leaves the file untouched.
    if (!saving::saveWritesOver(currentfile)) {
        return;
    }
    // The same picture, quality and kind the preview encoded, so in colour the bytes are the
    // stream whose size the compressed pane's hint reports.
    const std::vector<uint8_t> bytes = saving::encodeJpeg(Image1->bitmap(), SpinEdit1->value(),
                                                          graybutton->isDown(), currentprogressive);
    // Encoding is finished before the target is touched, so an encoder that throws leaves the old
    // file as it was.
    const std::string target = preview::resolvePath(currentfolder, currentfile);
    writeFileAtomically(target, bytes.data(), bytes.size());
    files->refresh();
}

void TForm1::saveasbuttonClick() {
    onlyview->setChecked(false);
    const std::optional<SaveFileAnswer> chosen = dialogs().saveFile(savepicture);
    if (!chosen) {
        return;
    }
    // Kept before the writing starts, so the next dialog is given this name even if the save
    // throws.
    savepicture.fileName = chosen->path;
    // Save encodes Image1 anew, while this hands over Image2, the picture already compressed.
    windowsave::saveAs(toPath(chosen->path), Image2->bitmap());
    files->refresh();
}

// --- Batch mode and the compression run ---

void TForm1::batchitemClick() {
    // The handler flips the item itself, then asks only when that turned it on. Any answer but yes
    // turns it off again, and the button and batchmode then copy the item's final state.
    batchitem->setChecked(!batchitem->isChecked());
    if (batchitem->isChecked() &&
        ask(kBatchItemQuestion, kBatchCaption, MessageButtons::YesNo) != mrYes) {
        batchitem->setChecked(false);
    }
    batchbutton->setChecked(batchitem->isChecked());
    batchmode = batchitem->isChecked();
}

void TForm1::batchbuttonClick() {
    // The button's state is taken as found, not flipped here. It is read again after the question,
    // so that a refusal reaches the menu item and batchmode too.
    if (batchbutton->isDown() &&
        ask(kBatchButtonQuestion, kBatchCaption, MessageButtons::YesNo) != mrYes) {
        batchbutton->setChecked(false);
    }
    batchitem->setChecked(batchbutton->isDown());
    batchmode = batchbutton->isDown();
}

int TForm1::askfileexist(const std::string& name) {
    // The label must be set before showing, since the one prompt still holds the text of the
    // previous file.
    fileexist->setQuestion(QStringLiteral("文件") + fromPath(name) +
                           QStringLiteral("已經存在！是否覆蓋？"));
    return dialogs().showModal(*fileexist);
}

void TForm1::compressbuttonClick() {
    if (switchingViewOnly_) {
        return;
    }
    // A single file is only compressed for viewing, with no overwrite question and no save here.
    if (files->selCount() == 1) {
        Button1Click();
        return;
    }
    {
        // Clearing the box can set off its own handler and lead back here; while the flag is up
        // such a nested call returns at once.
        switchingViewOnly_ = true;
        // Lowers the flag when the block ends, also when an exception leaves it, or later clicks
        // would be ignored.
        struct Reset {
            bool& flag;
            ~Reset() { flag = false; }
        } reset{switchingViewOnly_};
        onlyview->setChecked(false);
    }
    // Each save re-reads the list and clears its selection, so the run keeps its own names.
    std::vector<std::string> names;
    for (int i = 0; i < files->count(); ++i) {
        if (files->isSelected(i)) {
            names.push_back(toPath(files->itemText(i)));
        }
    }
    for (const std::string& name : names) {
        if (!fileExists(preview::resolvePath(folder(), name))) {
            continue;
        }
        // batchmode is read anew for each name. With three files answered yes, then all, the third
        // is saved without a question.
        const int answer = batchmode ? int(mrYes) : askfileexist(name);
        // Ends the whole run; files saved before this one stay saved.
        if (answer == mrCancel) {
            return;
        }
        if (answer == mrAll) {
            batchmode = true;
            batchitem->setChecked(true);
            batchbutton->setChecked(true);
        }
        // Skipping (mrIgnore) matches neither branch, so that file is neither compressed nor
        // written.
        if (answer == mrYes || answer == mrAll) {
            if (compress(name)) {
                // Takes no name: it writes currentfile, so it may run only after a successful
                // compress. A .bmp or .gif opens the Save As dialog even in batch mode.
                savebuttonClick();
            }
        } else if (answer == mrNo) {
            if (compress(name)) {
                saveasbuttonClick();
            }
        }
    }
}

void TForm1::popcompressitemClick() {
    if (files->selCount() == 0) {
        return;
    }
    compressbuttonClick();
    // Counted again, because a run over several files has done its own saving and may have changed
    // the selection. A single file was only compressed above and is saved here.
    if (files->selCount() == 1) {
        savebuttonClick();
    }
}

// --- Format conversion ---

std::string TForm1::replaceext(const std::string& name, const std::string& ext) const {
    return saving::replaceExt(name, ext);
}

bool TForm1::confirmoverwrite(const std::string& path) {
    if (!fileExists(preview::resolvePath(folder(), path))) {
        return true;
    }
    // convertitemClick holds the busy cursor during its loop; the question shows the normal one
    // while it waits.
    const DefaultCursor normal;
    return ask(saving::kOverwriteQuestion, saving::kOverwriteCaption, MessageButtons::YesNo) ==
           mrYes;
}

void TForm1::convert(const std::string& source, const std::string& target) {
    // convertFile decides when to ask or warn, and these hooks supply the windows.
    saving::ConvertHooks hooks;
    hooks.confirmOverwrite = [this](const std::string& path) { return confirmoverwrite(path); };
    hooks.beforeReduction = [] {
        const DefaultCursor normal;
        ask(saving::kReduceNotice, saving::kReduceNoticeCaption, MessageButtons::Ok);
    };
    saving::ConvertResult result = saving::ConvertResult::Written;
    bool failed = false;
    try {
        result = saving::convertFile(folder(), source, target, hooks);
    } catch (const std::exception&) {
        // The exception stops here, so one file that fails gives a message and the loop in
        // convertitemClick goes on to the next.
        failed = true;
    }
    // A source of no known picture type cannot be read: say so rather than write nothing in
    // silence (an empty picture never replaces a file).
    if (failed || result == saving::ConvertResult::UnknownSource) {
        const DefaultCursor normal;
        ask(saving::kConvertErrorText, saving::kConvertErrorCaption, MessageButtons::Ok);
    }
}

void TForm1::convertitemClick() {
    if (dialogs().showModal(*askformatform) != mrOk) {
        return;
    }
    int remembered = 0;
    {
        const BusyCursor busy;
        const std::string extension = askformatform->targetExtension();
        for (int i = 0; i < files->count(); ++i) {
            if (files->isSelected(i)) {
                const std::string name = toPath(files->itemText(i));
                convert(name, replaceext(name, extension));
                remembered = i;
            }
        }
        // Refreshed only after the loop: doing it between files would clear the selection that the
        // loop is still reading.
        files->refresh();
        // The last converted row is selected again by position, not by name. With rows 2 and 5
        // converted that is row 5, unless the list now has five rows or fewer.
        if (remembered < files->count()) {
            files->setCurrentRow(remembered, QItemSelectionModel::ClearAndSelect);
        }
        files->setFocus();
    }
}

}  // namespace lumaq
