// The device path of the batch loop: buffers allocated once for the largest
// slice, the model's constant arrays uploaded once, and per slice the
// combinations uploaded, one kernel launched, the two result arrays
// downloaded, each stage timed with events. Every runtime call that can fail
// goes through checkCuda; a failure makes the call return false and the batch
// loop scores on the CPU from there on.
#include "device/cuda/scoring.hpp"

#include <cuda_runtime_api.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "combinations/combinations.hpp"
#include "device/attach.hpp"
#include "device/cuda/fill.hpp"
#include "device/cuda/kernels.hpp"
#include "device/device.hpp"

namespace normscan::cuda {

namespace {

// Genes whose indices fit the 16-bit combinations of geNorm and NormFinder.
constexpr int kShortIndexGenes = 32768;

// The device buffers of one job, released together.
class DeviceArena {
 public:
  // Copying is ruled out because two arenas holding the same addresses would free them twice.
  DeviceArena() = default;
  DeviceArena(const DeviceArena&) = delete;
  DeviceArena& operator=(const DeviceArena&) = delete;
  ~DeviceArena() { release(); }

  // Allocates count elements, or leaves ok false (the error reported).
  template <class T>
  T* allocate(std::size_t count, bool& ok) {
    // After one failure the later calls do nothing, so an allocateBuffers can list its buffers
    // without testing each one.
    if (!ok) return nullptr;
    void* address = nullptr;
    // A count of 0 still asks for one element, so that an empty array gets a real address.
    const std::size_t bytes = std::max<std::size_t>(count, 1) * sizeof(T);
    if (checkCuda(cudaMalloc(&address, bytes)) != 0) {
      ok = false;
      return nullptr;
    }
    buffers_.push_back(address);
    return static_cast<T*>(address);
  }

  // Clearing the list makes a second call harmless, as when the destructor follows an explicit
  // release. Pointers that a job took from allocate are dangling afterwards.
  void release() {
    for (void* address : buffers_) cudaFree(address);
    buffers_.clear();
  }

 private:
  std::vector<void*> buffers_;
};

// count is in elements, not bytes; the shared T keeps host and device element types the same.
template <class T>
bool upload(T* device, const T* host, std::size_t count) {
  return checkCuda(cudaMemcpy(device, host, count * sizeof(T), cudaMemcpyHostToDevice)) == 0;
}

template <class T>
bool download(T* host, const T* device, std::size_t count) {
  return checkCuda(cudaMemcpy(host, device, count * sizeof(T), cudaMemcpyDeviceToHost)) == 0;
}

// A start and a stop event on the default stream timing one stage at a time.
class StageTimer {
 public:
  StageTimer() = default;
  StageTimer(const StageTimer&) = delete;
  StageTimer& operator=(const StageTimer&) = delete;
  ~StageTimer() { destroy(); }

  // Both events exist or neither does: if the second cannot be created the first is destroyed, so
  // created_ alone tells destroy what there is to free. Repeated calls keep the existing pair.
  bool create() {
    if (created_) return true;
    if (checkCuda(cudaEventCreate(&start_)) != 0) return false;
    if (checkCuda(cudaEventCreate(&stop_)) != 0) {
      cudaEventDestroy(start_);
      return false;
    }
    created_ = true;
    return true;
  }
  void destroy() {
    if (!created_) return;
    cudaEventDestroy(start_);
    cudaEventDestroy(stop_);
    created_ = false;
  }

  void begin() { cudaEventRecord(start_, 0); }
  // Waits for the stage and adds its milliseconds to ms.
  bool end(double& ms) {
    // The stop event is recorded behind the stage's work on the same stream, so waiting for it
    // also waits for that work. This is what makes the caller wait for a kernel whose launch
    // returns at once.
    cudaEventRecord(stop_, 0);
    const bool ok = checkCuda(cudaEventSynchronize(stop_)) == 0;
    float elapsed = 0.0f;
    // A failed time query loses just the timing; the result of the stage depends on the wait
    // alone.
    if (ok && cudaEventElapsedTime(&elapsed, start_, stop_) == cudaSuccess) ms += elapsed;
    return ok;
  }

