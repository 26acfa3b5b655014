#include "gif/gifdetour.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "gif/colortable.h"
#include "gif/giffile.h"
#include "gif/gifnotify.h"
#include "gif/lzw.h"
#include "imaging/errors.h"
#include "imaging/jpeg.h"
#include "imaging/pixelmemory.h"
#include "imaging/threads.h"

namespace lumaq {

namespace {

int bitsOfCount(int count) {
    int bits = 1;
    while ((1 << bits) < count) {
        ++bits;
    }
    return bits;
}

// The table size a reduction to at most `colors` colours ends with, as ReduceBitmap rounds it.
int roundedCount(int colors) {
    TColorTable table(0);
    table.Count = colors;
    table.RoundUp();
    return table.Count < 2 ? 2 : table.Count;
}

// The code size the distinct colours met so far would give, as the table would round them.
// It only grows, and cannot pass the size chosen from the whole palette; -1 once an index
// beyond the palette turns up, which the table may count as one more colour.
class ColoursSeen {
  public:
    explicit ColoursSeen(const std::vector<TRGB>& palette) : palette_(palette) {}

    int add(const uint8_t* indices, int n) {
        for (int x = 0; x < n; ++x) {
            const uint8_t i = indices[x];
            if (!indexSeen_[i]) {
                indexSeen_[i] = true;
                addColour(i);
            }
        }
        return outside_ ? -1 : bitsOfCount(roundedCount(distinct_));
    }

  private:
    void addColour(uint8_t i) {
        if (i >= palette_.size()) {
            outside_ = true;
            return;
        }
        // Counted once per colour: a colour the palette holds twice may be one table entry.
        const TRGB c = palette_[i];
        if (std::find(colours_.begin(), colours_.begin() + distinct_, c) ==
            colours_.begin() + distinct_) {
            colours_[static_cast<std::size_t>(distinct_++)] = c;
        }
    }

    std::vector<TRGB> palette_;
    bool outside_ = false;
    std::array<bool, 256> indexSeen_{};
    std::array<TRGB, 256> colours_{};
    int distinct_ = 0;
};

// Maps and codes the decoder's rows on its own thread, as they are written. The code size
// must be chosen before the first code, from the palette's size: when fewer colours turn up
// than that size was chosen for, the result is dropped and the caller codes the whole bitmap.
// So it does when no thread could be started for this.
class RowCoder final : public JpegRowListener {
  public:
    RowCoder() {
        own_ = worker_.start([this] { run(); });
    }
    ~RowCoder() { stop(); }
    RowCoder(const RowCoder&) = delete;
    RowCoder& operator=(const RowCoder&) = delete;

    // The bitmap's rows keep their place when the decoding hands the bitmap on, but the
    // bitmap object and the palette do not outlive the decoding: what is needed is copied.
    void started(const TBitmap& bitmap, const std::vector<TRGB>& palette) noexcept override {
        const std::lock_guard lock(mutex_);
        width_ = bitmap.Width();
        height_ = bitmap.Height();
        if (height_ > 0) {
            firstRow_ = bitmap.ScanLine(0);
            rowStep_ = height_ > 1 ? bitmap.ScanLine(1) - firstRow_ : 0;
        }
        colors_ = static_cast<int>(std::min<std::size_t>(palette.size(), palette_.size()));
        std::copy(palette.begin(), palette.begin() + colors_, palette_.begin());
        started_ = true;
        changed_.notify_all();
    }
    void rowsDone(int rows) noexcept override {
        const std::lock_guard lock(mutex_);
        rows_ = rows;
        if (wanted_ > 0 && rows_ >= wanted_) {
            changed_.notify_all();
        }
    }

    // After the decoding: the table and the codes, or nothing when the code size was wrong.
    // Rethrows the thread's error.
    std::optional<std::pair<std::unique_ptr<TColorTable>, TByteBuffer>> finish() {
        stop();
        if (failure_) {
            std::rethrow_exception(failure_);
        }
        if (!own_ || !table_ || bitsOfCount(table_->Count) != chosenBits_) {
            return std::nullopt;
        }
        return std::make_pair(std::move(table_), std::move(data_));
    }

