/*
 * Shows a TBitmap through Qt and scrolls it. imageView() lays a QImage over the bitmap's own rows
 * where it can, so PictureView holds bitmap, storage and image together and replaces them in a
 * fixed order. PicturePane sizes that control and the scroll bars from the extent given to
 * setRange(), and its positions are plain scroll bar values.
 */
#include "platform/picturepane.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "imaging/errors.h"
#include "imaging/picturefile.h"

namespace lumaq {

namespace {

// The table has `entries` colours however short the palette is, so a 4-bit pixel of 15 finds a
// colour even with a palette of three.
QList<QRgb> colorTable(const TBitmap& bitmap, int entries) {
    QList<QRgb> table(entries, qRgb(0, 0, 0));  // entries beyond the palette read black
    const auto& palette = bitmap.Palette();
    for (int i = 0; i < entries && i < static_cast<int>(palette.size()); ++i) {
        table[i] = qRgb(palette[i].r, palette[i].g, palette[i].b);
    }
    return table;
}

}  // namespace

QImage imageView(const TBitmap& bitmap, std::vector<uint8_t>& storage) {
    // Drops rows widened by an earlier call, so an image still viewing `storage` must be given up
    // first.
    storage.clear();
    if (bitmap.Empty()) {
        return {};
    }
    const int w = bitmap.Width();
    const int h = bitmap.Height();
    const auto stride = static_cast<qsizetype>(bitmap.RowBytes());
    // One pointer and one stride describe the whole picture to Qt: row y is read at ScanLine(0) +
    // y * RowBytes().
    const uchar* bits = bitmap.ScanLine(0);
    auto view = [&](QImage::Format format) { return QImage(bits, w, h, stride, format); };
    switch (bitmap.PixelFormat()) {
        case TPixelFormat::pf1bit: {
            QImage image = view(QImage::Format_Mono);
            image.setColorTable(colorTable(bitmap, 2));
            return image;
        }
        case TPixelFormat::pf4bit: {
            // Qt has no 4-bit format: widen each nibble to a byte.
            const std::size_t wideStride = rowBytesFor(w, 8);
            storage.resize(wideStride * static_cast<std::size_t>(h));
            for (int y = 0; y < h; ++y) {
                const uint8_t* in = bitmap.ScanLine(y);
                uint8_t* out = storage.data() + wideStride * static_cast<std::size_t>(y);
                for (int x = 0; x < w; ++x) {
                    // The high nibble is the left pixel: byte 0x3A gives 3, then 10. With a width
                    // of 5, the low nibble of the third byte is not read.
                    const uint8_t pair = in[x / 2];
                    out[x] = (x % 2 == 0) ? pair >> 4 : pair & 0x0F;
                }
            }
            QImage image(storage.data(), w, h, static_cast<qsizetype>(wideStride),
                         QImage::Format_Indexed8);
            image.setColorTable(colorTable(bitmap, 16));
            return image;
        }
        case TPixelFormat::pf8bit: {
            QImage image = view(QImage::Format_Indexed8);
            image.setColorTable(colorTable(bitmap, 256));
            return image;
        }
        case TPixelFormat::pf15bit:
            return view(QImage::Format_RGB555);
        case TPixelFormat::pf16bit:
            return view(QImage::Format_RGB16);
        case TPixelFormat::pf32bit:
        case TPixelFormat::pfCustom:
            return view(QImage::Format_RGB32);
        case TPixelFormat::pfDevice:
        case TPixelFormat::pf24bit:
            return view(QImage::Format_BGR888);
    }
    return {};
}

// The aspect ratio is kept, so a 400 x 200 picture with side 100 becomes 100 x 50. A load that
// throws Exception and an empty picture both give a null pixmap.
QPixmap picturePreview(const QString& path, int side) {
    TBitmap picture;
    try {
        picture = loadPicture(path.toStdString());
    } catch (const Exception&) {
        return {};
    }
    std::vector<uint8_t> storage;
    const QImage view = imageView(picture, storage);
    if (view.isNull()) {
        return {};
    }
    return QPixmap::fromImage(
        view.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

PictureView::PictureView(QWidget* parent) : MouseSurface(parent) {
    setCursor(Qt::PointingHandCursor);
    // Tells Qt not to erase the background, so paintEvent() has to cover the whole exposed area
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PictureView::setBitmap(TBitmap bitmap) {
    // The old image points into bitmap_ or storage_, so it goes before either changes. The new one
    // is built over the member, not the parameter, whose life ends with this call.
    image_ = QImage();
    bitmap_ = std::move(bitmap);
    image_ = imageView(bitmap_, storage_);
    update();
}

void PictureView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), Qt::black);
    if (!image_.isNull()) {
        // Control and image share coordinates: an exposed area at (40, 30) is filled from image
        // pixel (40, 30). Beyond the image's edge the black fill stays.
        painter.drawImage(event->rect().topLeft(), image_, event->rect());
    }
}

// QWidget's version would call mousePressEvent(); without it the second press emits dblClick in
// place of mouseDown, and its release still emits mouseUp.
void PictureView::mouseDoubleClickEvent(QMouseEvent*) {
    emit dblClick();
}

PicturePane::PicturePane(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setBackgroundRole(QPalette::Window);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setAutoFillBackground(true);
    viewport()->setAutoFillBackground(true);
}

// setWidget() takes ownership and deletes the widget it replaces. The stored range is not applied
// here, so setRange() has to follow for a new picture.
void PicturePane::setPicture(PictureView* picture) {
    picture_ = picture;
    setWidget(picture);
}

void PicturePane::setRange(int width, int height) {
    range_ = QSize(width, height);
    if (picture_ != nullptr) {
        // The area resizes its widget to the viewport; the minimum size stops it from shrinking
        // the picture below the range.
        picture_->setMinimumSize(range_);
    }
    // Bring the scroll bars to the new range now, so a position set next is clamped to it.
    const QSize visible = viewport()->size();
    // A range of 800 with 500 visible gives 0 to 300, so position 350 becomes 300; a range of 400
    // gives 0 to 0.
    horizontalScrollBar()->setRange(0, std::max(0, width - visible.width()));
    verticalScrollBar()->setRange(0, std::max(0, height - visible.height()));
    if (picture_ != nullptr) {
        picture_->resize(std::max(width, visible.width()), std::max(height, visible.height()));
    }
}

int PicturePane::horzPosition() const {
    return horizontalScrollBar()->value();
}

int PicturePane::vertPosition() const {
    return verticalScrollBar()->value();
}

void PicturePane::setHorzPosition(int position) {
    horizontalScrollBar()->setValue(position);
}

void PicturePane::setVertPosition(int position) {
    verticalScrollBar()->setValue(position);
}

}  // namespace lumaq