 private:
  cudaEvent_t start_{};
  cudaEvent_t stop_{};
  bool created_ = false;
};

// What the three jobs share: the slice protocol around their own buffers,
// constant uploads and launch. Job supplies Index, genes, k,
// allocateBuffers(ok) for `capacity` combinations, uploadConstants(), launch(count) and
// the device arrays combinations, rankings, stabilities.
template <class Job>
DeviceScoring makeScoring(std::shared_ptr<Job> job) {
  // The three closures share the job through the shared_ptr, which keeps its buffers and events
  // alive as long as one of them exists. allocate has to succeed before scoreSlice, and release
  // ends the use of the buffers.
  DeviceScoring scoring;
  scoring.allocate = [job](std::uint64_t capacity) {
    // The kernels take the batch size as int; this bound, with the capacity check in scoreSlice,
    // keeps the cast at the launch from overflowing.
    if (capacity == 0 || capacity > static_cast<std::uint64_t>(INT_MAX)) return false;
    bool ok = job->timer.create();
    job->capacity = capacity;
    job->hostCombinations.resize(static_cast<std::size_t>(capacity) *
                                 static_cast<std::size_t>(job->k));
    // ok carries the timer's outcome in, so without events no device memory is requested.
    job->allocateBuffers(ok);
    // All or nothing: buffers obtained before the failure are given back at once.
    if (!ok) job->arena.release();
    return ok;
  };
  scoring.scoreSlice = [job](std::uint64_t first, std::uint64_t count, float* rankings,
                             float* stabilities, DeviceTimes& times) {
    if (count == 0) return true;
    // Result and scratch buffers are sized for capacity combinations, so a larger slice would
    // write past them.
    if (count > job->capacity) return false;
    const std::size_t width = static_cast<std::size_t>(job->k);
    const std::size_t n = static_cast<std::size_t>(count);
    // Filled before the timer starts, so the host's unranking is not counted as upload time.
    fillCombinations(job->genes, job->k, first, count, job->hostCombinations.data());

    job->timer.begin();
    // The first slice also pays for the constants, so its upload time is higher than that of later
    // slices. If they fail to upload the flag stays false and a later call sends them again.
    bool ok = job->constantsUploaded || job->uploadConstants();
    job->constantsUploaded = ok;
    ok = ok && upload(job->combinations, job->hostCombinations.data(), n * width);
    // end stands to the left of the && so that the stage is waited for and timed even when an
    // upload has failed.
    ok = job->timer.end(times.upload) && ok;
    if (!ok) return false;

    job->timer.begin();
    job->launch(static_cast<int>(count));
    // A kernel that faulted fails the wait; a launch the runtime refused
    // shows in its last error.
    if (!job->timer.end(times.kernel)) return false;
    if (checkCuda(cudaPeekAtLastError()) != 0) return false;

    job->timer.begin();
    // The kernel has finished by now, since its stop event was waited for, so both result arrays
    // are complete.
    ok = download(rankings, job->rankings, n) && download(stabilities, job->stabilities, n);
    ok = job->timer.end(times.download) && ok;
    return ok;
  };
  scoring.release = [job] {
    job->arena.release();
    job->timer.destroy();
    // The uploaded constants went with the arena's buffers, so slices after a new allocate must
    // send them again.
    job->constantsUploaded = false;
  };
  return scoring;
}

// The members common to every job.
template <class IndexType>
struct JobBase {
  using Index = IndexType;
  int genes = 0;
  int k = 0;
  // Combinations per slice that the buffers have room for; set by allocate before allocateBuffers
  // reads it.
  std::uint64_t capacity = 0;
  bool constantsUploaded = false;
  DeviceArena arena;
  StageTimer timer;
  std::vector<Index> hostCombinations;
  // Device addresses owned by the arena; the host may pass them to the runtime and the kernels but
  // not dereference them.
  Index* combinations = nullptr;
  float* rankings = nullptr;
  float* stabilities = nullptr;
  std::uint32_t* members = nullptr;

  // Only combinations longer than kLocalMembers need the members scratch.
  void allocateMembers(std::size_t slots, bool& ok) {
    // Otherwise members stays null, which the kernels accept. With k = 40 and 1000 slots the
    // buffer holds 40,000 indices.
    if (k > kLocalMembers) {
      members = arena.allocate<std::uint32_t>(static_cast<std::size_t>(k) * slots, ok);
    }
  }
};

// Within this namespace the name means the device job; the attachDevice functions below, outside
// it, take the host job of the same name.
struct GeNormJob : JobBase<std::int16_t> {
  GeNormDeviceInputs in;
  float* values = nullptr;
  std::uint32_t* leaving = nullptr;
  float* largest = nullptr;
  float* total = nullptr;
  float* profiles = nullptr;
  float* ratios = nullptr;
  float* variations = nullptr;

