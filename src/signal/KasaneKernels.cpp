// Compiled once per instruction set: Highway includes this file again for
// every target it builds, and the HWY_ONCE part picks one at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "signal/KasaneKernels.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "design/KasaneCurves.h"
#include "signal/KasaneKernels.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

HWY_BEFORE_NAMESPACE();
namespace dorvieq::kasane_lanes
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

// At most one padding block per vector, so every vector holds lanes of one kind.
using DFull = hn::CappedTag<double, kLaneBlock>;
constexpr size_t kFull = hn::MaxLanes(DFull());

// log(0.05427147401532797), Silk's knee.
constexpr double kLogKnee = -2.9137565304994046;

// kasane::fast's exp, log and tanh, operation for operation, on U vectors
// at once in place: each step is issued for all U before the next, so that
// U independent dependency chains fill the pipelines (one alone is as long
// as its latency; the scheduler holds too few operations to overlap the
// chains of consecutive samples by itself).
#define KASANE_EACH(...)                                                                                               \
    for (int u = 0; u < U; ++u)                                                                                        \
    {                                                                                                                  \
        __VA_ARGS__;                                                                                                   \
    }

// The kernels for vectors of D: the full width, and half of it for a kind's
// last few lanes (on processors that split wide vectors, a half vector costs
// half as much).
template <class D>
struct Lanes
{
    using DI = hn::RebindToSigned<D>;
    using DU = hn::RebindToUnsigned<D>;
    using V = hn::Vec<D>;

    template <int U>
    static HWY_INLINE void Exp(V* x)
    {
        const D d;
        const DU du;
        V t[U], sh[U], f[U], f2[U], f4[U], lo[U], mid[U], hi[U];
        KASANE_EACH(x[u] = hn::Min(hn::Max(x[u], hn::Set(d, -700.0)), hn::Set(d, 700.0)))
        KASANE_EACH(t[u] = hn::Mul(x[u], hn::Set(d, 1.4426950408889634)))
        KASANE_EACH(sh[u] = hn::Add(t[u], hn::Set(d, 6755399441055744.0)))
        KASANE_EACH(f[u] = hn::Sub(t[u], hn::Sub(sh[u], hn::Set(d, 6755399441055744.0))))
        KASANE_EACH(f[u] = hn::Mul(f[u], hn::Set(d, 0.6931471805599453)))
        KASANE_EACH(f2[u] = hn::Mul(f[u], f[u]))
        KASANE_EACH(f4[u] = hn::Mul(f2[u], f2[u]))
        KASANE_EACH(lo[u] = hn::MulAdd(f2[u], hn::MulAdd(f[u], hn::Set(d, 1.0 / 6.0), hn::Set(d, 0.5)),
                                       hn::Add(hn::Set(d, 1.0), f[u])))
        KASANE_EACH(mid[u] = hn::MulAdd(f2[u], hn::MulAdd(f[u], hn::Set(d, 1.0 / 5040.0), hn::Set(d, 1.0 / 720.0)),
                                        hn::MulAdd(f[u], hn::Set(d, 1.0 / 120.0), hn::Set(d, 1.0 / 24.0))))
        KASANE_EACH(hi[u] = hn::MulAdd(f[u], hn::Set(d, 1.0 / 362880.0), hn::Set(d, 1.0 / 40320.0)))
        KASANE_EACH(lo[u] = hn::MulAdd(f4[u], hn::MulAdd(f4[u], hi[u], mid[u]), lo[u]))
        KASANE_EACH(x[u] = hn::Mul(lo[u], hn::BitCast(d, hn::ShiftLeft<52>(hn::Add(hn::BitCast(du, sh[u]),
                                                                                   hn::Set(du, uint64_t { 1023 }))))))
    }

