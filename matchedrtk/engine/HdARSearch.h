// Integer least-squares search of float ambiguities: L D L' factorisation of
// the weight matrix, decorrelation by integer Gauss transformations and
// permutations, a depth-first enumeration with a shrinking bound, and the
// back-transformation of the kept candidates.
#ifndef MATCHEDRTK_ENGINE_HDARSEARCH_H
#define MATCHEDRTK_ENGINE_HDARSEARCH_H

#include <cstdint>

#include "gnss/matrix/HdMatrix.h"

constexpr uint32_t HD_AR_MAX_AMB = 210;

struct HdArCandidate {
    int32_t amb[HD_AR_MAX_AMB];
    double distance;
};
static_assert(sizeof(HdArCandidate) == 848, "candidate entry is 848 bytes");

class HdARSearch {
public:
    // capacity: number of candidates kept; maxAmb: largest number of
    // ambiguities a search may take (work storage is sized for it here, so a
    // search itself never allocates).
    explicit HdARSearch(uint32_t capacity, uint32_t maxAmb = 64);
    virtual ~HdARSearch();
    HdARSearch(const HdARSearch&) = delete;
    HdARSearch& operator=(const HdARSearch&) = delete;

    // W: n x n weight matrix (inverse covariance of a); a: float ambiguities.
    // 1 with the candidates (in the space of a) and the ratio; 0 on failure.
    int Lambda(const HdMatrix& W, const HdVector& a, double* ratio);
    // Same search with the factorisation done inside the decorrelation, which
    // also carries the weight matrix along; no 30-vector stop but a failure
    // after 10,000,000 complete vectors.
    int LambdaOwnFactor(const HdMatrix& W, const HdVector& a, double* ratio);

    // Decorrelation of a weight matrix F (factorised in place to L D L'),
    // float vector v and transformation Z (set to the integer transform).
    int Reduction(HdMatrix& F, HdVector& v, HdMatrix& Z);
    int ReductionOwnFactor(HdMatrix& W, HdMatrix& F, HdVector& v, HdMatrix& Z);

    // Enumeration over an already factorised F and decorrelated v; the result
    // is the ratio (1.0 after 30 vectors; Long: 0 after 10,000,000 vectors).
    double Enumerate(const HdMatrix& F, const HdVector& v);
    double EnumerateLong(const HdMatrix& F, const HdVector& v);

    HdArCandidate* BestCandidate();
    HdArCandidate* FindBest();
    HdArCandidate* WorstCandidate();
    double AddCandidate(const int32_t* amb, double distance);
    double Ratio();
    void Clear();
    int Resize(uint32_t capacity);

    uint32_t Count() const { return m_Count; }
    uint32_t Size() const { return m_N; }
    // Enumeration steps the last search took (0 when it was refused before
    // enumerating).
    uint64_t Steps() const { return m_Steps; }
    uint32_t Capacity() const { return m_Capacity; }
    const HdArCandidate& Candidate(uint32_t k) const { return m_pCandidates[k]; }

private:
    enum class StopRule { ThirtyVectors, TenMillion };
    // 0 finished, 1 stopped by the 30-vector rule, -1 failed (vector or
    // step limit, or an estimate beyond the integer range).
    int Search(const HdMatrix& F, const HdVector& v, StopRule rule);
    bool EnterLevel(const HdMatrix& F, const HdVector& v, uint32_t i);
    void StoreComplete();
    HdArCandidate* FindWorst();
    double RatioOfStored();
    bool BackTransform(const HdMatrix& Z);
    int FactorLdl(HdMatrix& F);

    HdArCandidate* m_pCandidates = nullptr;
    HdArCandidate* m_pWorst = nullptr;
    HdArCandidate* m_pBest = nullptr;
    double m_Bound[HD_AR_MAX_AMB + 2];
    double m_Offset[HD_AR_MAX_AMB];
    double m_Cond[HD_AR_MAX_AMB];
    int32_t m_Z[HD_AR_MAX_AMB];
    int32_t m_Step[HD_AR_MAX_AMB];
    double m_Term[HD_AR_MAX_AMB];
    uint32_t m_Count = 0;
    uint32_t m_N = 0;
    uint32_t m_Capacity = 0;
    uint64_t m_Steps = 0;

    uint32_t m_MaxAmb = 0;
    HdMatrix m_F;
    HdMatrix m_W;
    HdMatrix m_Zt;
    HdVector m_v;
};

#endif
