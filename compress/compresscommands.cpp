// The compression commands: the preview of a selected file, Save, Save As, the compression run
// with its overwrite prompt and batch mode, grey mode, view only, and format conversion.

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "compress/askformat.h"
#include "compress/compresscommands.h"
#include "compress/core/preview.h"
#include "compress/core/saving.h"
#include "compress/core/smallest.h"
#include "compress/core/windowsave.h"
#include "compress/fileexist.h"
#include "imaging/atomicfile.h"
#include "imaging/errors.h"
#include "imaging/filetype.h"
#include "imaging/formats.h"
#include "imaging/orientation.h"
#include "imaging/scopeguard.h"
#include "platform/cursor.h"
#include "platform/filelist.h"
#include "platform/picturepane.h"
#include "platform/spinedit.h"
#include "platform/splitter.h"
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

std::string toPath(const QString& text) {
    return QFile::encodeName(text).toStdString();
}

QString fromText(const std::string& text) {
    return QString::fromStdString(text);
}

QString fromPath(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

int ask(const char* text, const char* caption, MessageButtons buttons) {
    return dialogs().messageBox(QString::fromUtf8(text), QString::fromUtf8(caption), buttons);
}

// A listed file still there (a folder of that name does not count).
bool fileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec) && !std::filesystem::is_directory(path, ec);
}

}  // namespace

CompressCommands::CompressCommands(CompressHost& host) : host_(host) {
    savepicture.title = QStringLiteral("另存為..");
    savepicture.defaultSuffix = fromText(formats::typeName(formats::all().front()));
    savepicture.filters = {fromText(formats::saveAsAllFilter())};
    for (const formats::PictureFormat* format : formats::saveAsFormats()) {
        savepicture.filters.append(QString::fromUtf8(format->saveAsFilter));
    }
    savepicture.confirmOverwrite = true;
}

// --- Loading and the compression preview ---

bool CompressCommands::smallestFile() const {
    return c().smallestfile != nullptr && c().smallestfile->isChecked();
}

bool CompressCommands::compress(const std::string& path) {
    std::optional<BusyCursor> busy(std::in_place);
    const std::string shown = host_.shownFolder();
    const bool viewOnly = c().onlyview->isChecked();
    // The smallest encoder makes its preview after the load, from the whole picture.
    const bool smallest = smallestFile();
    // Loading, encoding and decoding overlap inside; what failed after the load is raised
    // once the panes show what came before it, as the steps in turn would leave them.
    preview::Selection s;
    try {
        s = preview::select(shown, path, c().SpinEdit1->value(), c().graybutton->isDown(),
                            viewOnly || smallest);
    } catch (const preview::ELoadError&) {
        busy.reset();
        loadError(nameLoadErrors ? preview::resolvePath(shown, path) : std::string());
        return false;
    }
    const int width = s.loaded.bitmap.Width();
    const int height = s.loaded.bitmap.Height();
    c().Image1->setBitmap(std::move(s.loaded.bitmap));
    c().ScrollBox1->setRange(width, height);
    c().ScrollBox2->setRange(width, height);
    currentfile = path;
    currentfolder = shown;
    currentprogressive = s.loaded.progressive;
    currentmetadata = std::move(s.loaded.metadata);
    currentdamaged = s.loaded.damaged;
    currentorientation = s.loaded.orientation;
    currentidentity = s.loaded.identity;
    c().fullbutton->setEnabled(true);
    if (s.sizeError) {
        std::rethrow_exception(s.sizeError);
    }
    c().Image1->setHint(fromText(preview::originalHint(path, c().Image1->bitmap(), s.fileSize)));
    if (viewOnly) {
        return true;
    }
    if (smallest) {
        try {
            // Encoded as Save writes it, from the stored pixels, and shown upright.
            const bool turned = currentorientation != 1;
            s.compressed = preview::compressSmallest(
                turned ? formats::stored(c().Image1->bitmap(), currentorientation)
                       : c().Image1->bitmap(),
                c().SpinEdit1->value(), c().graybutton->isDown(), s.fileSize, &currentmetadata);
            if (turned) {
                s.compressed.bitmap = formats::upright(s.compressed.bitmap, currentorientation);
            }
        } catch (...) {
            s.compressError = std::current_exception();
        }
    }
    if (s.compressError) {
        std::rethrow_exception(s.compressError);
    }
    c().Image2->setHint(fromText(s.compressed.hint));
    c().Image2->setBitmap(std::move(s.compressed.bitmap));
    c().savebutton->setEnabled(true);
    c().saveasbutton->setEnabled(true);
    c().fullcompress->setEnabled(true);
    return true;
}