    // Ends the thread at its next row, whatever is left: the rows it reads may go away next.
    void cancel() {
        cancelled_.store(true, std::memory_order_relaxed);
        stop();
    }

  private:
    void stop() {
        {
            const std::lock_guard lock(mutex_);
            ended_ = true;
            changed_.notify_all();
        }
        worker_.join();
    }

    // Waits until row `y` is written; false when the decoding ended without it. Once the
    // coding has caught up with the decoding, it waits for a batch of rows: woken for every
    // row, it made the decoder, which is the longer stage, pay a wake-up for each.
    bool waitFor(int y, int& known) {
        std::unique_lock lock(mutex_);
        if (rows_ <= y && !ended_) {
            wanted_ = std::min(y + kBatchRows, height_);
            changed_.wait(lock, [&] { return rows_ >= wanted_ || ended_; });
            wanted_ = 0;
        }
        known = rows_;
        return rows_ > y;
    }

    void run() {
        try {
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return started_ || ended_; });
                if (!started_) {
                    return;
                }
            }
            const int width = width_, height = height_;
            if (width <= 0 || height <= 0) {
                return;
            }
            std::vector<TRGB> palette(palette_.begin(), palette_.begin() + colors_);
            chosenBits_ = bitsOfCount(roundedCount(static_cast<int>(palette.size())));
            const int codeSize = chosenBits_ == 1 ? 2 : chosenBits_;
            ColoursSeen seen(palette);
            TPaletteRowReducer reducer(std::move(palette));
            TLzwEncoder coder(static_cast<uint8_t>(codeSize));
            std::vector<uint8_t> row(static_cast<std::size_t>(width));
            int known = 0;
            // Once enough colours have turned up, the code size is settled and the bitmap is
            // never read again: the coded rows' pages go back while later rows come.
            bool settled = false;
            int givenBack = 0;
            for (int y = 0; y < height; ++y) {
                if (cancelled_.load(std::memory_order_relaxed)) {
                    return;
                }
                if (y >= known && !waitFor(y, known)) {
                    return;  // the decoding failed; its error is the caller's
                }
                const uint8_t* src = firstRow_ + rowStep_ * y;
                if (!settled) {
                    settled = seen.add(src, width) == chosenBits_;
                }
                reducer.Translate(src, row.data(), width);
                coder.Put(row.data(), row.size());
                if (settled && (y + 1 - givenBack >= kGiveBackRows || y + 1 == height)) {
                    giveBackRows(givenBack, y + 1, width);
                    givenBack = y + 1;
                }
            }
            data_ = coder.Finish();
            table_ = reducer.Finish();
        } catch (...) {
            failure_ = std::current_exception();
        }
    }

    static constexpr int kGiveBackRows = 64;
    static constexpr int kBatchRows = 32;

    // The pages wholly inside rows [from, to), which are coded and are not written again.
    void giveBackRows(int from, int to, int width) const noexcept {
        if (from >= to) {
            return;
        }
        const uint8_t* a = firstRow_ + rowStep_ * from;
        const uint8_t* b = firstRow_ + rowStep_ * (to - 1);
        const uint8_t* low = std::min(a, b);
        const uint8_t* high = std::max(a, b) + width;
        pixelmemory::giveBack(const_cast<uint8_t*>(low), static_cast<std::size_t>(high - low));
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    int width_ = 0;
    int height_ = 0;
    const uint8_t* firstRow_ = nullptr;
    std::ptrdiff_t rowStep_ = 0;
    std::array<TRGB, 256> palette_{};
    int colors_ = 0;
    int rows_ = 0;
    int wanted_ = 0;  // the rows the waiting coder wants written; 0 when it does not wait
    bool ended_ = false;

    // The thread's results, read after it has ended.
    int chosenBits_ = 0;
    std::unique_ptr<TColorTable> table_;
    TByteBuffer data_;
    std::exception_ptr failure_;
    bool own_ = false;
    std::atomic<bool> cancelled_{false};
    threads::Crew worker_;  // last: starts once the rest is there
};

