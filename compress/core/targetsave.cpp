#include "compress/core/targetsave.h"

#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "compress/core/preview.h"
#include "compress/core/smallest.h"
#include "compress/core/targets.h"
#include "imaging/rdojpeg.h"
#include "imaging/threads.h"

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
    // The smallest encoder's levels by quality in a target search, quantised once for both a
    // step and the file it may become, which may be asked for at once on two threads. A
    // quality that missed the target, or that a lower one has beaten, is dropped; a writer
    // still holding its levels keeps them until it is done.
    using SharedLevels = std::shared_ptr<const SmallestLevels>;
    std::mutex levelsLock;
    std::map<int, std::shared_future<SharedLevels>> levelsBy;
    const auto levelsAt = [&](int quality) {
        std::promise<SharedLevels> made;
        std::shared_future<SharedLevels> ready;
        bool mine = false;
        {
            const std::lock_guard guard(levelsLock);
            const auto it = levelsBy.find(quality);
            if (it == levelsBy.end()) {
                ready = made.get_future().share();
                levelsBy.emplace(quality, ready);
                mine = true;
            } else {
                ready = it->second;
            }
        }
        if (mine) {
            try {
                SmallestSettings settings;
                settings.quality = quality;
                settings.grey = options.grey;
                made.set_value(
                    std::make_shared<const SmallestLevels>(smallest->quantise(settings)));
            } catch (...) {
                made.set_exception(std::current_exception());
            }
        }
        return ready.get();
    };
    const targets::Encoder encode = [&](int quality) {
        if (target.kind == QualityTarget::Kind::MaxSize) {
            ++result.encodes;
        }
        if (smallest) {
            SmallestSettings settings;
            settings.quality = quality;
            settings.grey = options.grey;
            settings.keep = &keep;
            settings.tryScans = true;
            // A size target measures nothing, so its levels are made for the file alone.
            return target.kind == QualityTarget::Kind::Ssim
                       ? smallest->write(*levelsAt(quality), settings)
                       : smallest->encode(settings);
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
            const double figure = preview::smallestSsimOf(*smallest, *levelsAt(quality), original,
                                                          options.grey, target.ssim, &losses);
            const std::lock_guard guard(levelsLock);
            std::erase_if(levelsBy, [&](const auto& entry) {
                return figure >= target.ssim ? entry.first > quality : entry.first == quality;
            });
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
    // With processors to spare, the quality the estimates choose is encoded beside its step.
    const unsigned threads = target.threads > 0 ? target.threads : lumaq::threads::processors();
    const bool encodeEarly = threads >= 4;
    const std::optional<targets::Choice> choice =
        target.kind == QualityTarget::Kind::Ssim
            ? targets::lowestQualityForSsim(target.ssim, measure, encode, estimate, encodeEarly)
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
