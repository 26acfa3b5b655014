#pragma once
// The compression commands: loading a file into the panes with its preview, Save, Save As,
// batch mode and the compression run with its overwrite prompt, grey mode, view only, and
// format conversion.

#include <string>

#include "compress/compresshost.h"
#include "imaging/atomicfile.h"
#include "imaging/jpeg.h"
#include "platform/dialogs.h"

namespace lumaq {

class CompressCommands {
  public:
    explicit CompressCommands(CompressHost& host);

    // Loads the file at `path` (a full path, or a bare name in the shown folder) into the
    // original pane and, unless view only is on, builds the compressed preview. False after
    // the load-error step.
    bool compress(const std::string& path);
    // The load-error step; `path`, when given, is named under the text.
    void loadError(const std::string& path = {});
    // Loads name their file in the load-error step: set while the start arguments load, whose
    // files the user did not click.
    bool nameLoadErrors = false;

    void savebuttonClick();
    void saveasbuttonClick();
    void batchitemClick();
    void batchbuttonClick();
    void compressbuttonClick();
    void popcompressitemClick();
    void convertitemClick();
    void Button1Click();
    void onlyviewClick();
    void graybuttonClick();
    void grayitemClick();

    // The overwrite prompt of the compression run for the listed `name`; its result code.
    int askfileexist(const std::string& name);
    // Writes the picture of `source` as `target` (list names in the shown folder), by their
    // extensions; reports its own failures.
    void convert(const std::string& source, const std::string& target);
    std::string replaceext(const std::string& name, const std::string& ext) const;
    // True when nothing exists at `path` or the user agrees to replace it.
    bool confirmoverwrite(const std::string& path);

    // The save-picture dialog's settings, asked through the dialogs service.
    SaveFileRequest savepicture;
    std::string currentfile;
    // The folder shown when currentfile was loaded (a bare name lies there), and whether that
    // file was a progressive JPEG: Save writes the stream the preview measured.
    std::string currentfolder;
    bool currentprogressive = false;
    // What Save carries over from currentfile's JPEG (its markers and density), whether its
    // data was damaged (Save then refuses it), and the file as loaded or as Save last left it:
    // a file changed since is not written over.
    JpegMetadata currentmetadata;
    bool currentdamaged = false;
    int currentorientation = 1;  // the panes show the file turned upright by it
    FileIdentity currentidentity;
    bool batchmode = false;

  private:
    // The options dialog's "最小文件（較慢）" is on: the smallest encoder's preview and Save.
    bool smallestFile() const;
    const CompressControls& c() const { return host_.compressControls(); }

    CompressHost& host_;
    // Set while the compress command switches view only off, so that switch starts no second
    // run.
    bool switchingViewOnly_ = false;
    // The listed name the compression run is at; empty outside a run.
    std::string runFile_;
};

}  // namespace lumaq