// What TGifFile writes for one image made from a palette bitmap, given its table and codes.
std::vector<uint8_t> fileOf(std::unique_ptr<TColorTable> table, int width, int height,
                            TByteBuffer data) {
    if (width > 65535 || height > 65535) {
        throw ERangeError();
    }
    TGifFile gif;
    auto sub = std::make_unique<TGifSubImage>(static_cast<uint16_t>(table->Count), &gif);
    gif.GlobalColorTable = std::move(table);
    while ((1 << gif.GlobalBits) < gif.GlobalColorTable->Count) {
        ++gif.GlobalBits;
    }
    sub->RecomputeFlags();
    sub->Width = static_cast<uint16_t>(width);
    sub->Height = static_cast<uint16_t>(height);
    gif.ScreenWidth = sub->Width;
    gif.ScreenHeight = sub->Height;
    gif.RecomputeScreenFlags();
    sub->Data = std::move(data);
    gif.SubImages.push_back(std::move(sub));
    return gif.SaveToBytes();
}

std::vector<uint8_t> fileOf(TBitmap bitmap) {
    TGifFile gif;
    gif.AddBitmap(std::make_unique<TBitmap>(std::move(bitmap)));
    return gif.SaveToBytes();
}

// The file of a detour's reduced picture: from the row coder's codes when it kept up, else
// coded again from the picture.
std::vector<uint8_t> finishedFile(TBitmap decoded, RowCoder& coder) {
    auto coded = coder.finish();
    if (!coded) {
        return fileOf(std::move(decoded));
    }
    return fileOf(std::move(coded->first), decoded.Width(), decoded.Height(),
                  std::move(coded->second));
}

}  // namespace

std::vector<uint8_t> gifThroughJpegDetour(const TBitmap& picture) {
    if (picture.Empty()) {
        throw EInvalidGraphic("Cannot encode an empty picture");
    }
    BusyCursorGuard cursor;
    RowCoder coder;
    TBitmap decoded = detourBitmap(picture, 90, true, coder);
    return finishedFile(std::move(decoded), coder);
}

struct TJpegGifDetour::State {
    explicit State(std::vector<uint8_t> jpeg) : detour(std::move(jpeg), 90, true, coder) {}
    // Dropped before finish: the coder stops reading the decoder's rows before the detour
    // ends its stages and frees them.
    ~State() { coder.cancel(); }
    RowCoder coder;  // first: the detour tells it of rows until it has ended
    JpegDetour detour;
};

TJpegGifDetour::TJpegGifDetour(std::vector<uint8_t> jpeg)
    : s_(std::make_unique<State>(std::move(jpeg))) {}

TJpegGifDetour::~TJpegGifDetour() = default;

void TJpegGifDetour::decodeSource() {
    s_->detour.decodeSource();
}

std::vector<uint8_t> TJpegGifDetour::finish() {
    BusyCursorGuard cursor;
    return finishedFile(s_->detour.finish(), s_->coder);
}

struct TPictureGifDetour::State {
    explicit State(const TBitmap& picture) : detour(picture, 90, true, coder) {}
    ~State() { coder.cancel(); }
    RowCoder coder;  // first: the detour tells it of rows until it has ended
    PictureDetour detour;
};

TPictureGifDetour::TPictureGifDetour(const TBitmap& picture)
    : s_(std::make_unique<State>(picture)) {}

TPictureGifDetour::~TPictureGifDetour() = default;

void TPictureGifDetour::rowsDone(int rows) {
    s_->detour.rowsDone(rows);
}

bool TPictureGifDetour::pictureRead() {
    return s_->detour.pictureRead();
}

std::vector<uint8_t> TPictureGifDetour::finish() {
    BusyCursorGuard cursor;
    return finishedFile(s_->detour.finish(), s_->coder);
}

}  // namespace lumaq
