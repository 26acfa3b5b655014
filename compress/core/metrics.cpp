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

// out[c] = sum over k of w[k] * in[c + k]; plain loops the compiler vectorises.
void filter(const std::array<double, kWindow>& w, const double* in, double* out, int n) {
    for (int c = 0; c < n; ++c) {
        out[c] = w[0] * in[c];
    }
    for (int k = 1; k < kWindow; ++k) {
        const double wk = w[k];
        for (int c = 0; c < n; ++c) {
            out[c] += wk * in[c + k];
        }
    }
}

void accumulate(double wk, const std::vector<double>& in, std::vector<double>& out, bool first) {
    const std::size_t n = in.size();
    if (first) {
        for (std::size_t c = 0; c < n; ++c) {
            out[c] = wk * in[c];
        }
    } else {
        for (std::size_t c = 0; c < n; ++c) {
            out[c] += wk * in[c];
        }
    }
}

// Sums the SSIM map over the window centres of rows [first, last).
double ssimBand(const TBitmap& a, const TBitmap& b, int first, int last) {
    static const std::array<double, kWindow> w = gaussian();
    const int width = a.Width();
    const int centres = width - 2 * kRadius;
    RowReader ra(a);
    RowReader rb(b);
    std::vector<double> u(width), v(width), uu(width), vv(width), uv(width);
    std::vector<Filtered> ring(kWindow, Filtered(centres));
    Filtered sum(centres);

    auto filterRow = [&](int y, Filtered& out) {
        const uint8_t* pa = ra.rgb(y);
        const uint8_t* pb = rb.rgb(y);
        for (int x = 0; x < width; ++x) {
            const double la = 0.299 * pa[3 * x] + 0.587 * pa[3 * x + 1] + 0.114 * pa[3 * x + 2];
            const double lb = 0.299 * pb[3 * x] + 0.587 * pb[3 * x + 1] + 0.114 * pb[3 * x + 2];
            u[x] = la;
            v[x] = lb;
            uu[x] = la * la;
            vv[x] = lb * lb;
            uv[x] = la * lb;
        }
        filter(w, u.data(), out.x.data(), centres);
        filter(w, v.data(), out.y.data(), centres);
        filter(w, uu.data(), out.xx.data(), centres);
        filter(w, vv.data(), out.yy.data(), centres);
        filter(w, uv.data(), out.xy.data(), centres);
    };

    constexpr double c1 = (0.01 * 255) * (0.01 * 255);
    constexpr double c2 = (0.03 * 255) * (0.03 * 255);
    const int top = first - kRadius;  // the first row the band reads
    for (int y = top; y < first + kRadius; ++y) {
        filterRow(y, ring[(y - top) % kWindow]);
    }
    double total = 0;
    for (int centre = first; centre < last; ++centre) {
        const int newest = centre + kRadius;
        filterRow(newest, ring[(newest - top) % kWindow]);
        for (int k = 0; k < kWindow; ++k) {
            const Filtered& f = ring[(centre - kRadius + k - top) % kWindow];
            accumulate(w[k], f.x, sum.x, k == 0);
            accumulate(w[k], f.y, sum.y, k == 0);
            accumulate(w[k], f.xx, sum.xx, k == 0);
            accumulate(w[k], f.yy, sum.yy, k == 0);
            accumulate(w[k], f.xy, sum.xy, k == 0);
        }
        double row = 0;
        for (int c = 0; c < centres; ++c) {
            const double mx = sum.x[c];
            const double my = sum.y[c];
            const double vx = sum.xx[c] - mx * mx;
            const double vy = sum.yy[c] - my * my;
            const double vxy = sum.xy[c] - mx * my;
            row +=
                ((2 * mx * my + c1) * (2 * vxy + c2)) / ((mx * mx + my * my + c1) * (vx + vy + c2));
        }
        total += row;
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
