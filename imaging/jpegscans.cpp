#include "imaging/jpegscans.h"

#include <cstdlib>
#include <exception>
#include <iterator>
#include <memory>
#include <system_error>
#include <thread>

#include "imaging/jpegguard.h"
#include "imaging/threads.h"

namespace lumaq::jpegscans {
namespace {

using jpegguard::Compressor;

// Scan scripts beside libjpeg's own progression. Spectral selection without successive
// approximation suits pictures whose high frequencies a rate-distortion quantiser has
// mostly zeroed: long runs of empty blocks become one end-of-bands run.
std::vector<jpeg_scan_info> spectralScript(int components) {
    std::vector<jpeg_scan_info> s;
    jpeg_scan_info dc{};
    dc.comps_in_scan = components;
    for (int c = 0; c < components; ++c) {
        dc.component_index[c] = c;
    }
    s.push_back(dc);
    const auto ac = [&](int component, int from, int to) {
        jpeg_scan_info scan{};
        scan.comps_in_scan = 1;
        scan.component_index[0] = component;
        scan.Ss = from;
        scan.Se = to;
        s.push_back(scan);
    };
    ac(0, 1, 5);
    for (int c = 1; c < components; ++c) {
        ac(c, 1, 63);
    }
    ac(0, 6, 63);
    return s;
}

// One AC scan per component: each gets its own table, and the chroma ones their runs.
std::vector<jpeg_scan_info> perComponentScript(int components) {
    std::vector<jpeg_scan_info> s;
    jpeg_scan_info dc{};
    dc.comps_in_scan = components;
    for (int c = 0; c < components; ++c) {
        dc.component_index[c] = c;
    }
    s.push_back(dc);
    for (int c = 0; c < components; ++c) {
        jpeg_scan_info scan{};
        scan.comps_in_scan = 1;
        scan.component_index[0] = c;
        scan.Ss = 1;
        scan.Se = 63;
        s.push_back(scan);
    }
    return s;
}

constexpr std::size_t kFirstBytes = 64 * 1024;

enum class Script { Sequential, LibjpegProgression, Spectral, PerComponent };

struct Attempt {
    Setup setup;
    const void* context;
    jvirt_barray_ptr* coefficients;
    const JpegMetadata* keep;
    Script script;
    // Per number of components, built before the guarded call: a jump must not leak them.
    const std::vector<jpeg_scan_info>* spectral;
    const std::vector<jpeg_scan_info>* perComponent;
    jpegguard::VectorDestination* dest;  // a vector of ours: nothing for libjpeg to free
    bool optimise = true;                // else libjpeg's standard Huffman tables
};

bool guardedWrite(Compressor& c, const Attempt* a) {
    if (setjmp(c.err.jump)) {
        return false;
    }
    j_compress_ptr ci = &c.cinfo;
    jpeg_create_compress(ci);
    ci->dest = &a->dest->pub;
    a->setup(ci, a->context);
    const int n = ci->num_components;
    switch (a->script) {
        case Script::Sequential:
            break;
        case Script::LibjpegProgression:
            jpeg_simple_progression(ci);
            break;
        case Script::Spectral:
            ci->scan_info = a->spectral[n].data();
            ci->num_scans = static_cast<int>(a->spectral[n].size());
            break;
        case Script::PerComponent:
            ci->scan_info = a->perComponent[n].data();
            ci->num_scans = static_cast<int>(a->perComponent[n].size());
            break;
    }
    ci->optimize_coding = a->optimise ? TRUE : FALSE;
    if (a->keep != nullptr && a->keep->jfif) {
        ci->density_unit = a->keep->densityUnit;
        ci->X_density = a->keep->xDensity;
        ci->Y_density = a->keep->yDensity;
    }
    jpeg_write_coefficients(ci, a->coefficients);
    if (a->keep != nullptr) {
        for (const JpegMarker& m : a->keep->markers) {
            jpeg_write_marker(ci, m.code, m.data.data(), static_cast<unsigned>(m.data.size()));
        }
    }
    jpeg_finish_compress(ci);
    return true;
}

}  // namespace

Written writeSmallest(Setup setup, const void* context, jvirt_barray_ptr* coefficients,
                      const JpegMetadata* keep, bool progressive, unsigned threads) {
    // Indexed by the number of components; scripts of 2 or 4 components are libjpeg's only.
    std::vector<jpeg_scan_info> spectral[MAX_COMPONENTS + 1], perComponent[MAX_COMPONENTS + 1];
    for (int n : {1, 3}) {
        spectral[n] = spectralScript(n);
        perComponent[n] = perComponentScript(n);
    }
    const Script scripts[] = {Script::Sequential, Script::LibjpegProgression, Script::Spectral,
                              Script::PerComponent};
    const std::size_t count = progressive ? std::size(scripts) : 1;
    struct Result {
        std::vector<uint8_t> bytes;
        std::exception_ptr error;
        bool ok = false;
    };
    std::vector<Result> results(count);
    // Each script is written by a compressor of its own, reading the same coefficients: on
    // threads of their own, so the slowest sets the time. One that cannot start runs on the
    // threads that did, or here.
    const auto attempt = [&](std::size_t i) {
        try {
            std::vector<uint8_t> out;
            jpegguard::VectorDestination dest = jpegguard::vectorDestination(&out, kFirstBytes);
            Attempt a{setup,      context,  coefficients, keep,
                      scripts[i], spectral, perComponent, &dest};
            Compressor c;
            if (!guardedWrite(c, &a)) {
                if (i == 0) {
                    c.raise();
                }
                return;  // a script this picture's components do not take
            }
            results[i].bytes = std::move(out);
            results[i].ok = true;
        } catch (...) {
            results[i].error = std::current_exception();
        }
    };
    threads::forEach(count, threads != 0 ? threads : static_cast<unsigned>(count), attempt);
    Written best;
    for (std::size_t i = 0; i < count; ++i) {
        if (results[i].error) {
            std::rethrow_exception(results[i].error);
        }
        if (results[i].ok && (best.bytes.empty() || results[i].bytes.size() < best.bytes.size())) {
            best.bytes = std::move(results[i].bytes);
            best.progressive = i != 0;
        }
    }
    return best;
}

std::vector<uint8_t> writeQuick(Setup setup, const void* context, jvirt_barray_ptr* coefficients) {
    std::vector<uint8_t> out;
    jpegguard::VectorDestination dest = jpegguard::vectorDestination(&out, kFirstBytes);
    Attempt a{setup,   context, coefficients, nullptr, Script::Sequential,
              nullptr, nullptr, &dest,        false};
    Compressor c;
    if (!guardedWrite(c, &a)) {
        c.raise();
    }
    return out;
}

}  // namespace lumaq::jpegscans
