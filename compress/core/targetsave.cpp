#include "compress/core/targetsave.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

#include "compress/core/preview.h"
#include "compress/core/smallest.h"
#include "compress/core/targets.h"
#include "imaging/rdojpeg.h"

namespace lumaq::saving {

TargetResult saveToTarget(const std::string& folder, const std::string& path,
                          const SaveOptions& options, const QualityTarget& target) {
    SaveSource source;
    openForSave(folder, path, options, source);
    TJPEGImage& jpeg = source.jpeg;
    const JpegMetadata& keep = source.keep;
    TargetResult result;
    result.save.oldSize = static_cast<std::uint64_t>(source.identity.size);
    result.save.newSize = result.save.oldSize;
    result.save.written = false;
    // A box that shrinks the picture is applied first: the search runs on the fitted picture,
    // and SSIM is measured against it, not against the larger stored one.
    const bool shrinks = boxShrinks(jpeg, options.box);
    if (!shrinks && target.kind == QualityTarget::Kind::MaxSize &&
        result.save.oldSize <= target.maxBytes) {
        result.outcome = TargetResult::Outcome::KeptWithinSize;
        return result;
    }
    // Decoded once; every quality tried is encoded from this picture.
    TBitmap fitted;
    if (shrinks) {
        fitted = fittedForSave(jpeg, options.box);
    }
    const TBitmap& original = shrinks ? fitted : jpeg.Bitmap();
    if (jpeg.Damaged() && !options.force) {
        throw EDamagedSource();
    }
    const bool progressive = jpeg.ProgressiveEncoding();
    // The smallest encoder prepares the picture once (colour, DCT); each quality then costs
    // its quantisation and entropy coding.
    std::unique_ptr<SmallestEncoder> smallest;
    if (options.smallest) {
        smallest = std::make_unique<SmallestEncoder>(original, options.grey, target.threads);
    }
    const auto smallestAt = [&](int quality, const JpegMetadata* markers, bool scans) {
        SmallestSettings settings;
        settings.quality = quality;
        settings.grey = options.grey;
        settings.keep = markers;
        settings.tryScans = scans;
        return smallest->encode(settings);
    };
    // The smallest encoder's levels of the last quality that reached the target: the choice,
    // once the search ends, written as the file without quantising it again. Shared, as the
    // file may be written on a thread of the search's while a step makes levels of its own.
    std::mutex keptLock;
    std::shared_ptr<const SmallestLevels> kept;
    const targets::Encoder encode = [&](int quality) {
        if (target.kind == QualityTarget::Kind::MaxSize) {
            ++result.encodes;
        }
        if (smallest) {
            std::shared_ptr<const SmallestLevels> levels;
            {
                const std::lock_guard guard(keptLock);
                levels = kept;
            }
            if (levels && levels->quality() == std::clamp(quality, 1, 100)) {
                SmallestSettings settings;
                settings.quality = quality;
                settings.grey = options.grey;
                settings.keep = &keep;
                settings.tryScans = true;
                return smallest->write(*levels, settings);
            }
            return smallestAt(quality, &keep, true);
        }
        return encodeJpeg(original, quality, options.grey, progressive, &keep, options.optimize);
    };
    // An SSIM step needs only the measure: bands of the re-encoding, on every core, those that
    // lost most at the steps before first; the chosen quality alone is encoded whole. The
    // smallest encoder's step is its file made for decoding only, whose pixels every file it
    // writes at that quality shares.
    targets::BandLosses losses;
    const targets::Measure measure = [&](int quality) {
        ++result.encodes;
        if (smallest) {
            SmallestSettings settings;
            settings.quality = quality;
            settings.grey = options.grey;
            auto levels = std::make_shared<const SmallestLevels>(smallest->quantise(settings));
            const double figure = preview::smallestSsimOf(*smallest, *levels, original,
                                                          options.grey, target.ssim, &losses);
            if (figure >= target.ssim) {
                const std::lock_guard guard(keptLock);
                kept = std::move(levels);
            }
            return figure;
        }
        // A step that cannot reach the target stops early; bisection needs no more of it.
        return targets::trialSsim(original, quality, options.grey, target.threads, target.ssim,
                                  &losses);
    };
    // On a tall picture, estimates from a sample of its rows say where the target is crossed,
    // so that only the steps there are measured whole.
    targets::Estimate estimate;
    if (targets::samplePays(original.Height())) {
        estimate = [&](int quality) {
            ++result.estimates;
            if (smallest) {
                return preview::smallestSampledSsim(*smallest, original, quality, options.grey);
            }
            return targets::sampledSsim(original, quality, options.grey, target.threads);
        };
    }
    const std::optional<targets::Choice> choice =
        target.kind == QualityTarget::Kind::Ssim
            ? targets::lowestQualityForSsim(target.ssim, measure, encode, estimate)
            : targets::highestQualityWithin(target.maxBytes, encode);
    if (!choice) {
        result.outcome = TargetResult::Outcome::KeptUnreachable;
        return result;
    }
    result.quality = choice->quality;
    result.ssim = choice->ssim;
    result.save.newSize = choice->stream.size();
    result.save.ratio = preview::ratioPercent(result.save.newSize, result.save.oldSize);
    if (!options.force && result.save.newSize > result.save.oldSize) {
        result.outcome = TargetResult::Outcome::KeptLarger;
        return result;
    }
    result.save.ownerKept = writeSaved(source, choice->stream, options);
    result.save.written = true;
    return result;
}

}  // namespace lumaq::saving