    // Of positive, finite, normal x.
    template <int U>
    static HWY_INLINE void Log(V* x)
    {
        const D d;
        const DU du;
        const V one = hn::Set(d, 1.0);
        V e[U], m[U], s[U], s2[U], s4[U], s8[U], p[U];
        KASANE_EACH(
            const auto bits = hn::BitCast(du, x[u]);
            e[u] = hn::BitCast(d, hn::Or(hn::ShiftRight<52>(bits), hn::Set(du, uint64_t { 0x4330000000000000ull })));
            m[u] = hn::BitCast(d, hn::Or(hn::And(bits, hn::Set(du, uint64_t { 0x000fffffffffffffull })),
                                         hn::Set(du, uint64_t { 0x3ff0000000000000ull }))))
        KASANE_EACH(e[u] = hn::Sub(e[u], hn::Set(d, 4503599627370496.0 + 1023.0)))
        KASANE_EACH(const auto big = hn::Gt(m[u], hn::Set(d, 1.4142135623730951));
                    m[u] = hn::IfThenElse(big, hn::Mul(m[u], hn::Set(d, 0.5)), m[u]);
                    e[u] = hn::IfThenElse(big, hn::Add(e[u], one), e[u]))
        KASANE_EACH(s[u] = hn::Div(hn::Sub(m[u], one), hn::Add(m[u], one)))
        KASANE_EACH(s2[u] = hn::Mul(s[u], s[u]))
        KASANE_EACH(s4[u] = hn::Mul(s2[u], s2[u]))
        KASANE_EACH(s8[u] = hn::Mul(s4[u], s4[u]))
        KASANE_EACH(p[u] = hn::MulAdd(s8[u],
                                      hn::MulAdd(s4[u], hn::Set(d, 1.0 / 13.0),
                                                 hn::MulAdd(s2[u], hn::Set(d, 1.0 / 11.0), hn::Set(d, 1.0 / 9.0))),
                                      hn::MulAdd(s4[u], hn::MulAdd(s2[u], hn::Set(d, 1.0 / 7.0), hn::Set(d, 1.0 / 5.0)),
                                                 hn::MulAdd(s2[u], hn::Set(d, 1.0 / 3.0), one))))
        KASANE_EACH(x[u] = hn::MulAdd(e[u], hn::Set(d, 0.6931471805599453), hn::Mul(hn::Add(s[u], s[u]), p[u])))
    }

    template <int U>
    static HWY_INLINE void Tanh(V* x)
    {
        const D d;
        V a[U];
        KASANE_EACH(a[u] = hn::Mul(hn::Set(d, 2.0), hn::Min(hn::Abs(x[u]), hn::Set(d, 19.0))))
        Exp<U>(a);
        KASANE_EACH(a[u] = hn::Sub(hn::Set(d, 1.0), hn::Div(hn::Set(d, 2.0), hn::Add(a[u], hn::Set(d, 1.0)))))
        KASANE_EACH(x[u] = hn::CopySign(a[u], x[u]))
    }

    // A double holding a whole number below 2^52 as an int64 index: the shift by
    // 2^52 puts it in the low mantissa bits (no conversion instruction needed).
    static HWY_INLINE hn::Vec<DI> ToIndex(V whole)
    {
        const D d;
        const DI di;
        return hn::Sub(hn::BitCast(di, hn::Add(whole, hn::Set(d, 4503599627370496.0))),
                       hn::Set(di, int64_t { 0x4330000000000000ll }));
    }

    // The four coefficients of the cubics of a vector's lanes' intervals, from the
    // records at 4 k: one load of a record per lane and a transpose where the
    // vectors are 256 or 512 bits wide (a gather per coefficient costs
    // several times more), else a gather per coefficient.
    static HWY_INLINE void LoadRecords(const double* records, hn::Vec<DI> k, V& c0, V& c1, V& c2, V& c3)
    {
        const D d;
        [[maybe_unused]] const DI di;
        [[maybe_unused]] constexpr size_t N = hn::MaxLanes(D());
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
        if constexpr (N == 4 || N == 8)
        {
            HWY_ALIGN int64_t at[N];
            hn::Store(hn::ShiftLeft<2>(k), di, at);
            if constexpr (N == 8)
            {
                __m512d z[4];
                for (int j = 0; j < 4; ++j)
                    z[j] = _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_loadu_pd(records + at[j])),
                                              _mm256_loadu_pd(records + at[j + 4]), 1);
                const __m512d t0 = _mm512_unpacklo_pd(z[0], z[1]), t1 = _mm512_unpackhi_pd(z[0], z[1]);
                const __m512d t2 = _mm512_unpacklo_pd(z[2], z[3]), t3 = _mm512_unpackhi_pd(z[2], z[3]);
                const __m512i lo = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
                const __m512i hi = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
                c0 = V { _mm512_permutex2var_pd(t0, lo, t2) };
                c2 = V { _mm512_permutex2var_pd(t0, hi, t2) };
                c1 = V { _mm512_permutex2var_pd(t1, lo, t3) };
                c3 = V { _mm512_permutex2var_pd(t1, hi, t3) };
            }
            else
            {
                __m256d y[4];
                for (int j = 0; j < 4; ++j)
                    y[j] = _mm256_loadu_pd(records + at[j]);
                const __m256d t0 = _mm256_unpacklo_pd(y[0], y[1]), t1 = _mm256_unpackhi_pd(y[0], y[1]);
                const __m256d t2 = _mm256_unpacklo_pd(y[2], y[3]), t3 = _mm256_unpackhi_pd(y[2], y[3]);
                c0 = V { _mm256_permute2f128_pd(t0, t2, 0x20) };
                c2 = V { _mm256_permute2f128_pd(t0, t2, 0x31) };
                c1 = V { _mm256_permute2f128_pd(t1, t3, 0x20) };
                c3 = V { _mm256_permute2f128_pd(t1, t3, 0x31) };
            }
            return;
        }