void CompressCommands::loadError(const std::string& path) {
    QString text = QString::fromUtf8(preview::kLoadErrorText);
    if (!path.empty()) {
        text += QStringLiteral("\n") + fromPath(path);
    }
    dialogs().messageBox(text, QString::fromUtf8(preview::kLoadErrorCaption), MessageButtons::Ok);
}

void CompressCommands::Button1Click() {
    if (c().files->selCount() != 1) {
        return;
    }
    if (c().onlyview->isChecked()) {
        c().onlyview->setChecked(false);  // onlyviewClick compresses again
        return;
    }
    const int index = c().files->itemIndex();
    if (index < 0 || index >= c().files->count()) {
        throw EListError::indexOutOfBounds(index);
    }
    compress(toPath(c().files->itemText(index)));
}

void CompressCommands::onlyviewClick() {
    const bool viewOnly = c().onlyview->isChecked();
    if (viewOnly) {
        c().Splitter6->hide();
        c().ScrollBox2->hide();
    } else {
        compressbuttonClick();
        c().ScrollBox2->show();
        c().Splitter6->show();
    }
    c().N5->setEnabled(!viewOnly);
    c().N6->setEnabled(!viewOnly);
    c().savebutton->setEnabled(!viewOnly);
    c().saveasbutton->setEnabled(!viewOnly);
    // The options dialog's view-only box follows here once that dialog has it.
}

void CompressCommands::graybuttonClick() {
    c().grayitem->setChecked(c().graybutton->isDown());
    Button1Click();
}

void CompressCommands::grayitemClick() {
    c().grayitem->setChecked(!c().grayitem->isChecked());
    c().graybutton->clickByProgram();
}

// --- Save and Save As ---

void CompressCommands::savebuttonClick() {
    c().onlyview->setChecked(false);  // onlyviewClick compresses the selected file again
    if (currentfile.empty()) {
        return;
    }
    // Save re-encodes JPEG files only; a picture of another format is saved under a new name.
    if (!windowsave::savesOver(currentfile)) {
        saveasbuttonClick();
        return;
    }
    // The picture shown was made up where the data was damaged; written over the file, it
    // would pass for whole.
    if (currentdamaged) {
        ask(saving::kDamagedText, saving::kDamagedCaption, MessageButtons::Ok);
        return;
    }
    // The same picture, quality, kind and markers the preview encoded, so in colour the bytes
    // are the stream whose size the compressed pane's hint reports.
    // The pane shows the picture upright; the file keeps its stored pixels and its tag.
    const TBitmap turnedBack = currentorientation == 1
                                   ? TBitmap()
                                   : formats::stored(c().Image1->bitmap(), currentorientation);
    const TBitmap& picture = currentorientation == 1 ? c().Image1->bitmap() : turnedBack;
    const std::vector<uint8_t> bytes =
        smallestFile()
            ? preview::encodeSmallestJpeg(picture, c().SpinEdit1->value(), c().graybutton->isDown(),
                                          &currentmetadata)
            : saving::encodeJpeg(picture, c().SpinEdit1->value(), c().graybutton->isDown(),
                                 currentprogressive, &currentmetadata);
    const std::string target = preview::resolvePath(currentfolder, currentfile);
    currentidentity = saving::writeOver(target, bytes, currentidentity);
    c().files->refresh();
}

void CompressCommands::saveasbuttonClick() {
    c().onlyview->setChecked(false);
    SaveFileRequest request = savepicture;
    // In a run the dialog says which file it is for: it starts at that file.
    if (!runFile_.empty()) {
        const QString file = fromPath(preview::resolvePath(host_.shownFolder(), runFile_));
        const qsizetype slash = file.lastIndexOf(u'/');
        request.folder = file.left(slash + 1);
        request.fileName = file.mid(slash + 1);
    }
    const std::optional<SaveFileAnswer> chosen = dialogs().saveFile(request);
    if (!chosen) {
        return;
    }
    savepicture.fileName = chosen->path;
    const std::string target = toPath(chosen->path);
    if (smallestFile() && saving::saveWritesOver(target)) {
        // With the option on, a JPEG is the smallest encoder's of the picture at the quality.
        const std::vector<uint8_t> bytes = preview::encodeSmallestJpeg(
            c().Image1->bitmap(), c().SpinEdit1->value(), false, nullptr);
        writeFileAtomically(target, bytes.data(), bytes.size());
    } else if (!windowsave::saveAs(target, c().Image2->bitmap())) {
        ask(windowsave::unwrittenText(target).c_str(), windowsave::kUnwrittenCaption,
            MessageButtons::Ok);
    }
    c().files->refresh();
}

// --- Batch mode and the compression run ---

