/*
 * Derives a full colour scheme from one seed colour and a brightness. tonalSpot walks the kRoles
 * table and asks a SchemeBuilder for each role's colour: the role's palette gives hue and chroma,
 * and the tone starts at the table's light or dark value and moves only when contrast or pair
 * distance demands it. A tone may depend on its background role's tone, so tones are solved
 * recursively and cached in the builder. roles() exposes the same table's names and members.
 */
#include "theme/color_scheme.h"

#include "theme/hct.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace {

// Indexes SchemeBuilder's palettes; Count is their number.
enum class PaletteId
{
    Primary,
    Secondary,
    Tertiary,
    Neutral,
    NeutralVariant,
    Error,
    Count
};

// Indexes kRoles. The two values after Count are not roles: they name a role's background.
enum class RoleId
{
    // kRoles lists its rows in this order, and tonalSpot casts a row's index back to a RoleId, so
    // a new role goes at the same place in both. A row too few still compiles and leaves a null
    // `member` at the end.
    Primary,
    OnPrimary,
    PrimaryContainer,
    OnPrimaryContainer,
    InversePrimary,
    Secondary,
    OnSecondary,
    SecondaryContainer,
    OnSecondaryContainer,
    Tertiary,
    OnTertiary,
    TertiaryContainer,
    OnTertiaryContainer,
    Error,
    OnError,
    ErrorContainer,
    OnErrorContainer,
    Surface,
    OnSurface,
    SurfaceVariant,
    OnSurfaceVariant,
    SurfaceTint,
    SurfaceDim,
    SurfaceBright,
    SurfaceContainerLowest,
    SurfaceContainerLow,
    SurfaceContainer,
    SurfaceContainerHigh,
    SurfaceContainerHighest,
    Outline,
    OutlineVariant,
    Shadow,
    Scrim,
    InverseSurface,
    InverseOnSurface,
    // Sizes kRoles and the tone cache. The values below lie outside both and must not reach
    // recipe() or tone().
    Count,
    HighestSurface, // surfaceDim in a light scheme, surfaceBright in a dark one
    NoBackground
};

// A container and its accent colour (primaryContainer and primary...) keep at least 10 tones apart, the
// container nearer to the background.
struct TonePair
{
    RoleId nearer;
    RoleId farther;
};
constexpr double kPairDelta = 10.0;

// One row of kRoles: where a role's colour is stored, and what its tone is derived from.
struct RoleRecipe
{
    const char* name;
    // tonalSpot writes the colour through this pointer, and roles() hands it out with the name.
    QColor ColorScheme::*member;
    PaletteId palette;
    double lightTone;
    double darkTone;
    bool isBackground = false;
    // With NoBackground the nominal tone is used as it stands.
    RoleId background = RoleId::NoBackground;
    // A ratio is never below 1, so 1.0 asks for nothing.
    double minContrast = 1.0; // contrast ratio against the background, at standard contrast
    // Both roles of a pair carry the same TonePair, so whichever is asked for first, both are
    // solved from the same values.
    std::optional<TonePair> pair = std::nullopt;
};

using P = PaletteId;
using R = RoleId;
constexpr TonePair primaryPair{R::PrimaryContainer, R::Primary};
constexpr TonePair secondaryPair{R::SecondaryContainer, R::Secondary};
constexpr TonePair tertiaryPair{R::TertiaryContainer, R::Tertiary};
constexpr TonePair errorPair{R::ErrorContainer, R::Error};