  void allocateBuffers(bool& ok) {
    const std::size_t slots = static_cast<std::size_t>(capacity);
    const std::size_t n = static_cast<std::size_t>(in.genes);
    const std::size_t S = static_cast<std::size_t>(in.samples);
    // The table and the three elimination arrays have a fixed size, while the buffers counted in
    // slots grow with the batch.
    values = arena.allocate<float>(n * S, ok);
    leaving = arena.allocate<std::uint32_t>(n, ok);
    largest = arena.allocate<float>(n, ok);
    total = arena.allocate<float>(n, ok);
    combinations = arena.allocate<Index>(static_cast<std::size_t>(k) * slots, ok);
    rankings = arena.allocate<float>(slots, ok);
    stabilities = arena.allocate<float>(slots, ok);
    profiles = arena.allocate<float>(S * slots, ok);
    ratios = arena.allocate<float>(S * slots, ok);
    // One float per gene and thread: 100 genes and 10,000 slots take 1,000,000 floats, 4 MB. With
    // more genes than samples this is larger than profiles or ratios.
    variations = arena.allocate<float>(n * slots, ok);
    allocateMembers(slots, ok);
  }
  bool uploadConstants() {
    const std::size_t n = static_cast<std::size_t>(in.genes);
    // The chain stops at the first failed copy, and the false result keeps constantsUploaded
    // unset.
    return upload(values, in.values, n * static_cast<std::size_t>(in.samples)) &&
           upload(leaving, in.leaving, n) && upload(largest, in.largest, n) &&
           upload(total, in.total, n);
  }
  void launch(int count) {
    kernelGeNorm(in.genes, in.samples, k, count, in.scale, values, combinations, rankings,
                 stabilities, leaving, largest, total, profiles, ratios, variations, members);
  }
};

// The model's arrays are uploaded once, while its two scalars, grandMean and gamma, travel as
// kernel arguments with each launch.
struct NormFinderJob : JobBase<std::int16_t> {
  normfinder::ScoreInputs in{};
  float* expression = nullptr;
  int* groups = nullptr;
  int* groupSizes = nullptr;
  float* sampleMeans = nullptr;
  float* groupSampleMeans = nullptr;
  float* groupGeneMeans = nullptr;
  float* sorted = nullptr;
  float* profiles = nullptr;
  float* groupMeans = nullptr;
  float* residualGroupMeans = nullptr;
  float* groupVariances = nullptr;

  void allocateBuffers(bool& ok) {
    const std::size_t slots = static_cast<std::size_t>(capacity);
    const std::size_t M = static_cast<std::size_t>(in.genes);
    const std::size_t S = static_cast<std::size_t>(in.samples);
    const std::size_t G = static_cast<std::size_t>(in.groupCount);
    expression = arena.allocate<float>(M * S, ok);
    combinations = arena.allocate<Index>(static_cast<std::size_t>(k) * slots, ok);
    groupSizes = arena.allocate<int>(G, ok);
    groups = arena.allocate<int>(S, ok);
    rankings = arena.allocate<float>(slots, ok);
    stabilities = arena.allocate<float>(slots, ok);
    sampleMeans = arena.allocate<float>(S, ok);
    groupSampleMeans = arena.allocate<float>(G, ok);
    groupGeneMeans = arena.allocate<float>(G, ok);
    sorted = arena.allocate<float>(M, ok);
    profiles = arena.allocate<float>(S * slots, ok);
    // Each thread has its own G entries in the three group arrays, so threads of one batch do not
    // share scratch.
    groupMeans = arena.allocate<float>(G * slots, ok);
    residualGroupMeans = arena.allocate<float>(G * slots, ok);
    groupVariances = arena.allocate<float>(G * slots, ok);
    allocateMembers(slots, ok);
  }
  bool uploadConstants() {
    const std::size_t M = static_cast<std::size_t>(in.genes);
    const std::size_t S = static_cast<std::size_t>(in.samples);
    const std::size_t G = static_cast<std::size_t>(in.groupCount);
    return upload(expression, in.expression, M * S) && upload(groupSizes, in.groupSizes, G) &&
           upload(groups, in.groups, S) && upload(sampleMeans, in.sampleMeans, S) &&
           upload(groupSampleMeans, in.groupSampleMeans, G) &&
           upload(groupGeneMeans, in.groupGeneMeans, G) && upload(sorted, in.sortedStabilities, M);
  }
  // The argument order mixes host scalars from in with device addresses; in's own pointers are
  // host memory and serve just as upload sources.
  void launch(int count) {
    kernelNormFinder(in.genes, in.samples, k, count, expression, combinations, rankings,
                     stabilities, in.groupCount, groups, groupSizes, sampleMeans, groupSampleMeans,
                     groupGeneMeans, in.grandMean, in.gamma, sorted, profiles, groupMeans,
                     residualGroupMeans, groupVariances, members);
  }
};

// Indices are 64-bit here, so a combination takes 8 * k bytes to upload, four times that of the
// other two jobs.
struct BestKeeperJob : JobBase<std::uint64_t> {
  BestKeeperDeviceInputs in;
  float* expression = nullptr;
  float* indexCentered = nullptr;
  float* sorted = nullptr;
  float* profiles = nullptr;