void CompressCommands::batchitemClick() {
    c().batchitem->setChecked(!c().batchitem->isChecked());
    if (c().batchitem->isChecked() &&
        ask(kBatchItemQuestion, kBatchCaption, MessageButtons::YesNo) != mrYes) {
        c().batchitem->setChecked(false);
    }
    c().batchbutton->setChecked(c().batchitem->isChecked());
    batchmode = c().batchitem->isChecked();
}

void CompressCommands::batchbuttonClick() {
    if (c().batchbutton->isDown() &&
        ask(kBatchButtonQuestion, kBatchCaption, MessageButtons::YesNo) != mrYes) {
        c().batchbutton->setChecked(false);
    }
    c().batchitem->setChecked(c().batchbutton->isDown());
    batchmode = c().batchbutton->isDown();
}

int CompressCommands::askfileexist(const std::string& name) {
    c().fileexist->setQuestion(QStringLiteral("文件") + fromPath(name) +
                               QStringLiteral("已經存在！是否覆蓋？"));
    return dialogs().showModal(*c().fileexist);
}

void CompressCommands::compressbuttonClick() {
    if (switchingViewOnly_) {
        return;
    }
    if (c().files->selCount() == 1) {
        Button1Click();
        return;
    }
    {
        switchingViewOnly_ = true;
        const ScopeGuard reset([this] { switchingViewOnly_ = false; });
        c().onlyview->setChecked(false);
    }
    // Each save re-reads the list and clears its selection, so the run keeps its own names.
    std::vector<std::string> names;
    for (int i = 0; i < c().files->count(); ++i) {
        if (c().files->isSelected(i)) {
            names.push_back(toPath(c().files->itemText(i)));
        }
    }
    const ScopeGuard runEnds([this] { runFile_.clear(); });
    for (const std::string& name : names) {
        runFile_.clear();
        if (!fileExists(preview::resolvePath(host_.shownFolder(), name))) {
            continue;
        }
        runFile_ = name;
        const int answer = batchmode ? int(mrYes) : askfileexist(name);
        if (answer == mrCancel) {
            return;
        }
        if (answer == mrAll) {
            batchmode = true;
            c().batchitem->setChecked(true);
            c().batchbutton->setChecked(true);
        }
        if (answer == mrYes || answer == mrAll) {
            if (compress(name)) {
                savebuttonClick();
            }
        } else if (answer == mrNo) {
            if (compress(name)) {
                saveasbuttonClick();
            }
        }
    }
}

void CompressCommands::popcompressitemClick() {
    if (c().files->selCount() == 0) {
        return;
    }
    compressbuttonClick();
    if (c().files->selCount() == 1) {
        savebuttonClick();
    }
}

// --- Format conversion ---

std::string CompressCommands::replaceext(const std::string& name, const std::string& ext) const {
    return saving::replaceExt(name, ext);
}

bool CompressCommands::confirmoverwrite(const std::string& path) {
    if (!fileExists(preview::resolvePath(host_.shownFolder(), path))) {
        return true;
    }
    const DefaultCursor normal;
    return ask(saving::kOverwriteQuestion, saving::kOverwriteCaption, MessageButtons::YesNo) ==
           mrYes;
}

void CompressCommands::convert(const std::string& source, const std::string& target) {
    saving::ConvertHooks hooks;
    hooks.confirmOverwrite = [this](const std::string& path) { return confirmoverwrite(path); };
    hooks.beforeReduction = [] {
        const DefaultCursor normal;
        ask(saving::kReduceNotice, saving::kReduceNoticeCaption, MessageButtons::Ok);
    };
    saving::ConvertResult result = saving::ConvertResult::Written;
    bool failed = false;
    try {
        result = saving::convertFile(host_.shownFolder(), source, target, hooks);
    } catch (const std::exception&) {
        failed = true;
    }
    // A source of no known picture type cannot be read: say so rather than write nothing in
    // silence (an empty picture never replaces a file).
    if (failed || result == saving::ConvertResult::UnknownSource) {
        const DefaultCursor normal;
        ask(saving::kConvertErrorText, saving::kConvertErrorCaption, MessageButtons::Ok);
    }
}

void CompressCommands::convertitemClick() {
    if (dialogs().showModal(*c().askformatform) != mrOk) {
        return;
    }
    int remembered = 0;
    {
        const BusyCursor busy;
        const std::string extension = c().askformatform->targetExtension();
        for (int i = 0; i < c().files->count(); ++i) {
            if (c().files->isSelected(i)) {
                const std::string name = toPath(c().files->itemText(i));
                convert(name, replaceext(name, extension));
                remembered = i;
            }
        }
        c().files->refresh();
        if (remembered < c().files->count()) {
            c().files->setCurrentRow(remembered, QItemSelectionModel::ClearAndSelect);
        }
        c().files->setFocus();
    }
}

}  // namespace lumaq