// clang-format off
const std::array<RoleRecipe, static_cast<size_t>(RoleId::Count)> kRoles{{
    {"primary", &ColorScheme::primary, P::Primary, 40, 80, true, R::HighestSurface, 3, primaryPair},
    {"onPrimary", &ColorScheme::onPrimary, P::Primary, 100, 20, false, R::Primary, 4.5},
    {"primaryContainer", &ColorScheme::primaryContainer, P::Primary, 90, 30, true, R::HighestSurface, 1, primaryPair},
    {"onPrimaryContainer", &ColorScheme::onPrimaryContainer, P::Primary, 30, 90, false, R::PrimaryContainer, 3},
    {"inversePrimary", &ColorScheme::inversePrimary, P::Primary, 80, 40, false, R::InverseSurface, 3},
    {"secondary", &ColorScheme::secondary, P::Secondary, 40, 80, true, R::HighestSurface, 3, secondaryPair},
    {"onSecondary", &ColorScheme::onSecondary, P::Secondary, 100, 20, false, R::Secondary, 4.5},
    {"secondaryContainer", &ColorScheme::secondaryContainer, P::Secondary, 90, 30, true, R::HighestSurface, 1, secondaryPair},
    {"onSecondaryContainer", &ColorScheme::onSecondaryContainer, P::Secondary, 30, 90, false, R::SecondaryContainer, 3},
    {"tertiary", &ColorScheme::tertiary, P::Tertiary, 40, 80, true, R::HighestSurface, 3, tertiaryPair},
    {"onTertiary", &ColorScheme::onTertiary, P::Tertiary, 100, 20, false, R::Tertiary, 4.5},
    {"tertiaryContainer", &ColorScheme::tertiaryContainer, P::Tertiary, 90, 30, true, R::HighestSurface, 1, tertiaryPair},
    {"onTertiaryContainer", &ColorScheme::onTertiaryContainer, P::Tertiary, 30, 90, false, R::TertiaryContainer, 3},
    {"error", &ColorScheme::error, P::Error, 40, 80, true, R::HighestSurface, 3, errorPair},
    {"onError", &ColorScheme::onError, P::Error, 100, 20, false, R::Error, 4.5},
    {"errorContainer", &ColorScheme::errorContainer, P::Error, 90, 30, true, R::HighestSurface, 1, errorPair},
    {"onErrorContainer", &ColorScheme::onErrorContainer, P::Error, 30, 90, false, R::ErrorContainer, 3},
    {"surface", &ColorScheme::surface, P::Neutral, 98, 6, true},
    {"onSurface", &ColorScheme::onSurface, P::Neutral, 10, 90, false, R::HighestSurface, 4.5},
    {"surfaceVariant", &ColorScheme::surfaceVariant, P::NeutralVariant, 90, 30, true},
    {"onSurfaceVariant", &ColorScheme::onSurfaceVariant, P::NeutralVariant, 30, 80, false, R::HighestSurface, 3},
    {"surfaceTint", &ColorScheme::surfaceTint, P::Primary, 40, 80, true},
    {"surfaceDim", &ColorScheme::surfaceDim, P::Neutral, 87, 6, true},
    {"surfaceBright", &ColorScheme::surfaceBright, P::Neutral, 98, 24, true},
    {"surfaceContainerLowest", &ColorScheme::surfaceContainerLowest, P::Neutral, 100, 4, true},
    {"surfaceContainerLow", &ColorScheme::surfaceContainerLow, P::Neutral, 96, 10, true},
    {"surfaceContainer", &ColorScheme::surfaceContainer, P::Neutral, 94, 12, true},
    {"surfaceContainerHigh", &ColorScheme::surfaceContainerHigh, P::Neutral, 92, 17, true},
    {"surfaceContainerHighest", &ColorScheme::surfaceContainerHighest, P::Neutral, 90, 22, true},
    {"outline", &ColorScheme::outline, P::NeutralVariant, 50, 60, false, R::HighestSurface, 1.5},
    {"outlineVariant", &ColorScheme::outlineVariant, P::NeutralVariant, 80, 30, false, R::HighestSurface, 1},
    {"shadow", &ColorScheme::shadow, P::Neutral, 0, 0},
    {"scrim", &ColorScheme::scrim, P::Neutral, 0, 0},
    {"inverseSurface", &ColorScheme::inverseSurface, P::Neutral, 20, 90, true},
    {"inverseOnSurface", &ColorScheme::inverseOnSurface, P::Neutral, 95, 20, false, R::InverseSurface, 4.5},
}};
// clang-format on

const RoleRecipe& recipe(RoleId id)
{
    // Unchecked index: `id` must be below Count, so HighestSurface goes through resolve() first.
    return kRoles[static_cast<size_t>(id)];
}

// ---- Contrast between tones (WCAG ratio of relative luminances) ----

// Tones found by solving for a ratio are pushed this far past it, so rounding to sRGB keeps the ratio.
constexpr double kLuminanceGamutMapTolerance = 0.4;
constexpr double kContrastRatioEpsilon = 0.04;

// Symmetric in its arguments, with luminances from 0 to 100: 100 against 0 gives 105 / 5 = 21, the
// highest ratio there is.
double ratioOfYs(double y1, double y2)
{
    return (std::max(y1, y2) + 5.0) / (std::min(y1, y2) + 5.0);
}

double ratioOfTones(double t1, double t2)
{
    return ratioOfYs(Lstar::toY(t1), Lstar::toY(t2));
}

