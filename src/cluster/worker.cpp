#include "cluster/worker.hpp"

#include <omp.h>

#include <exception>
#include <new>
#include <optional>

#include "cluster/spread.hpp"
#include "cluster/work.hpp"
#include "device/device.hpp"
#include "measures/build.hpp"
#include "results/top_rows.hpp"

namespace normscan {

namespace {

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
    // The job rank 0 built from the same description.
    BuiltJob job;
    try {
      if (!deviceReady) deviceSetup();
      deviceReady = true;
      job = buildScoringJob(work.job, table);
    } catch (const std::bad_alloc&) {
      reportClusterFailure("out of memory");
      continue;
    } catch (const std::exception& error) {
      reportClusterFailure(error.what());
      continue;
    }
    if (work.top == 0) {
      serveClusterBatches(job.combinations, nullptr, nullptr);
      continue;
    }
    // This rank's best rows of the chunks it scores, merged on rank 0.
    TopRows best(static_cast<std::size_t>(work.top), job.order, omp_get_max_threads());
    RowSink sink = best.sink();
    SelectionExchange exchange;
    exchange.exportRows = [&best] { return best.best(); };
    serveClusterBatches(job.combinations, &sink, &exchange);
  }
}

}  // namespace normscan
