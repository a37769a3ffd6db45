#include "cluster/worker.hpp"

#include <exception>
#include <new>

#include "bestkeeper/job.hpp"
#include "cluster/spread.hpp"
#include "cluster/work.hpp"
#include "device/attach.hpp"
#include "device/device.hpp"
#include "genorm/job.hpp"
#include "normfinder/job.hpp"

namespace normscan {

namespace {

// The scoring job rank 0 built from the same work: the builders are
// deterministic, so every rank scores each combination to the same bits.
ScoringJob buildJob(const ClusterWork& work) {
  const GeneTable& table = *work.table;
  switch (work.algorithm) {
    case 1: {
      GeNormJob job = buildGeNormJob(table, work.method, work.k, work.combinations);
      attachDevice(job);
      return job.combinations;
    }
    case 2: {
      NormFinderJob job =
          buildNormFinderJob(table, work.method, work.groups, work.k, work.combinations);
      attachDevice(job);
      return job.combinations;
    }
    default: {
      BestKeeperJob job = buildBestKeeperJob(table, work.method, work.k, work.combinations);
      attachDevice(job);
      return job.combinations;
    }
  }
}

// Device errors of this rank stay unreported: rank 0 alone speaks.
void silent(std::string_view) {}

}  // namespace

int serveClusterRank() {
  setDeviceErrorReporter(silent);
  bool deviceReady = false;
  for (;;) {
    ClusterWork work;
    GeneTable table;
    const Received received = receiveWork(work, table);
    if (received == Received::Released) return 0;
    if (received == Received::Unreadable) {
      reportClusterFailure("unreadable work");
      continue;
    }
    ScoringJob job;
    try {
      if (!deviceReady) deviceSetup();
      deviceReady = true;
      job = buildJob(work);
    } catch (const std::bad_alloc&) {
      reportClusterFailure("out of memory");
      continue;
    } catch (const std::exception& error) {
      reportClusterFailure(error.what());
      continue;
    }
    serveClusterBatches(job, nullptr, nullptr);
  }
}

}  // namespace normscan