// The darkest tone lighter than `tone` with at least `ratio` against it, or nullopt.
std::optional<double> lighterTone(double tone, double ratio)
{
    if (tone < 0.0 || tone > 100.0)
        return std::nullopt;
    const double darkY = Lstar::toY(tone);
    // The ratio formula solved for the lighter side: a ratio of 4.5 over luminance 0 needs 4.5 * 5
    // - 5 = 17.5. A result above 100 means that no tone is light enough.
    const double lightY = ratio * (darkY + 5.0) - 5.0;
    if (lightY < 0.0 || lightY > 100.0)
        return std::nullopt;
    const double realContrast = ratioOfYs(lightY, darkY);
    // lightY was solved from the ratio, so the two differ by floating-point rounding; the epsilon
    // keeps such a difference from rejecting a good tone.
    if (realContrast < ratio && std::abs(realContrast - ratio) > kContrastRatioEpsilon)
        return std::nullopt;
    // The push can leave the range, so it is checked again: 99.8 would become 100.2 and count as
    // unreachable.
    const double result = Lstar::fromY(lightY) + kLuminanceGamutMapTolerance;
    if (result < 0 || result > 100)
        return std::nullopt;
    return result;
}

// The lightest tone darker than `tone` with at least `ratio` against it, or nullopt.
std::optional<double> darkerTone(double tone, double ratio)
{
    if (tone < 0.0 || tone > 100.0)
        return std::nullopt;
    const double lightY = Lstar::toY(tone);
    // The same formula solved for the darker side: a ratio of 3 under luminance 100 gives 105 / 3
    // - 5 = 30, while a ratio of 22 falls below 0 and has no answer.
    const double darkY = (lightY + 5.0) / ratio - 5.0;
    if (darkY < 0.0 || darkY > 100.0)
        return std::nullopt;
    const double realContrast = ratioOfYs(lightY, darkY);
    if (realContrast < ratio && std::abs(realContrast - ratio) > kContrastRatioEpsilon)
        return std::nullopt;
    const double result = Lstar::fromY(darkY) - kLuminanceGamutMapTolerance;
    if (result < 0 || result > 100)
        return std::nullopt;
    return result;
}

// Rounds to a whole tone first: 59.4 counts as 59 and prefers light, 59.5 counts as 60 and prefers
// dark.
bool prefersLightForeground(double tone)
{
    return std::floor(tone + 0.5) < 60.0;
}

// A tone reaching the ratio against the background tone, on the side the background prefers; the best
// available when none reaches it.
double foregroundTone(double bgTone, double ratio)
{
    // An unreachable ratio falls back to the extreme of its side, 100 or 0, which has the most
    // contrast that side can give.
    const double lighter = lighterTone(bgTone, ratio).value_or(100.0);
    const double darker = darkerTone(bgTone, ratio).value_or(0.0);
    const double lighterRatio = ratioOfTones(lighter, bgTone);
    const double darkerRatio = ratioOfTones(darker, bgTone);
    if (prefersLightForeground(bgTone)) {
        // When both sides miss the ratio by nearly the same amount, the preferred lighter side
        // wins even if the darker one is slightly better.
        const bool negligibleDifference =
            std::abs(lighterRatio - darkerRatio) < 0.1 && lighterRatio < ratio && darkerRatio < ratio;
        return lighterRatio >= ratio || lighterRatio >= darkerRatio || negligibleDifference ? lighter
                                                                                            : darker;
    }
    return darkerRatio >= ratio || darkerRatio >= lighterRatio ? darker : lighter;
}

// A hue in degrees and a chroma; the tone that completes the colour comes from the role.
struct TonalPalette
{
    double hue = 0;
    double chroma = 0;
};

// Solves the roles of one seed and one brightness. The cached tones hold for that brightness only,
// so each scheme needs its own builder.
class SchemeBuilder
{
public:
    SchemeBuilder(const QColor& seed, Brightness brightness) : dark(brightness == Brightness::Dark)
    {
        // Only the seed's hue is used. Its chroma and tone are dropped, so a pale and a vivid seed
        // of equal hue give the same scheme.
        const Hct source = Hct::fromArgb(seed.rgb());
        palettes[size_t(P::Primary)] = {source.hue, 36.0};
        palettes[size_t(P::Secondary)] = {source.hue, 16.0};
        // The hue wraps around the circle: 330 + 60 = 390 becomes 30.
        palettes[size_t(P::Tertiary)] = {std::fmod(source.hue + 60.0, 360.0), 24.0};
        palettes[size_t(P::Neutral)] = {source.hue, 6.0};
        palettes[size_t(P::NeutralVariant)] = {source.hue, 8.0};
        // Fixed, so error colours do not follow the seed.
        palettes[size_t(P::Error)] = {25.0, 84.0};
    }

    QColor color(RoleId id)
    {
        const TonalPalette& palette = palettes[size_t(recipe(id).palette)];
        return QColor::fromRgb(Hct::solve(palette.hue, palette.chroma, tone(id)));
    }

private:
    double nominalTone(RoleId id) const { return dark ? recipe(id).darkTone : recipe(id).lightTone; }