#endif
        const auto at = hn::ShiftLeft<2>(k);
        c0 = hn::GatherIndex(d, records, at);
        c1 = hn::GatherIndex(d, records + 1, at);
        c2 = hn::GatherIndex(d, records + 2, at);
        c3 = hn::GatherIndex(d, records + 3, at);
    }

    // Catmull-Rom through table[i-1 .. i+2] (clamped to the table) at u, for a
    // table at offset off (a whole number, as a double) in curves: its cubic's
    // coefficients for interval i are the record at 4 (off + i) (see
    // buildCurveRecords; the clamping is in the records).
    static HWY_INLINE V CatmullRom(const double* records, V off, V at)
    {
        const D d;
        const V i = hn::Min(hn::Max(hn::Floor(at), hn::Zero(d)), hn::Set(d, 255.0));
        const V t = hn::Sub(at, i);
        V p0, a1, a2, a3;
        LoadRecords(records, ToIndex(hn::Add(off, i)), p0, a1, a2, a3);
        const V t2 = hn::Mul(t, t);
        return hn::Add(hn::Add(hn::Add(p0, hn::Mul(t, a1)), hn::Mul(t2, a2)), hn::Mul(hn::Mul(t2, t), a3));
    }

    // lutShape2 within |x| <= 1.25. A lane reads the fine table below |x| = 0.09,
    // the coarse one from 0.125 and both (blended) between; only a vector with a
    // lane in the blend reads both tables for all lanes, the others read each
    // lane's one table in a single lookup. Vectors with a lane beyond the coarse
    // range take the scalar lookup, lane by lane.
    static HWY_INLINE V Table(const double* curves, const double* records, V fineOff, V coarseOff, const int64_t* fine,
                              const int64_t* coarse, V x)
    {
        const D d;
        const V ax = hn::Abs(x);
        if (HWY_UNLIKELY(!hn::AllTrue(d, hn::Le(ax, hn::Set(d, 1.25)))))
        {
            HWY_ALIGN double xs[kLaneBlock];
            hn::Store(x, d, xs);
            for (size_t k = 0; k < hn::Lanes(d); ++k)
                xs[k] = kasane::lutShape2(curves + fine[k] + 1, curves + coarse[k] + 1, xs[k]);
            return hn::Load(d, xs);
        }
        // Products by the reciprocals where lutShape2 divides: the one divider
        // is the bottleneck of the lanes, and the results move by an ulp at most.
        const V s = hn::Max(hn::Mul(hn::Sub(ax, hn::Set(d, 0.09)), hn::Set(d, 1.0 / 0.035)), hn::Zero(d));
        const auto coarseOnly = hn::Ge(s, hn::Set(d, 1.0));
        const auto fineOnly = hn::Lt(ax, hn::Set(d, 0.09));
        const V xf = hn::Min(hn::Max(x, hn::Set(d, -0.125)), hn::Set(d, 0.125));
        const V atFine = hn::Mul(hn::Add(xf, hn::Set(d, 0.125)), hn::Set(d, 1024.0));
        const V atCoarse = hn::Mul(hn::Add(x, hn::Set(d, 1.25)), hn::Set(d, 1.0 / 0.009765625));
        if (hn::AllTrue(d, hn::Or(coarseOnly, fineOnly)))
            return CatmullRom(records, hn::IfThenElse(fineOnly, fineOff, coarseOff),
                              hn::IfThenElse(fineOnly, atFine, atCoarse));
        const V f = CatmullRom(records, fineOff, atFine);
        const V c = CatmullRom(records, coarseOff, atCoarse);
        const V w =
            hn::Mul(hn::Mul(hn::Mul(hn::Sub(c, f), s), s), hn::Sub(hn::Set(d, 3.0), hn::Mul(hn::Set(d, 2.0), s)));
        return hn::IfThenElse(coarseOnly, c, hn::Add(f, w));
    }

    // The band filters, H(z) x - x, of G vectors of lanes from slot o over a
    // pass: the recursions are independent, so G of them share the wait on the
    // multiply-adds. The band signals go to the pass's scratch.
    // With four lanes or more the inputs come from the pass's interleaved
    // copy by a permutation (a gather costs several times more), else by a
    // gather from the sources.
    static constexpr bool kPermuteInputs = hn::MaxLanes(D()) >= 4;

    template <int G>
    static HWY_INLINE void RunFilters(LaneTable& T, size_t o, const double* sources, int start, int len)
    {
        const D d;
        const DI di;
        constexpr size_t N = hn::MaxLanes(D());
        V s1[G], s2[G];
        hn::Vec<DI> src[G];
        using Pick = decltype(hn::IndicesFromVec(d, hn::Zero(di)));
        Pick pick[G];
        for (int g = 0; g < G; ++g)
        {
            s1[g] = hn::Load(d, T.s1 + o + g * N);
            s2[g] = hn::Load(d, T.s2 + o + g * N);
            src[g] = hn::Add(hn::Load(di, T.source + o + g * N), hn::Set(di, (int64_t) start));
            pick[g] = hn::IndicesFromVec(d, hn::Load(di, T.input + o + g * N));
        }
        for (int i = 0; i < len; ++i)
            for (int g = 0; g < G; ++g)
            {
                const size_t at = o + g * N;
                V x;
                if constexpr (kPermuteInputs)
                    x = hn::TableLookupLanes(hn::LoadU(d, T.inputs + 4 * i), pick[g]);
                else
                    x = hn::GatherIndex(d, sources, hn::Add(src[g], hn::Set(di, (int64_t) i)));
                V y = hn::Add(hn::Mul(hn::Load(d, T.c0 + at), x), s1[g]);
                s1[g] = hn::Add(hn::Sub(hn::Mul(hn::Load(d, T.c1 + at), x), hn::Mul(hn::Load(d, T.a1 + at), y)), s2[g]);
                s2[g] = hn::Sub(hn::Mul(hn::Load(d, T.c2 + at), x), hn::Mul(hn::Load(d, T.a2 + at), y));
                // Off the recursion's path: a branch, taken only after a
                // non-finite input or an overflow.
                const auto finite = hn::IsFinite(y);
                if (HWY_UNLIKELY(!hn::AllTrue(d, finite)))
                {
                    y = hn::IfThenElseZero(finite, y);
                    s1[g] = hn::IfThenElseZero(finite, s1[g]);
                    s2[g] = hn::IfThenElseZero(finite, s2[g]);
                }
                hn::Store(y, d, T.band + at * kLaneChunk + (size_t) i * N);
            }
        for (int g = 0; g < G; ++g)
        {
            hn::Store(s1[g], d, T.s1 + o + g * N);
            hn::Store(s2[g], d, T.s2 + o + g * N);
        }
    }

    // Shapes one vector of lanes' band signals over a pass and adds them, faded
    // and weighted, into the pass's accumulator tiles.
    template <int kKind>
    static HWY_INLINE void ShapeVector(LaneTable& T, const LaneConstants& k, size_t o, const double* curves,
                                       const double* records, const double* fadePow, double* tileL, double* tileR,
                                       int start, int len)
    {
        const D d;
        const DI di;
        constexpr size_t N = hn::MaxLanes(D());
        const V fadeT = hn::Load(d, T.fadeTarget + o), fadeF = hn::Load(d, T.fadeFrom + o);
        const V wL = hn::Load(d, T.weightL + o), wR = hn::Load(d, T.weightR + o);
        const V dry = hn::Set(d, k.dry);
        const double* band = T.band + o * kLaneChunk;

        // Kind constants and state.
        const V p0 = hn::Load(d, T.p0 + o), p1 = hn::Load(d, T.p1 + o);
        V p2 = hn::Zero(d), p3 = hn::Zero(d), p4 = hn::Zero(d), fineOff = hn::Zero(d), coarseOff = hn::Zero(d);
        V env = hn::Zero(d), t1 = hn::Zero(d), t2 = hn::Zero(d), x1 = hn::Zero(d), y1 = hn::Zero(d);
        V logGain = hn::Zero(d), outGain = hn::Zero(d);
        if constexpr (kKind == TANH || kKind == SILK)
            p2 = hn::Load(d, T.p2 + o);
        if constexpr (kKind == TANH)
        {
            p3 = hn::Load(d, T.p3 + o);
            p4 = hn::Load(d, T.p4 + o);
        }
        if constexpr (kKind == TABLE)
        {
            fineOff = hn::ConvertTo(d, hn::Load(di, T.fine + o));
            coarseOff = hn::ConvertTo(d, hn::Load(di, T.coarse + o));
        }
        if constexpr (kKind == SILK)
        {
            env = hn::Load(d, T.env + o);
            t1 = hn::Load(d, T.t1 + o);
            t2 = hn::Load(d, T.t2 + o);
            x1 = hn::Load(d, T.x1 + o);
            y1 = hn::Load(d, T.y1 + o);
            // log(maximum gain x drive / 0.7115) (silent lanes: of 1e-300), and
            // maximum gain x drive / drive.
            V lg[1] = { hn::Mul(hn::Mul(p0, p1), hn::Set(d, 1.0 / 0.7114831619354971)) };
            lg[0] = hn::IfThenElse(hn::Gt(lg[0], hn::Set(d, 1e-300)), lg[0], hn::Set(d, 1e-300));
            Log<1>(lg);
            logGain = lg[0];
            outGain = hn::Mul(hn::Mul(p0, p1), p2);
        }

        // Two samples at a time (one at the end of an odd pass), except for the
        // table lookups, whose gathers leave no room for a second sample.
        auto step = [&](auto unroll, int i) HWY_ATTR
        {
            constexpr int U = decltype(unroll)::value;
            V y[U], v[U];
            KASANE_EACH(y[u] = hn::Load(d, band + (size_t) (i + u) * N))
            if constexpr (kKind == TANH)
            {
                KASANE_EACH(v[u] = hn::Mul(p0, hn::Add(hn::Mul(p1, y[u]), p2)))
                Tanh<U>(v);
                KASANE_EACH(v[u] = hn::Mul(hn::Sub(v[u], p3), p4))
            }
            else if constexpr (kKind == TABLE)
            {
                KASANE_EACH(v[u] = Table(curves, records, fineOff, coarseOff, T.fine + o, T.coarse + o, y[u]))
            }
            else
            {
                // The envelope (serial), then gain computer and clipper of the U
                // samples side by side, then tape low-pass and DC blocker (serial).
                const V knee = hn::Set(d, 0.05427147401532797);
                V g[U], clip[U];
                for (int u = 0; u < U; ++u)
                {
                    const V a = hn::Abs(y[u]);
                    const V rate = hn::IfThenElse(hn::Gt(a, env), hn::Set(d, k.silkAttack), hn::Set(d, k.silkRelease));
                    env = hn::Add(env, hn::Mul(hn::Sub(a, env), rate));
                    g[u] = hn::IfThenElse(hn::Gt(env, knee), env, knee);
                }
                // The gain (knee / e)^c, the clipper's input u = G y (maximum
                // gain, drive and 1 / 0.7115 in G), and its output
                // u (1 + |u|^p)^-r / drive, all in logarithms: log |u| is
                // log G + log |y|, and the gain and the clipper's root share one
                // exponential. Three logarithms and two exponentials (instead
                // of three and three) for a change of a few ulps in double; no
                // division but the logarithms'.
                V ly[U];
                KASANE_EACH(const V ay = hn::Abs(y[u]);
                            ly[u] = hn::IfThenElse(hn::Gt(ay, hn::Set(d, 1e-300)), ay, hn::Set(d, 1e-300)))
                Log<U>(g);
                Log<U>(ly);
                KASANE_EACH(g[u] = hn::Mul(hn::Set(d, 0.7498191933729563), hn::Sub(hn::Set(d, kLogKnee), g[u])))
                KASANE_EACH(clip[u] = hn::Mul(hn::Set(d, 2.748398797106214), hn::Add(hn::Add(ly[u], logGain), g[u])))
                Exp<U>(clip);
                KASANE_EACH(clip[u] = hn::Add(hn::Set(d, 1.0), clip[u]))
                Log<U>(clip);
                KASANE_EACH(clip[u] = hn::MulAdd(hn::Set(d, -0.36384821629703046), clip[u], g[u]))
                Exp<U>(clip);
                KASANE_EACH(clip[u] = hn::Mul(hn::Mul(outGain, y[u]), clip[u]))
                const V dc = hn::Set(d, k.silkDc);
                for (int u = 0; u < U; ++u)
                {
                    const V lp = hn::Add(hn::Mul(hn::Set(d, k.tapeB0), clip[u]), t1);
                    t1 =
                        hn::Add(hn::Sub(hn::Mul(hn::Set(d, k.tapeB1), clip[u]), hn::Mul(hn::Set(d, k.tapeA1), lp)), t2);
                    t2 = hn::Sub(hn::Mul(hn::Set(d, k.tapeB2), clip[u]), hn::Mul(hn::Set(d, k.tapeA2), lp));
                    V out = hn::Add(hn::Mul(hn::Mul(hn::Sub(lp, x1), hn::Add(hn::Set(d, 1.0), dc)), hn::Set(d, 0.5)),
                                    hn::Mul(dc, y1));
                    x1 = lp;
                    y1 = out;
                    const auto ok = hn::IsFinite(out);
                    if (HWY_UNLIKELY(!hn::AllTrue(d, ok)))
                    {
                        env = hn::IfThenElseZero(ok, env);
                        t1 = hn::IfThenElseZero(ok, t1);
                        t2 = hn::IfThenElseZero(ok, t2);
                        x1 = hn::IfThenElseZero(ok, x1);
                        y1 = hn::IfThenElseZero(ok, y1);
                        out = hn::IfThenElseZero(ok, out);
                    }
                    v[u] = out;
                }
            }
            for (int u = 0; u < U; ++u)
            {
                const V shaped = hn::Sub(v[u], hn::Mul(dry, y[u]));
                const V w = hn::Mul(hn::Add(fadeT, hn::Mul(fadeF, hn::Set(d, fadePow[start + i + u]))), shaped);
                double* l = tileL + (size_t) (i + u) * kFull;
                double* r = tileR + (size_t) (i + u) * kFull;
                hn::Store(hn::Add(hn::Load(d, l), hn::Mul(wL, w)), d, l);
                hn::Store(hn::Add(hn::Load(d, r), hn::Mul(wR, w)), d, r);
            }
        };
        int i = 0;
        constexpr int kPair = kKind == TABLE ? 1 : 2;
        for (; i + kPair <= len; i += kPair)
            step(std::integral_constant<int, kPair>(), i);
        if (i < len)
            step(std::integral_constant<int, 1>(), i);

        if constexpr (kKind == SILK)
        {
            hn::Store(env, d, T.env + o);
            hn::Store(t1, d, T.t1 + o);
            hn::Store(t2, d, T.t2 + o);
            hn::Store(x1, d, T.x1 + o);
            hn::Store(y1, d, T.y1 + o);
        }
    }
};