  void allocateBuffers(bool& ok) {
    const std::size_t slots = static_cast<std::size_t>(capacity);
    const std::size_t M = static_cast<std::size_t>(in.genes);
    const std::size_t S = static_cast<std::size_t>(in.samples);
    expression = arena.allocate<float>(M * S, ok);
    combinations = arena.allocate<Index>(static_cast<std::size_t>(k) * slots, ok);
    rankings = arena.allocate<float>(slots, ok);
    stabilities = arena.allocate<float>(slots, ok);
    indexCentered = arena.allocate<float>(S, ok);
    sorted = arena.allocate<float>(M, ok);
    profiles = arena.allocate<float>(S * slots, ok);
    allocateMembers(slots, ok);
  }
  bool uploadConstants() {
    const std::size_t M = static_cast<std::size_t>(in.genes);
    const std::size_t S = static_cast<std::size_t>(in.samples);
    return upload(expression, in.expression, M * S) && upload(indexCentered, in.indexCentered, S) &&
           upload(sorted, in.sortedStabilities, M);
  }
  // indexDeviation is passed by value, which is why uploadConstants leaves it out.
  void launch(int count) {
    kernelBestKeeper(in.genes, in.samples, k, count, expression, combinations, rankings,
                     stabilities, indexCentered, in.indexDeviation, sorted, profiles, members);
  }
};

}  // namespace

DeviceScoring geNormDeviceScoring(const GeNormDeviceInputs& inputs) {
  // Indices run from 0 to genes - 1, so 32768 genes still fit: the largest is 32767, the top of
  // int16_t. Beyond that, or without a usable device, the empty result leaves the job to the CPU.
  if (!deviceUsable() || inputs.genes > kShortIndexGenes) return {};
  auto job = std::make_shared<GeNormJob>();
  job->in = inputs;
  job->genes = inputs.genes;
  job->k = inputs.k;
  return makeScoring(job);
}

DeviceScoring normFinderDeviceScoring(const normfinder::ScoreInputs& inputs, int k) {
  // The same 16-bit limit as for geNorm, since this job uses the same index type.
  if (!deviceUsable() || inputs.genes > kShortIndexGenes) return {};
  auto job = std::make_shared<NormFinderJob>();
  job->in = inputs;
  job->genes = inputs.genes;
  job->k = k;
  return makeScoring(job);
}

DeviceScoring bestKeeperDeviceScoring(const BestKeeperDeviceInputs& inputs) {
  // No gene limit is needed with 64-bit indices.
  if (!deviceUsable()) return {};
  auto job = std::make_shared<BestKeeperJob>();
  job->in = inputs;
  job->genes = inputs.genes;
  job->k = inputs.k;
  return makeScoring(job);
}

}  // namespace normscan::cuda

namespace normscan {

// The jobs' scoring data outlives the device path: the DeviceScoring holds
// the pointers, the scoring job holds the data.
void attachDevice(GeNormJob& job) {
  if (!job.scoring) return;
  const GeNormScoring& s = *job.scoring;
  // The braces fill GeNormDeviceInputs by position, so their order must follow its fields;
  // exchanging two of the same type, such as genes and samples, would still compile.
  job.combinations.device = cuda::geNormDeviceScoring(
      {s.model.genes, s.model.samples, s.inputs.k, s.model.scale, s.values.data(),
       s.trajectory.leaving.data(), s.trajectory.largest.data(), s.trajectory.total.data()});
}

void attachDevice(NormFinderJob& job) {
  if (!job.scoring) return;
  // The score inputs are copied into the device job, but the arrays they point to stay in
  // job.scoring.
  job.combinations.device =
      cuda::normFinderDeviceScoring(job.scoring->inputs.score, job.scoring->inputs.k);
}

void attachDevice(BestKeeperJob& job) {
  if (!job.scoring) return;
  const BestKeeperScoring& s = *job.scoring;
  // sorted comes from the scoring data rather than the model; the kernel receives it as
  // sortedStabilities.
  job.combinations.device = cuda::bestKeeperDeviceScoring(
      {s.model.genes, s.model.samples, s.inputs.k, s.model.expression.data(),
       s.model.indexCentered.data(), s.model.indexDeviation, s.sorted.data()});
}

}  // namespace normscan
