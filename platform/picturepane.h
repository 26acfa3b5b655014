#pragma once
// A picture pane: a black scrollable viewport holding a picture control that draws its bitmap
// unscaled from the top-left corner. The scroll range is set by the program, not derived from
// the picture; positions are clamped to 0 .. range - visible extent.

#include <QImage>
#include <QPixmap>
#include <QScrollArea>
#include <QWidget>
#include <vector>

#include "imaging/bitmap.h"
#include "platform/mousesurface.h"

namespace lumaq {

// A QImage over the bitmap's rows, without copying where Qt has a matching format; 4-bit
// pictures are widened into `storage`. The image is valid while `bitmap` (and `storage`) is
// unchanged.
QImage imageView(const TBitmap& bitmap, std::vector<uint8_t>& storage);

// A picture of the file at `path` scaled to fit `side` x `side`, read by extension through the
// picture registry (so GIFs go through the project's codec); null when it cannot be read.
QPixmap picturePreview(const QString& path, int side);

// The picture control.
class PictureView : public MouseSurface {
    Q_OBJECT

  public:
    explicit PictureView(QWidget* parent = nullptr);

    const TBitmap& bitmap() const { return bitmap_; }
    void setBitmap(TBitmap bitmap);
    // The image being drawn (for tests and for copying to the screen).
    const QImage& image() const { return image_; }

  signals:
    void dblClick();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    TBitmap bitmap_;
    std::vector<uint8_t> storage_;
    QImage image_;
};

class PicturePane : public QScrollArea {
    Q_OBJECT

  public:
    explicit PicturePane(QWidget* parent = nullptr);

    PictureView* picture() const { return picture_; }
    void setPicture(PictureView* picture);

    // The scrollable extent; the picture control covers at least this and the visible area.
    void setRange(int width, int height);
    QSize range() const { return range_; }
    int horzPosition() const;
    int vertPosition() const;
    void setHorzPosition(int position);
    void setVertPosition(int position);

  private:
    PictureView* picture_ = nullptr;
    QSize range_{0, 0};
};

}  // namespace lumaq