// A kind's lanes: full vectors, and a half vector for a last part that fits
// one. Calls run(lanes, G, o) with the vector type's kernels, G vectors from
// slot o.
template <class Run>
HWY_INLINE void ForKind(const LaneTable& T, int kind, size_t groupMax, const Run& run)
{
    using DHalf = hn::CappedTag<double, (kFull >= 4 ? kFull / 2 : kFull)>;
    constexpr size_t H = hn::MaxLanes(DHalf());
    constexpr bool kHalves = kFull >= 4;
    size_t o = (size_t) T.begin[kind];
    size_t rem = (size_t) T.used[kind];
    while (rem > 0)
    {
        if (kHalves && rem <= H)
        {
            run(Lanes<DHalf>(), 1, o);
            return;
        }
        const size_t g = std::min(groupMax, (rem + kFull - 1) / kFull);
        const size_t take = g >= 4 && rem >= 4 * kFull ? 4 : (g >= 2 && rem >= 2 * kFull ? 2 : 1);
        run(Lanes<DFull>(), (int) take, o);
        o += take * kFull;
        rem -= std::min(rem, take * kFull);
    }
}

void RunLanes(LaneTable& T, const LaneConstants& k, const double* sources, const double* curves, const double* records,
              const double* fadePow, double* accL, double* accR, int n)
{
    const DFull d;
    constexpr size_t N = kFull;
    HWY_ALIGN double tileL[kLaneChunk * N];
    HWY_ALIGN double tileR[kLaneChunk * N];
    for (int start = 0; start < n; start += kLaneChunk)
    {
        const int len = std::min(kLaneChunk, n - start);
        if constexpr (Lanes<DFull>::kPermuteInputs)
        {
            for (int i = 0; i < len; ++i)
                for (int c = 0; c < 4; ++c)
                    T.inputs[4 * i + c] = k.input[c][start + i];
            // The last sample's load reads one sample beyond it.
            std::fill(T.inputs + 4 * len, T.inputs + 4 * len + 4, 0.0);
        }
        for (int kind = 0; kind < kNumKinds; ++kind)
            ForKind(T, kind, 4,
                    [&](auto lanes, int g, size_t o) HWY_ATTR
                    {
                        using L = decltype(lanes);
                        if (g == 4)
                            L::template RunFilters<4>(T, o, sources, start, len);
                        else if (g == 2)
                            L::template RunFilters<2>(T, o, sources, start, len);
                        else
                            L::template RunFilters<1>(T, o, sources, start, len);
                    });

        std::fill(tileL, tileL + (size_t) len * N, 0.0);
        std::fill(tileR, tileR + (size_t) len * N, 0.0);
        ForKind(T, TANH, 1,
                [&](auto lanes, int, size_t o) HWY_ATTR {
                    decltype(lanes)::template ShapeVector<TANH>(T, k, o, curves, records, fadePow, tileL, tileR, start,
                                                                len);
                });
        ForKind(T, TABLE, 1,
                [&](auto lanes, int, size_t o) HWY_ATTR {
                    decltype(lanes)::template ShapeVector<TABLE>(T, k, o, curves, records, fadePow, tileL, tileR, start,
                                                                 len);
                });
        ForKind(T, SILK, 1,
                [&](auto lanes, int, size_t o) HWY_ATTR {
                    decltype(lanes)::template ShapeVector<SILK>(T, k, o, curves, records, fadePow, tileL, tileR, start,
                                                                len);
                });
        for (int i = 0; i < len; ++i)
        {
            accL[start + i] = hn::GetLane(hn::SumOfLanes(d, hn::Load(d, tileL + (size_t) i * N)));
            accR[start + i] = hn::GetLane(hn::SumOfLanes(d, hn::Load(d, tileR + (size_t) i * N)));
        }
    }
}

