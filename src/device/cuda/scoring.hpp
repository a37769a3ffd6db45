// The device path of the batch loop for each algorithm (CUDA build only):
// builds the DeviceScoring of a BatchJob from the same model data the CPU
// loop reads. Each returns an empty DeviceScoring (the CPU path) when no
// device was selected or the job cannot run there (geNorm and NormFinder
// pass gene indices as 16-bit values: at most 32768 genes). Every pointer
// must stay valid while the scoring runs.
#pragma once

#include <cstdint>

#include "engine/scoring_job.hpp"
#include "normfinder/score.hpp"
#include "numeric/scale.hpp"

namespace normscan::cuda {

struct GeNormDeviceInputs {
  int genes = 0;
  int samples = 0;
  int k = 0;
  Scale scale = Scale::Ct;
  const float* values = nullptr;  // genes x samples, row-major
  // The genes' side of the elimination, one entry per step.
  const std::uint32_t* leaving = nullptr;
  const float* largest = nullptr;
  const float* total = nullptr;
};
DeviceScoring geNormDeviceScoring(const GeNormDeviceInputs& inputs);

// inputs are the host arrays of the CPU loop.
DeviceScoring normFinderDeviceScoring(const normfinder::ScoreInputs& inputs, int k);

struct BestKeeperDeviceInputs {
  int genes = 0;
  int samples = 0;
  int k = 0;
  const float* expression = nullptr;     // genes x samples, row-major
  const float* indexCentered = nullptr;  // samples
  float indexDeviation = 0.0f;
  const float* sortedStabilities = nullptr;  // genes
};
DeviceScoring bestKeeperDeviceScoring(const BestKeeperDeviceInputs& inputs);

}  // namespace normscan::cuda
