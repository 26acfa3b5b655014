#include "imaging/jpegscans.h"

#include <jerror.h>

#include <cstdlib>
#include <exception>
#include <iterator>
#include <memory>
#include <new>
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
    std::vector<uint8_t>* out;
    bool optimise = true;  // else libjpeg's standard Huffman tables
};

// The file grows in a vector of ours. libjpeg's own memory destination frees its first
// buffer when it grows but hands the new one back only at the end, so after an error part way
// the caller cannot know which buffer is still its to free.
struct VectorDestination {
    jpeg_destination_mgr manager;
    std::vector<uint8_t>* out;
};

void growTo(j_compress_ptr ci, std::size_t size) {
    auto* d = reinterpret_cast<VectorDestination*>(ci->dest);
    const std::size_t used = d->out->size();
    bool grown = true;
    try {
        d->out->resize(size);
    } catch (const std::bad_alloc&) {
        grown = false;
    }
    if (!grown) {
        ERREXIT(ci, JERR_OUT_OF_MEMORY);  // a jump: not from inside the handler
    }
    d->manager.next_output_byte = d->out->data() + used;
    d->manager.free_in_buffer = size - used;
}

void startDestination(j_compress_ptr ci) {
    reinterpret_cast<VectorDestination*>(ci->dest)->out->clear();
    growTo(ci, 64 * 1024);
}

// Called when the whole vector is full.
boolean growDestination(j_compress_ptr ci) {
    growTo(ci, 2 * reinterpret_cast<VectorDestination*>(ci->dest)->out->size());
    return TRUE;
}

void endDestination(j_compress_ptr ci) {
    auto* d = reinterpret_cast<VectorDestination*>(ci->dest);
    d->out->resize(d->out->size() - d->manager.free_in_buffer);
}

bool guardedWrite(Compressor& c, const Attempt* a) {
    if (setjmp(c.err.jump)) {
        return false;
    }
    j_compress_ptr ci = &c.cinfo;
    jpeg_create_compress(ci);
    auto* d = static_cast<VectorDestination*>((*ci->mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(ci), JPOOL_PERMANENT, sizeof(VectorDestination)));
    d->manager.init_destination = startDestination;
    d->manager.empty_output_buffer = growDestination;
    d->manager.term_destination = endDestination;
    d->out = a->out;
    ci->dest = &d->manager;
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
            Attempt a{setup, context, coefficients, keep, scripts[i], spectral, perComponent, &out};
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
    Attempt a{setup,   context, coefficients, nullptr, Script::Sequential,
              nullptr, nullptr, &out,         false};
    Compressor c;
    if (!guardedWrite(c, &a)) {
        c.raise();
    }
    return out;
}

}  // namespace lumaq::jpegscans