const char* LaneTargetName() { return hwy::TargetName(HWY_TARGET); }
} // namespace HWY_NAMESPACE
} // namespace dorvieq::kasane_lanes
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace dorvieq::kasane_lanes
{
HWY_EXPORT(RunLanes);
HWY_EXPORT(LaneTargetName);

void runLanes(LaneTable& lanes, const LaneConstants& k, const double* sources, const double* curves,
              const double* records, const double* fadePow, double* accL, double* accR, int n) noexcept
{
    HWY_DYNAMIC_DISPATCH(RunLanes)(lanes, k, sources, curves, records, fadePow, accL, accR, n);
}

void buildCurveRecords(const double* curves, int numCurves, double* records) noexcept
{
    // In the vector kernel's order of operations (this file is built without
    // contraction), so that a lookup from the records is the lookup from the
    // four points to the bit.
    for (int c = 0; c < numCurves; ++c)
        for (int i = 0; i < 256; ++i)
        {
            const double* p = curves + (size_t) c * kPaddedCurve + i;
            const double pm = p[0], p0 = p[1], p1 = p[2], p2 = p[3];
            double* r = records + ((size_t) c * kPaddedCurve + (size_t) i) * 4;
            r[0] = p0;
            r[1] = (p1 - pm) * 0.5;
            r[2] = ((pm - 2.5 * p0) + 2.0 * p1) - 0.5 * p2;
            r[3] = (((3.0 * p0 - 3.0 * p1) + p2) - pm) * 0.5;
        }
}

const char* laneTargetName() noexcept { return HWY_DYNAMIC_DISPATCH(LaneTargetName)(); }
} // namespace dorvieq::kasane_lanes
#endif
