#include "compress/core/metrics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace lumaq::metrics {

namespace {

constexpr int kRadius = kWindow / 2;

void requireSameSize(const TBitmap& a, const TBitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) {
        throw EMetricError("The pictures differ in size: " + std::to_string(a.Width()) + "x" +
                           std::to_string(a.Height()) + " and " + std::to_string(b.Width()) + "x" +
                           std::to_string(b.Height()));
    }
}

// One row of a picture as red, green, blue bytes, whatever its format.
class RowReader {
  public:
    explicit RowReader(const TBitmap& picture) : picture_(picture), rgb_(3 * picture.Width()) {
        const auto& palette = picture.Palette();
        for (std::size_t i = 0; i < palette.size() && i < lookup_.size(); ++i) {
            lookup_[i] = palette[i];
        }
    }

    const uint8_t* rgb(int y) {
        const int width = picture_.Width();
        const uint8_t* row = picture_.ScanLine(y);
        switch (picture_.PixelFormat()) {
            case TPixelFormat::pf24bit:
            case TPixelFormat::pfDevice:
                for (int x = 0; x < width; ++x) {
                    rgb_[3 * x] = row[3 * x + 2];
                    rgb_[3 * x + 1] = row[3 * x + 1];
                    rgb_[3 * x + 2] = row[3 * x];
                }
                break;
            case TPixelFormat::pf8bit:
                for (int x = 0; x < width; ++x) {
                    put(x, lookup_[row[x]]);
                }
                break;
            default:
                for (int x = 0; x < width; ++x) {
                    put(x, picture_.Pixel(x, y));
                }
                break;
        }
        return rgb_.data();
    }

  private:
    void put(int x, const TRGB& c) {
        rgb_[3 * x] = c.r;
        rgb_[3 * x + 1] = c.g;
        rgb_[3 * x + 2] = c.b;
    }

    const TBitmap& picture_;
    std::vector<uint8_t> rgb_;
    std::array<TRGB, 256> lookup_{};  // missing palette entries read black
};

std::array<double, kWindow> gaussian() {
    std::array<double, kWindow> w{};
    double sum = 0;
    for (int i = -kRadius; i <= kRadius; ++i) {
        w[i + kRadius] = std::exp(-0.5 * i * i / (1.5 * 1.5));
        sum += w[i + kRadius];
    }
    for (double& v : w) {
        v /= sum;
    }
    return w;
}

// The five horizontally filtered quantities of one row, at every window centre of the row.
struct Filtered {
    std::vector<double> x, y, xx, yy, xy;
    explicit Filtered(int n) : x(n), y(n), xx(n), yy(n), xy(n) {}
};

// Sums the SSIM map over the window centres of rows [first, last).
double ssimBand(const TBitmap& a, const TBitmap& b, int first, int last) {
    static const std::array<double, kWindow> w = gaussian();
    const int width = a.Width();
    const int centres = width - 2 * kRadius;
    RowReader ra(a);
    RowReader rb(b);
    std::vector<double> la(width), lb(width);
    std::vector<Filtered> ring(kWindow, Filtered(centres));

    auto filterRow = [&](int y, Filtered& out) {
        const uint8_t* pa = ra.rgb(y);
        const uint8_t* pb = rb.rgb(y);
        for (int x = 0; x < width; ++x) {
            la[x] = 0.299 * pa[3 * x] + 0.587 * pa[3 * x + 1] + 0.114 * pa[3 * x + 2];
            lb[x] = 0.299 * pb[3 * x] + 0.587 * pb[3 * x + 1] + 0.114 * pb[3 * x + 2];
        }
        for (int c = 0; c < centres; ++c) {
            double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
            for (int k = 0; k < kWindow; ++k) {
                const double u = la[c + k];
                const double v = lb[c + k];
                sx += w[k] * u;
                sy += w[k] * v;
                sxx += w[k] * (u * u);
                syy += w[k] * (v * v);
                sxy += w[k] * (u * v);
            }
            out.x[c] = sx;
            out.y[c] = sy;
            out.xx[c] = sxx;
            out.yy[c] = syy;
            out.xy[c] = sxy;
        }
    };

    constexpr double c1 = (0.01 * 255) * (0.01 * 255);
    constexpr double c2 = (0.03 * 255) * (0.03 * 255);
    for (int y = first - kRadius; y < first + kRadius; ++y) {
        filterRow(y, ring[(y - (first - kRadius)) % kWindow]);
    }
    double total = 0;
    for (int centre = first; centre < last; ++centre) {
        const int newest = centre + kRadius;
        filterRow(newest, ring[(newest - (first - kRadius)) % kWindow]);
        for (int c = 0; c < centres; ++c) {
            double mx = 0, my = 0, mxx = 0, myy = 0, mxy = 0;
            for (int k = 0; k < kWindow; ++k) {
                const Filtered& f = ring[(centre - kRadius + k - (first - kRadius)) % kWindow];
                mx += w[k] * f.x[c];
                my += w[k] * f.y[c];
                mxx += w[k] * f.xx[c];
                myy += w[k] * f.yy[c];
                mxy += w[k] * f.xy[c];
            }
            const double vx = mxx - mx * mx;
            const double vy = myy - my * my;
            const double vxy = mxy - mx * my;
            total +=
                ((2 * mx * my + c1) * (2 * vxy + c2)) / ((mx * mx + my * my + c1) * (vx + vy + c2));
        }
    }
    return total;
}

}  // namespace