    // Picks the surface that is hardest to contrast with. Among the surface and surfaceContainer
    // roles, surfaceDim (87) is the darkest in a light scheme and surfaceBright (24) the lightest
    // in a dark one, so text that reads on it reads on the others.
    RoleId resolve(RoleId background) const
    {
        if (background == R::HighestSurface)
            return dark ? R::SurfaceBright : R::SurfaceDim;
        return background;
    }

    // Recurses through computeTone into the background's tone. This ends because each chain in
    // kRoles does, as in onPrimary, primary, surfaceDim; a cycle in the table would never return.
    double tone(RoleId id)
    {
        // The reference survives the recursion below, since a std::array never moves its elements.
        auto& cached = tones[size_t(id)];
        if (!cached)
            cached = computeTone(id);
        return *cached;
    }

    double computeTone(RoleId id)
    {
        const RoleRecipe& role = recipe(id);
        // Tested before the background, because a paired tone also depends on its partner.
        if (role.pair)
            return pairedTone(id, *role.pair);
        double answer = nominalTone(id);
        if (role.background == R::NoBackground)
            return answer;
        // The background's final tone, not its nominal one, so a foreground follows any shift its
        // background made.
        const double bgTone = tone(resolve(role.background));
        if (ratioOfTones(bgTone, answer) < role.minContrast)
            answer = foregroundTone(bgTone, role.minContrast);
        // Tones 50 to 59 make poor backgrounds: neither light nor dark text reads well on them.
        if (role.isBackground && 50 <= answer && answer < 60)
            answer = ratioOfTones(49, bgTone) >= role.minContrast ? 49 : 60;
        return answer;
    }

    // Each of the pair first meets its own contrast; then the farther one moves away (the container's
    // distance from the background is kept), and both leave the 50-59 zone.
    double pairedTone(RoleId id, const TonePair& pair)
    {
        // Read from the requested role alone, so both rows of a pair must name the same
        // background; otherwise the two calls would solve different pairs.
        const double bgTone = tone(resolve(recipe(id).background));
        // The direction away from the background: up in a dark scheme, down in a light one.
        // Multiplying a difference by it makes "farther" positive in both.
        const double expansion = dark ? 1.0 : -1.0;

        const auto meetContrast = [&](RoleId role) {
            const double initial = nominalTone(role);
            const double ratio = recipe(role).minContrast;
            return ratioOfTones(bgTone, initial) >= ratio ? initial : foregroundTone(bgTone, ratio);
        };
        double nTone = meetContrast(pair.nearer);
        double fTone = meetContrast(pair.farther);

        // In a dark scheme, 75 and 80 would become 75 and 85. With 95 and 98 the farther tone
        // stops at 100, only 5 away, so the nearer one gives way to 90.
        if ((fTone - nTone) * expansion < kPairDelta) {
            fTone = std::clamp(nTone + kPairDelta * expansion, 0.0, 100.0);
            if ((fTone - nTone) * expansion < kPairDelta)
                nTone = std::clamp(fTone - kPairDelta * expansion, 0.0, 100.0);
        }

        // The nearer tone leaves the zone in the scheme's direction and pushes the farther one
        // along if needed: 55 becomes 60 with a partner of at least 70 when dark, or 49 with one
        // of at most 39 when light.
        if (50 <= nTone && nTone < 60) {
            if (expansion > 0) {
                nTone = 60;
                fTone = std::max(fTone, nTone + kPairDelta * expansion);
            } else {
                nTone = 49;
                fTone = std::min(fTone, nTone + kPairDelta * expansion);
            }
        } else if (50 <= fTone && fTone < 60) {
            // Moves away from the nearer tone, so the gap can only grow.
            fTone = expansion > 0 ? 60 : 49;
        }
        return id == pair.nearer ? nTone : fTone;
    }

    bool dark;
    std::array<TonalPalette, size_t(P::Count)> palettes;
    // Empty until a role is first asked for, directly or as another role's background.
    std::array<std::optional<double>, size_t(R::Count)> tones;
};

} // namespace

ColorScheme ColorScheme::tonalSpot(const QColor& seed, Brightness brightness)
{
    SchemeBuilder builder(seed, brightness);
    ColorScheme scheme;
    scheme.brightness = brightness;
    // The order of the rows does not matter for the result, as a background still unsolved is
    // solved on demand.
    for (size_t i = 0; i < kRoles.size(); ++i)
        scheme.*kRoles[i].member = builder.color(static_cast<RoleId>(i));
    return scheme;
}

std::span<const ColorScheme::Role> ColorScheme::roles()
{
    // Built once on the first call and kept in static storage, so the returned span stays valid
    // after the call.
    static const auto table = [] {
        std::array<Role, kRoles.size()> result;
        for (size_t i = 0; i < kRoles.size(); ++i)
            result[i] = {kRoles[i].name, kRoles[i].member};
        return result;
    }();
    return table;
}
