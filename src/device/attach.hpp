// The device path of each algorithm's scoring job: in the CUDA build, with a
// GPU selected, the job's combinations are scored by the kernel that calls
// the algorithm's score.hpp; elsewhere the job is left to the CPU.
#pragma once

#include "bestkeeper/job.hpp"
#include "genorm/job.hpp"
#include "normfinder/job.hpp"

namespace normscan {

void attachDevice(GeNormJob& job);
void attachDevice(NormFinderJob& job);
void attachDevice(BestKeeperJob& job);

}  // namespace normscan
