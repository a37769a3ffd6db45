// The literal rendition of geNorm, written the long way: every log ratio
// stored, the elimination scanning all n (+ 1) entries at every step, the
// per-combination loop with its four scratch arrays. The program's loops are
// compared with it bit for bit. The logarithm is the program's one
// log2Scalar (tested on its own against the correctly rounded log2).
//
// `membership` selects the elimination rule. With it, the genes still in the
// set are tracked explicitly: the pick is among them (a NaN never wins; when
// all are NaN the lowest-index one leaves), and totals and updates run over
// them. Without it, an eliminated gene is marked by the working value 0 alone
// and the scan starts at index 0 whatever its state; both rules agree while
// every working value is positive.
#pragma once

#include <cstdint>
#include <normscan/types.hpp>
#include <vector>

namespace normscan::reference {

// The pairwise variations and the stability measures of the genes of a
// table x[g * S + s].
struct GeNormPairs {
  int n = 0;
  std::vector<float> V;   // V[j * n + i]
  std::vector<float> VT;  // VT[i * n + j] = V[j][i]
  std::vector<float> M;
};

GeNormPairs geNormPairs(const std::vector<float>& x, int n, int S, Scale scale);

struct GeNormRow {
  std::uint32_t gene;
  float average;
};

// A run of the elimination also tells whether every working value of a gene
// in the set stayed positive (the case in which both rules agree).
struct GeNormSingle {
  std::vector<GeNormRow> rows;
  std::vector<std::vector<float>> working;  // the working values at the start of each step
  bool allPositive = true;
};

GeNormSingle geNormEliminate(const GeNormPairs& m, bool membership);

// The score of the combination g and what its elimination went through.
struct GeNormCombination {
  float ranking = 0.0f;
  float stability = 0.0f;
  float measure = 0.0f;                      // Mc
  std::vector<float> profile;                // per sample
  std::vector<float> variation;              // VC, n + 1 entries
  std::vector<std::vector<float>> extended;  // E at the start of each step
  std::vector<int> picks;                    // e of each step
  bool allPositive = true;
};

GeNormCombination geNormCombination(const std::vector<float>& x, int n, int S, Scale scale,
                                    const GeNormPairs& m, const std::vector<std::uint32_t>& g,
                                    bool membership);

}  // namespace normscan::reference
