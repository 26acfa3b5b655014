// Bytes at equal SSIM: the project's rate-distortion encoder (`lumaq-cli save --smallest`)
// beside libjpeg-turbo with optimal Huffman tables at the lowest quality that reaches the same
// SSIM, per photo and in total, with the mean chroma PSNR of both and the time of one
// encoding against a plain libjpeg encoding of the same picture.
//
//   build/bench/bench_smallest [PHOTO.ppm|PHOTO.jpg ...]
//
// Without photos it runs over the tests' fixtures. LUMAQ_RDO_LUMA and LUMAQ_RDO_CHROMA set
// the Lagrangian weights (the encoder's defaults otherwise), for measuring other choices.
// LUMAQ_BENCH_PEER names a folder of another encoder's files, PHOTO.qN.jpg for the qualities
// N it wrote (bench/compare_mozjpeg.sh makes them with sharp's mozjpeg); their bytes at equal
// SSIM are then told beside ours, measured the same way.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "compress/core/metrics.h"
#include "compress/core/targets.h"
#include "fixtures/pictures.h"
#include "imaging/jpeg.h"
#include "imaging/rdojpeg.h"

namespace {

using namespace lumaq;
using Clock = std::chrono::steady_clock;

const double kTargets[] = {0.95, 0.97, 0.98, 0.99};

// A binary PPM (P6, 8 bits) as a 24-bit bitmap; empty when it is none.
TBitmap readPpm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    in.get();
    if (magic != "P6" || w <= 0 || h <= 0 || max != 255) {
        return {};
    }
    TBitmap b(w, h, TPixelFormat::pf24bit);
    std::vector<char> row(std::size_t(w) * 3);
    for (int y = 0; y < h; ++y) {
        in.read(row.data(), static_cast<std::streamsize>(row.size()));
        uint8_t* out = b.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            out[3 * x] = static_cast<uint8_t>(row[3 * x + 2]);
            out[3 * x + 1] = static_cast<uint8_t>(row[3 * x + 1]);
            out[3 * x + 2] = static_cast<uint8_t>(row[3 * x]);
        }
    }
    return b;
}

TBitmap load(const std::string& path) {
    if (path.size() > 4 && path.substr(path.size() - 4) == ".ppm") {
        return readPpm(path);
    }
    TJPEGImage jpeg;
    jpeg.LoadFromFile(path);
    return jpeg.TakeBitmap();
}

TBitmap decode(const std::vector<uint8_t>& bytes) {
    TJPEGImage jpeg;
    jpeg.LoadFromBytes(bytes);
    return jpeg.TakeBitmap();
}

// The mean of the Cb and Cr PSNRs (BT.601 full range, as JFIF) of `b` against `a`.
double chromaPsnr(const TBitmap& a, const TBitmap& b) {
    double se[2] = {0, 0};
    const std::size_t n = std::size_t(a.Width()) * a.Height();
    for (int y = 0; y < a.Height(); ++y) {
        const uint8_t* p = a.ScanLine(y);
        const uint8_t* q = b.ScanLine(y);
        for (int x = 0; x < a.Width(); ++x) {
            const auto cb = [](const uint8_t* s) {
                return -0.168736 * s[2] - 0.331264 * s[1] + 0.5 * s[0];
            };
            const auto cr = [](const uint8_t* s) {
                return 0.5 * s[2] - 0.418688 * s[1] - 0.081312 * s[0];
            };
            const double d0 = cb(p + 3 * x) - cb(q + 3 * x), d1 = cr(p + 3 * x) - cr(q + 3 * x);
            se[0] += d0 * d0;
            se[1] += d1 * d1;
        }
    }
    const auto psnr = [&](double s) {
        return 10 * std::log10(255.0 * 255.0 * n / std::max(s, 1e-9));
    };
    return (psnr(se[0]) + psnr(se[1])) / 2;
}

float envFloat(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::strtof(v, nullptr) : -1.0f;
}

struct Point {
    int quality = 0;
    std::size_t bytes = 0;
    double ssim = 0;
    double chroma = 0;
};

// The lowest quality whose SSIM reaches `target`, by the search `save --target-ssim` runs.
std::optional<Point> lowest(const TBitmap& original, double target,
                            const std::function<std::vector<uint8_t>(int)>& encode,
                            std::map<int, std::vector<uint8_t>>& cache) {
    const auto stream = [&](int q) -> const std::vector<uint8_t>& {
        auto it = cache.find(q);
        if (it == cache.end()) {
            it = cache.emplace(q, encode(q)).first;
        }
        return it->second;
    };
    const auto choice = targets::lowestQualityForSsim(
        target,
        [&](int q) {
            // A quality the peer wrote no file for reaches nothing.
            return stream(q).empty() ? 0.0 : targets::ssimOf(original, stream(q), false);
        },
        [&](int q) { return stream(q); });
    if (!choice) {
        return std::nullopt;
    }
    Point p{choice->quality, choice->stream.size(), choice->ssim, 0};
    p.chroma = chromaPsnr(original, decode(choice->stream));
    return p;
}

double seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

}  // namespace

int main(int argc, char** argv) {
    // Each line as it is made: a run over big photos takes minutes.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<std::pair<std::string, TBitmap>> photos;
    for (int i = 1; i < argc; ++i) {
        TBitmap b = load(argv[i]);
        if (b.Empty()) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
        std::string name = argv[i];
        name = name.substr(name.find_last_of('/') + 1);
        photos.emplace_back(name, std::move(b));
    }
    if (photos.empty()) {
        photos.emplace_back("photoLike-640x480", fixtures::photoLike(640, 480, 1));
        photos.emplace_back("photoLike-1024x768", fixtures::photoLike(1024, 768, 7));
        photos.emplace_back("photo-800x600", fixtures::photo(800, 600));
    }
    const char* peerDir = std::getenv("LUMAQ_BENCH_PEER");
    std::size_t totalPeer = 0, totalOursVsPeer = 0;
    SmallestSettings settings;
    settings.lumaLambda = envFloat("LUMAQ_RDO_LUMA");
    settings.chromaLambda = envFloat("LUMAQ_RDO_CHROMA");
    std::printf("%-22s %6s %5s %9s %5s %9s %7s %8s %8s\n", "photo", "SSIM", "q ref", "bytes ref",
                "q ours", "bytes ours", "ratio", "dCbCr dB", "");
    std::size_t totalRef = 0, totalOurs = 0;
    double chromaGap = 0;
    int points = 0;
    double plainTime = 0, oursTime = 0;
    for (const auto& [name, picture] : photos) {
        std::map<int, std::vector<uint8_t>> refCache, oursCache, peerCache;
        const SmallestEncoder encoder(picture, false);
        const auto ref = [&](int q) {
            return encodeJpegBitmap(picture, q, false, false, nullptr, true);
        };
        const auto ours = [&](int q) {
            SmallestSettings s = settings;
            s.quality = q;
            return encoder.encode(s);
        };
        std::size_t photoRef = 0, photoOurs = 0;
        for (const double target : kTargets) {
            const auto a = lowest(picture, target, ref, refCache);
            const auto b = lowest(picture, target, ours, oursCache);
            if (!a || !b) {
                continue;
            }
            photoRef += a->bytes;
            photoOurs += b->bytes;
            if (peerDir != nullptr) {
                const std::string stem = name.substr(0, name.find_last_of('.'));
                const auto peerFile = [&](int q) {
                    std::ifstream in(
                        std::string(peerDir) + "/" + stem + ".q" + std::to_string(q) + ".jpg",
                        std::ios::binary);
                    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
                };
                const auto c = lowest(picture, target, peerFile, peerCache);
                if (c) {
                    totalPeer += c->bytes;
                    totalOursVsPeer += b->bytes;
                    std::printf("%-22s %6.3f  peer q %3d %9zu bytes; ours/peer %.3f\n",
                                name.c_str(), target, c->quality, c->bytes,
                                double(b->bytes) / double(c->bytes));
                }
            }
            chromaGap += b->chroma - a->chroma;
            ++points;
            std::printf("%-22s %6.3f %5d %9zu %5d %9zu %7.3f %+8.2f\n", name.c_str(), target,
                        a->quality, a->bytes, b->quality, b->bytes,
                        double(b->bytes) / double(a->bytes), b->chroma - a->chroma);
        }
        std::printf("%-22s  total %9zu -> %9zu   ratio %.3f\n", name.c_str(), photoRef, photoOurs,
                    photoRef ? double(photoOurs) / double(photoRef) : 0.0);
        totalRef += photoRef;
        totalOurs += photoOurs;
        // One encoding at quality 75 on one thread, beside libjpeg's plain one.
        Clock::time_point t = Clock::now();
        benchmark::DoNotOptimize(encodeJpegBitmap(picture, 75, false, false));
        plainTime += seconds(t);
        t = Clock::now();
        SmallestSettings one = settings;
        one.quality = 75;
        one.threads = 1;
        benchmark::DoNotOptimize(encodeSmallest(picture, one));
        oursTime += seconds(t);
    }
    std::printf(
        "\nall photos: bytes at equal SSIM %zu (libjpeg-turbo, optimised tables) -> %zu "
        "(smallest), ratio %.3f\nmean chroma PSNR difference (smallest - libjpeg): %+.2f dB over "
        "%d points\ntime of one encoding at quality 75, one thread: smallest %.3f s, plain "
        "libjpeg %.3f s, ratio %.2f\n",
        totalRef, totalOurs, totalRef ? double(totalOurs) / double(totalRef) : 0.0,
        points ? chromaGap / points : 0.0, points, oursTime, plainTime,
        plainTime > 0 ? oursTime / plainTime : 0.0);
    if (peerDir != nullptr) {
        std::printf(
            "against the peer's files at equal SSIM: %zu (peer) -> %zu (smallest), ratio %.3f\n",
            totalPeer, totalOursVsPeer,
            totalPeer ? double(totalOursVsPeer) / double(totalPeer) : 0.0);
    }
    return 0;
}