bool isGrey(const TBitmap& picture) {
    if (bitsPerPixel(picture.PixelFormat()) > 8) {
        return false;
    }
    const auto& palette = picture.Palette();
    return std::all_of(palette.begin(), palette.end(),
                       [](const TRGB& c) { return c.r == c.g && c.g == c.b; });
}

double psnr(const TBitmap& original, const TBitmap& other) {
    requireSameSize(original, other);
    const bool grey = isGrey(original) && isGrey(other);
    RowReader ra(original);
    RowReader rb(other);
    const int width = original.Width();
    double squares = 0;
    for (int y = 0; y < original.Height(); ++y) {
        const uint8_t* pa = ra.rgb(y);
        const uint8_t* pb = rb.rgb(y);
        std::uint64_t row = 0;
        for (int i = 0; i < 3 * width; i += grey ? 3 : 1) {
            const int d = int(pa[i]) - int(pb[i]);
            row += static_cast<std::uint64_t>(d * d);
        }
        squares += static_cast<double>(row);
    }
    const double samples = double(width) * double(original.Height()) * (grey ? 1.0 : 3.0);
    if (squares == 0 || samples == 0) {
        return std::numeric_limits<double>::infinity();
    }
    return 10 * std::log10(255.0 * 255.0 / (squares / samples));
}

double ssim(const TBitmap& original, const TBitmap& other, unsigned threads) {
    requireSameSize(original, other);
    if (original.Width() < kWindow || original.Height() < kWindow) {
        throw EMetricError("The picture is smaller than the 11 x 11 SSIM window");
    }
    const int first = kRadius;
    const int last = original.Height() - kRadius;
    const int rows = last - first;
    if (threads == 0) {
        threads = std::max(1u, std::thread::hardware_concurrency());
    }
    // Bands of at least 64 rows, so the rows each band filters twice stay a small share.
    const int bands = std::clamp(rows / 64, 1, static_cast<int>(threads));
    std::vector<double> sums(bands, 0.0);
    std::vector<std::thread> workers;
    for (int i = 0; i < bands; ++i) {
        const int from = first + static_cast<int>(static_cast<long long>(rows) * i / bands);
        const int to = first + static_cast<int>(static_cast<long long>(rows) * (i + 1) / bands);
        if (i + 1 == bands) {
            sums[i] = ssimBand(original, other, from, to);
        } else {
            workers.emplace_back(
                [&, i, from, to] { sums[i] = ssimBand(original, other, from, to); });
        }
    }
    for (std::thread& t : workers) {
        t.join();
    }
    double total = 0;
    for (double s : sums) {
        total += s;
    }
    return total / (double(rows) * double(original.Width() - 2 * kRadius));
}

}  // namespace lumaq::metrics
