// The three algorithm drivers. Each builds its model, opens the result file,
// writes the single-gene rows (k = 1) and the "algorithmSingle" record, and
// for k > 1 hands its pieces to the batch loop.
#pragma once

#include "run/params.hpp"
#include "table/genetable.hpp"

namespace normscan {

enum class DriverResult { Ok, OutputFailed };

DriverResult mainGeNorm(const RunParams& params, const GeneTable& table, float freeMb);
DriverResult mainNormFinder(const RunParams& params, const GeneTable& table, float freeMb);
DriverResult mainBestKeeper(const RunParams& params, const GeneTable& table, float freeMb);

}  // namespace normscan
